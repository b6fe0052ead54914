// VRLJSONReader+Lexer.cpp
//
// The tokens of the reader: structural characters, the three words, strings (validated UTF-8,
// the eight escapes and \\u with surrogate pairs; kept as views into the input unless they hold
// escapes) and numbers (signed or unsigned 64-bit integers, doubles, negative zero).
// Thread: any; called only by the reader that owns the state.
#include "json/VRLJSONReader.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Messages recorded through fail(); the reader later turns the recorded message and position into
// the VRLError.
const char* const msgEndOfBuffer = "Reached the end of the buffer.";
const char* const msgUnexpectedToken =
    "Unexpected token, wanted '{', '}', '[', ']', ',', ':', 'true', 'false', 'null', '\"STRING\"', 'NUMBER'.";
const char* const msgInvalidEscape = "Invalid escape sequence found in \"\" string.";
const char* const msgMissingLowSurrogate = "Required a second \\u Unicode escape sequence following a "
                                           "surrogate \\u Unicode escape sequence.";
const char* const msgIllegalUnicodeEscape = "Illegal \\u Unicode escape sequence.";
const char* const msgIllegalUtf8 = "Illegal UTF8 sequence found in \"\" string.";
const char* const msgUtf8CutOff = "End of buffer reached while parsing UTF8 in \"\" string.";
const char* const msgInvalidNumber = "Invalid number.";

inline bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Only the four JSON whitespace characters; a form feed or vertical tab where a token should start
// is reported as an unexpected token.
inline bool isWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first byte from p on that a string cannot copy as it is: a quotation mark, a backslash, a
// control character or any byte of a multi-byte UTF-8 sequence (which must be validated).
inline const char* findStringSpecial(const char* p, const char* end) {
#ifdef __SSE2__
    // Each 16-byte block is tested at once. A hit sets one bit per byte in the movemask, and the
    // lowest set bit is the first special byte. For example, a quote at byte 5 and a backslash at
    // byte 9 give mask 0x220 and ctz 5.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Signed comparison: bytes from 0x80 up count as negative, so they are caught with the controls.
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
        const int mask = _mm_movemask_epi8(hits);
        if (mask) return p + __builtin_ctz(unsigned(mask));
        p += 16;
    }
#endif
    // The tail under 16 bytes, or the whole range without SSE2, is checked byte by byte with the
    // same test. Reaching end returns end, which callers read as an unterminated string.
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return p;
    }
    return p;
}

// Encodes one code point as 1 to 4 UTF-8 bytes. cp comes from lexEscape, so it is at most U+10FFFF
// and never a lone surrogate. For example, U+00E9 becomes 0xC3 0xA9: 0xC0|(0xE9>>6) and
// 0x80|(0xE9&0x3F).
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

} // namespace

// Skips whitespace and classifies the next token by its first byte. Single structural characters
// are consumed here; strings, numbers and words go to their lexers, which fill m_token and advance
// m_p. m_tokenStart keeps where the token began, for error positions and for quoting in
// failExpected.
VRLJSONReader::Token VRLJSONReader::next() {
    while (m_p < m_end && isWhitespace(*m_p))
        ++m_p;
    // End only means the input ran out; the caller decides whether that makes a truncated body.
    if (m_p == m_end) return Token::End;
    m_tokenStart = m_p;
    switch (*m_p) {
    case '[':
        ++m_p;
        return Token::BeginArray;
    case ']':
        ++m_p;
        return Token::EndArray;
    case '{':
        ++m_p;
        return Token::BeginDict;
    case '}':
        ++m_p;
        return Token::EndDict;
    case ',':
        ++m_p;
        return Token::Comma;
    case ':':
        ++m_p;
        return Token::Colon;
    case '"':
        return lexString() ? Token::String : Token::Error;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return lexNumber() ? Token::Scalar : Token::Error;
    case 't':
        return lexWord("true", 4, VRLJSONKind::Bool, 1) ? Token::Scalar : Token::Error;
    case 'f':
        return lexWord("false", 5, VRLJSONKind::Bool, 0) ? Token::Scalar : Token::Error;
    case 'n':
        return lexWord("null", 4, VRLJSONKind::Null, 0) ? Token::Scalar : Token::Error;
    default:
        // m_p is not advanced, so the error offset points at the foreign byte itself.
        fail(msgUnexpectedToken, m_p);
        return Token::Error;
    }
}

// Matches a literal word and makes it a scalar token; bits is the boolean (1 for true, 0 for
// false) and 0 for null. The byte after the word is not checked here; the next call to next()
// judges it.
bool VRLJSONReader::lexWord(const char* word, std::size_t length, VRLJSONKind kind, quint64 bits) {
    const std::size_t available = std::size_t(m_end - m_p);
    if (available < length) {
        // A word cut off by the end of the buffer is a truncated body, not a foreign token.
        if (std::memcmp(m_p, word, available) == 0) return fail(msgEndOfBuffer, m_end);
        return fail(msgUnexpectedToken, m_p);
    }
    if (std::memcmp(m_p, word, length) != 0) return fail(msgUnexpectedToken, m_p);
    m_p += length;
    m_token = VRLJSONNode{};
    m_token.u = bits;
    m_token.kind = kind;
    return true;
}

// Fast path: scans to the closing quote without copying, so a string with no escapes becomes a
// view into the input.
bool VRLJSONReader::lexString() {
    const char* start = ++m_p;
    const char* q = start;
    for (;;) {
        // Jumps over plain ASCII runs; each stop is a quote, a backslash, a control byte or a
        // UTF-8 lead byte.
        q = findStringSpecial(q, m_end);
        if (q == m_end) return fail(msgEndOfBuffer, m_end);
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') break;
        // A multi-byte sequence is validated and skipped whole, so the string can still stay a
        // view.
        if (c >= 0x80) {
            const int length = validateUtf8(q);
            if (!length) return false;
            q += length;
            continue;
        }
        // From the first backslash on, the decoded text differs from the input, so the slow path
        // takes over, carrying everything scanned so far.
        if (c == '\\') return lexEscapedString(start, q);
        return fail(QString::asprintf("Invalid character < 0x20 found in string: 0x%2.2x.", c), q);
    }
    m_token = VRLJSONNode{};
    // The node points into the input owned by the document. size counts the bytes between the
    // quotes, without the quotes; m_p then moves past the closing quote.
    m_token.s = start;
    m_token.size = quint32(q - start);
    m_token.kind = VRLJSONKind::String;
    m_p = q + 1;
    return true;
}

// The slow path, from the first backslash on: the decoded text is built in m_scratch and then
// copied into the document.
bool VRLJSONReader::lexEscapedString(const char* start, const char* q) {
    // The scratch buffer starts with the bytes before the first backslash, which need no decoding.
    m_scratch.assign(start, q);
    for (;;) {
        if (q == m_end) return fail(msgEndOfBuffer, m_end);
        const auto c = static_cast<unsigned char>(*q);
        if (c == '"') break;
        if (c == '\\') {
            if (!lexEscape(q)) return false;
        } else if (c >= 0x80) {
            const int length = validateUtf8(q);
            if (!length) return false;
            m_scratch.append(q, std::size_t(length));
            q += length;
        } else if (c < 0x20) {
            return fail(QString::asprintf("Invalid character < 0x20 found in string: 0x%2.2x.", c), q);
        } else {
            // Plain bytes are appended one whole run at a time, up to the next special byte.
            const char* run = findStringSpecial(q, m_end);
            m_scratch.append(q, std::size_t(run - q));
            q = run;
        }
    }
    // The decoded text is copied into the arena because m_scratch is reused by the next escaped
    // string. For example, the input "a\nb" yields the three bytes a, newline, b.
    char* text = static_cast<char*>(m_document->allocate(m_scratch.size()));
    std::memcpy(text, m_scratch.data(), m_scratch.size());
    m_token = VRLJSONNode{};
    m_token.s = text;
    m_token.size = quint32(m_scratch.size());
    m_token.kind = VRLJSONKind::String;
    m_p = q + 1;
    return true;
}

// One escape at q (a backslash); appends what it stands for and moves q past it.
bool VRLJSONReader::lexEscape(const char*& q) {
    // Needs the backslash and the escape letter; a body that ends right after a backslash is
    // truncated.
    if (m_end - q < 2) return fail(msgEndOfBuffer, m_end);
    char simple = 0;
    switch (q[1]) {
    case '"':
    case '\\':
    case '/':
        simple = q[1];
        break;
    case 'b':
        simple = '\b';
        break;
    case 'f':
        simple = '\f';
        break;
    case 'n':
        simple = '\n';
        break;
    case 'r':
        simple = '\r';
        break;
    case 't':
        simple = '\t';
        break;
    case 'u':
        break;
    default:
        return fail(msgInvalidEscape, q);
    }
    if (simple) {
        m_scratch.push_back(simple);
        q += 2;
        return true;
    }
    char32_t cp = 0;
    // lexHex4 records its own error. A low surrogate cannot start a pair, so it is refused when it
    // stands first.
    if (!lexHex4(q + 2, cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(msgIllegalUnicodeEscape, q);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        const char* r = q + 6;
        // r cannot pass m_end, because lexHex4 already checked q+2 to q+5. Input that ends at the
        // start of the second escape, or just after its backslash, counts as truncated rather than
        // as a missing surrogate.
        if (r == m_end || (r[0] == '\\' && r + 1 == m_end)) return fail(msgEndOfBuffer, m_end);
        if (r[0] != '\\' || r[1] != 'u') return fail(msgMissingLowSurrogate, r);
        char32_t low = 0;
        if (!lexHex4(r + 2, low)) return false;
        if (low < 0xDC00 || low > 0xDFFF) return fail(msgMissingLowSurrogate, r);
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        q = r + 6;
    } else {
        q += 6;
    }
    appendUtf8(m_scratch, cp);
    return true;
}

// Reads exactly four hex digits into cp, most significant first; for example, 00e9 gives 0xE9.
bool VRLJSONReader::lexHex4(const char* q, char32_t& cp) {
    cp = 0;
    for (int i = 0; i < 4; ++i) {
        if (q + i >= m_end) return fail(msgEndOfBuffer, m_end);
        const int digit = hexValue(q[i]);
        if (digit < 0)
            return fail(QStringLiteral("Unexpected character found in \\u Unicode escape sequence.  "
                                       "Found '%1', expected [0-9a-fA-F].")
                            .arg(QChar(QLatin1Char(q[i]))),
                        q + i);
        cp = (cp << 4) | char32_t(digit);
    }
    return true;
}

// The length of the well-formed UTF-8 sequence at q (its first byte is 0x80 or above), or 0 after
// recording the defect. Overlong forms, surrogates and code points above U+10FFFF are refused.
int VRLJSONReader::validateUtf8(const char* q) {
    const auto* u = reinterpret_cast<const unsigned char*>(q);
    const std::ptrdiff_t available = m_end - q;
    int length = 0;
    // The second byte's range carries the stricter checks. E0 needs A0..BF (no overlong three-byte
    // forms), ED needs 80..9F (no surrogates), F0 needs 90..BF (no overlong four-byte forms), and
    // F4 needs 80..8F (nothing above U+10FFFF). Lead bytes C0, C1, F5 and up, and stray
    // continuation bytes, fall to the else branch.
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (u[0] >= 0xC2 && u[0] <= 0xDF) {
        length = 2;
    } else if (u[0] >= 0xE0 && u[0] <= 0xEF) {
        length = 3;
        if (u[0] == 0xE0)
            low = 0xA0;
        else if (u[0] == 0xED)
            high = 0x9F;
    } else if (u[0] >= 0xF0 && u[0] <= 0xF4) {
        length = 4;
        if (u[0] == 0xF0)
            low = 0x90;
        else if (u[0] == 0xF4)
            high = 0x8F;
    } else {
        fail(msgIllegalUtf8, q);
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // A sequence cut off by the end of the buffer gets its own message, distinct from a
        // malformed one.
        if (i >= available) {
            fail(msgUtf8CutOff, q);
            return 0;
        }
        // Bytes after the second only need the 10xxxxxx continuation pattern.
        const bool ok = i == 1 ? (u[1] >= low && u[1] <= high) : (u[i] & 0xC0) == 0x80;
        if (!ok) {
            fail(msgIllegalUtf8, q);
            return 0;
        }
    }
    return length;
}

// First checks the number grammar, then converts. Integers with no fraction and no exponent become
// UInt64 when non-negative or Int64 when negative; everything else becomes a Double through
// std::from_chars. digits..digitsEnd is the integer part without the sign.
bool VRLJSONReader::lexNumber() {
    const char* p = m_p;
    const bool negative = *p == '-';
    if (negative) ++p;
    const char* digits = p;
    bool integral = true;
    bool malformed = false;
    auto digitRun = [&]() {
        // At least one digit; a body cut off here is truncated rather than malformed.
        if (p == m_end) return false;
        if (!isDigit(*p)) {
            malformed = true;
            return false;
        }
        while (p < m_end && isDigit(*p))
            ++p;
        return true;
    };
    // A leading zero stands alone; any digit after it is caught by the trailing check further
    // down, so 01 is rejected.
    if (p < m_end && *p == '0') {
        ++p;
    } else if (!digitRun()) {
        // -x is malformed, while a lone - at the end of the buffer is a truncated body.
        return malformed ? fail(msgInvalidNumber, m_tokenStart) : fail(msgEndOfBuffer, m_end);
    }
    const char* digitsEnd = p;
    if (p < m_end && *p == '.') {
        integral = false;
        ++p;
        if (!digitRun())
            return malformed ? fail(msgInvalidNumber, m_tokenStart) : fail(msgEndOfBuffer, m_end);
    }
    if (p < m_end && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p < m_end && (*p == '+' || *p == '-')) ++p;
        if (!digitRun())
            return malformed ? fail(msgInvalidNumber, m_tokenStart) : fail(msgEndOfBuffer, m_end);
    }
    // "01", "1.2.3", "1e5e", "2-1": the number would go on where the grammar cannot.
    if (p < m_end && (isDigit(*p) || *p == '.' || *p == '-' || *p == '+' || *p == 'e' || *p == 'E'))
        return fail(msgInvalidNumber, m_tokenStart);
    m_p = p;
    m_token = VRLJSONNode{};

    if (integral) {
        quint64 value = 0;
        bool overflow = false;
        // Up to 19 digits cannot overflow 64 bits (10^19 - 1 < 2^64), so only longer runs pay for
        // checked arithmetic. Leading zeros are impossible here, so 18446744073709551616 (2^64)
        // overflows on its last digit.
        if (digitsEnd - digits <= 19) {
            for (const char* d = digits; d < digitsEnd; ++d)
                value = value * 10 + quint64(*d - '0');
        } else {
            for (const char* d = digits; d < digitsEnd && !overflow; ++d)
                overflow = __builtin_mul_overflow(value, 10u, &value) ||
                           __builtin_add_overflow(value, quint64(*d - '0'), &value);
        }
        // Non-negative integers may use the full unsigned range, up to 18446744073709551615.
        if (!negative) {
            if (overflow)
                return fail(QStringLiteral("The value '%1' exceeded the maximum value that could be "
                                           "represented: %2.")
                                .arg(quoted(m_tokenStart, p))
                                .arg(std::numeric_limits<quint64>::max()),
                            m_tokenStart);
            m_token.u = value;
            m_token.kind = VRLJSONKind::UInt64;
            return true;
        }
        // A negative magnitude may reach 2^63: -9223372036854775808 is accepted and
        // -9223372036854775809 is refused.
        if (overflow || value > quint64(std::numeric_limits<qint64>::max()) + 1)
            return fail(QStringLiteral("The value '%1' exceeded the minimum value that could be "
                                       "represented: %2.")
                            .arg(quoted(m_tokenStart, p))
                            .arg(std::numeric_limits<qint64>::min()),
                        m_tokenStart);
        if (value == 0) {
            // "-0" is negative zero, which only a double can hold.
            m_token.d = -0.0;
            m_token.kind = VRLJSONKind::Double;
            return true;
        }
        // Negating in unsigned arithmetic lets 2^63 wrap to the bit pattern of the minimum without
        // signed overflow.
        m_token.i = qint64(0 - value);
        m_token.kind = VRLJSONKind::Int64;
        return true;
    }

    double value = 0;
    // Parsing starts at m_tokenStart, so the sign is included; the grammar has already been
    // checked above.
    const auto result = std::from_chars(m_tokenStart, p, value);
    if (result.ec == std::errc::result_out_of_range) {
        // The magnitude is beyond either end of the double range; the power of ten of the first
        // significant digit tells which end.
        qint64 exponent = 0;
        // Reads the written exponent. Accumulation stops once it passes a billion, so an absurdly
        // long exponent cannot overflow the sum.
        const char* e = std::find_if(digits, p, [](char c) { return c == 'e' || c == 'E'; });
        if (e < p) {
            const char* x = e + 1;
            const bool negativeExponent = *x == '-';
            if (*x == '-' || *x == '+') ++x;
            for (; x < p && exponent < 1000000000; ++x)
                exponent = exponent * 10 + (*x - '0');
            if (negativeExponent) exponent = -exponent;
        }
        const char* point = std::find(digits, e, '.');
        const char* first = std::find_if(digits, e, [](char c) { return c >= '1' && c <= '9'; });
        // power is the decimal exponent of the first nonzero digit. 123.4e400 has power 2 and sum
        // 402, so it overflows; 0.001e-400 has power -3 and sum -403, so it underflows. With no
        // point, find returns e, and the digits before e are counted.
        const qint64 power = first < point ? qint64(point - first - 1) : -qint64(first - point);
        const bool overflow = exponent + power > 0;
        return fail(QStringLiteral("The value '%1' could not be represented as a 'double' due to %2.")
                        .arg(quoted(m_tokenStart, p),
                             overflow ? QStringLiteral("overflow") : QStringLiteral("underflow")),
                    m_tokenStart);
    }
    // Any other conversion failure, or a parse that stops short of the scanned end, is reported as
    // an invalid number.
    if (result.ec != std::errc() || result.ptr != p) return fail(msgInvalidNumber, m_tokenStart);
    m_token.d = value;
    m_token.kind = VRLJSONKind::Double;
    return true;
}
