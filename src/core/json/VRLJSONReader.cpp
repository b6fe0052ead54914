// VRLJSONReader.cpp
//
// A single forward pass: the lexer (VRLJSONReader+Lexer.cpp) turns the next token into a node, and
// an explicit stack of open containers, each running the three-state machine of its kind, decides
// whether that token may come next. Finished containers move from the stack into the document's
// arena. Only the first defect is reported. Thread: any; all state lives in one reader per call.
#include "json/VRLJSONReader.h"

#include "json/VRLJSON.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Messages for structural defects; messages for defects inside a token are kept with the lexer.
const char* const msgExpectedContainer = "Expected either '[' or '{'.";
const char* const msgEndOfBuffer = "Reached the end of the buffer.";
const char* const msgUnableToParse = "Unable to parse JSON.";
const char* const msgTrailingText =
    "A valid JSON object was parsed but there were additional non-white-space characters remaining.";
const char* const msgUnexpectedValue = "Unexpected value.";
const char* const msgUnexpectedBracket = "Unexpected ']'.";
const char* const msgUnexpectedComma = "Unexpected ','.";
const char* const msgExpectedColon = "Expected ':'.";
const char* const msgUnexpectedString = "Unexpected string.";
const char* const msgUnexpectedBrace = "Unexpected '}'.";

// How R9/R10-style messages name what would have been accepted.
const char* const nameValue = "a value";
const char* const nameComma = "a comma";
const char* const nameString = "a \"STRING\"";
const char* const nameCloseBracket = "a ']'";
const char* const nameCloseBrace = "a '}'";

// Token texts quoted in messages are cut here: a megabyte of digits need not be logged whole.
constexpr qsizetype quotedTextLimit = 100;

inline bool isWhitespace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

} // namespace

// The number comes from maximumNestingDepth, so the message follows any change to the limit.
QString VRLJSONReader::nestingTooDeepMessage() {
    return QStringLiteral("Nesting too deep: more than %1 arrays and objects inside each other.")
        .arg(maximumNestingDepth);
}

// Each call builds its own reader and document. The reader's state ends with the call, while the
// document lives on inside the returned value.
VRLResult<VRLJSONValue> VRLJSONReader::parse(const QByteArray& data) {
    if (data.isEmpty()) return VRLError(); // no body at all: absent, and not an error
    VRLJSONReader reader(data);
    return reader.run();
}

VRLJSONReader::VRLJSONReader(const QByteArray& data) {
    // Strings are kept as views into the input, so the document must own it; a buffer made with
    // QByteArray::fromRawData belongs to someone else and is copied.
    const bool ownsBytes = const_cast<QByteArray&>(data).data_ptr().d_ptr() != nullptr;
    // A raw-data array has no d_ptr and is deep-copied; an ordinary array is shared implicitly,
    // without copying its bytes.
    QByteArray input = ownsBytes ? data : QByteArray(data.constData(), data.size());
    m_document = std::make_shared<VRLJSONDocument>(std::move(input));
    // Every scanning pointer points into the document's own bytes, so string views outlive the
    // reader.
    m_begin = m_p = m_document->input().constData();
    m_end = m_begin + m_document->input().size();
}

QString VRLJSONReader::quoted(const char* begin, const char* end) {
    // Quotes at most 100 bytes of the token and appends ... when more were cut off.
    if (end - begin <= quotedTextLimit) return QString::fromUtf8(begin, end - begin);
    return QString::fromUtf8(begin, quotedTextLimit) + QStringLiteral("...");
}

// Records the message and the position of the defect and returns false, so the lexer and the
// parser can write return fail(...). Every failure ends the pass.
bool VRLJSONReader::fail(const QString& message, const char* at) {
    m_message = message;
    m_errorAt = at;
    return false;
}

VRLResult<VRLJSONValue> VRLJSONReader::run() {
    // Node sizes and frame starts are 32-bit, so larger input is refused before any scanning.
    if (m_end - m_begin > qsizetype(std::numeric_limits<quint32>::max())) {
        // Sizes are kept in 32 bits; no answer of the service comes anywhere near 4 GiB.
        fail(msgUnableToParse, m_begin);
        return error();
    }
    while (m_p < m_end && isWhitespace(*m_p))
        ++m_p;
    if (m_p == m_end) {
        fail(msgEndOfBuffer, m_end);
        return error();
    }
    // The top level must be a container; a bare scalar or string is refused at its first byte.
    if (*m_p != '[' && *m_p != '{') {
        fail(msgExpectedContainer, m_p);
        return error();
    }
    // Reserves room for 1024 pending nodes, so that small answers never regrow the stack of open
    // values.
    m_values.reserve(1024);
    if (!parseContainers()) return error();
    while (m_p < m_end && isWhitespace(*m_p))
        ++m_p;
    // Only whitespace may follow the closed outermost container.
    if (m_p != m_end) {
        fail(msgTrailingText, m_p);
        return error();
    }
    // The document moves into the value, which then shares ownership of it. root points at a
    // member of that document, so it stays valid as long as any value taken from it.
    std::shared_ptr<const VRLJSONDocument> document = std::move(m_document);
    const VRLJSONNode* root = &document->root;
    return VRLJSONValue(std::move(document), root);
}

VRLError VRLJSONReader::error() const {
    quint64 line = 1;
    for (const char* p = m_begin; p < m_errorAt; ++p) {
        if (*p == '\n' || (*p == '\r' && (p + 1 == m_end || p[1] != '\n'))) ++line;
    }
    // Falls back to a generic message when none was recorded.
    QString message = m_message.isEmpty() ? QString::fromLatin1(msgUnableToParse) : m_message;
    return VRLError(vrlJSONErrorDomain, -1, std::move(message),
                    {{vrlJSONAtIndexKey, QVariant::fromValue(quint64(m_errorAt - m_begin))},
                     {vrlJSONLineNumberKey, QVariant::fromValue(line)}});
}

bool VRLJSONReader::failExpected(const char* first, const char* second) {
    // Quotes the token just read; single-character tokens leave m_p one past m_tokenStart, and at
    // least one byte is always quoted. This gives messages such as Expected a value or a ']', not
    // '}'.
    const char* tokenEnd = m_p > m_tokenStart ? m_p : m_tokenStart + 1;
    const QString text = quoted(m_tokenStart, tokenEnd);
    if (second)
        return fail(QStringLiteral("Expected %1 or %2, not '%3'")
                        .arg(QLatin1String(first), QLatin1String(second), text),
                    m_tokenStart);
    return fail(QStringLiteral("Expected %1, not '%2'").arg(QLatin1String(first), text), m_tokenStart);
}

bool VRLJSONReader::openContainer(bool dictionary) {
    // m_frames holds one frame per open container, so its size is the current nesting depth.
    if (m_frames.size() >= std::size_t(VRLJSONReader::maximumNestingDepth))
        return fail(nestingTooDeepMessage(), m_tokenStart);
    // start is the index in m_values where this container's items begin; the items of inner
    // containers sit above it until those containers close.
    m_frames.push_back(Frame{quint32(m_values.size()), dictionary, Start});
    return true;
}

bool VRLJSONReader::closeContainer() {
    // Moves the closing container's items, the tail of m_values from its start, into the arena as
    // one node. Returns true only when the outermost container closes, which ends parsing;
    // otherwise the node becomes the next value of the enclosing container.
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    VRLJSONNode node{};
    if (frame.dictionary) {
        node = closeDictionary(frame.start);
    } else {
        const std::size_t n = m_values.size() - frame.start;
        node.kind = VRLJSONKind::Array;
        node.size = quint32(n);
        node.items = nullptr;
        // An empty array takes no arena memory and keeps a null items pointer with size 0.
        if (n) {
            auto* items = static_cast<VRLJSONNode*>(m_document->allocate(n * sizeof(VRLJSONNode)));
            std::memcpy(items, &m_values[frame.start], n * sizeof(VRLJSONNode));
            node.items = items;
        }
    }
    // Drops the moved items, which leaves the enclosing container's items on top.
    m_values.resize(frame.start);
    if (m_frames.empty()) {
        m_document->root = node;
        return true;
    }
    m_values.push_back(node);
    return false;
}

VRLJSONNode VRLJSONReader::closeDictionary(quint32 start) {
    // Items alternate key and value, because parseContainers pushes a key and then its value; n
    // counts pairs.
    VRLJSONNode* members = m_values.data() + start;
    quint32 n = quint32((m_values.size() - start) / 2);
    auto keyOf = [&](quint32 i) { return QByteArrayView(members[2 * i].s, qsizetype(members[2 * i].size)); };
    auto sameKey = [&](quint32 i, quint32 j) {
        const VRLJSONNode& a = members[2 * i];
        const VRLJSONNode& b = members[2 * j];
        return a.size == b.size && vrlJSONSameBytes(a.s, b.s, a.size);
    };
    VRLJSONNode node{};
    node.kind = VRLJSONKind::Dictionary;
    node.items = nullptr;

    // Quadratic de-duplication in place: {"a":1,"b":2,"a":3} becomes {"a":3,"b":2}, with a keeping
    // its first position.
    if (n <= VRLJSONNode::linearSearchLimit) {
        // A repeated key keeps the first position and takes the later value.
        quint32 kept = 0;
        for (quint32 i = 0; i < n; ++i) {
            quint32 j = 0;
            while (j < kept && !sameKey(j, i))
                ++j;
            if (j < kept) {
                members[2 * j + 1] = members[2 * i + 1];
            } else {
                members[2 * kept] = members[2 * i];
                members[2 * kept + 1] = members[2 * i + 1];
                ++kept;
            }
        }
        n = kept;
        if (n) {
            auto* items = static_cast<VRLJSONNode*>(m_document->allocate(2 * n * sizeof(VRLJSONNode)));
            std::memcpy(items, members, 2 * n * sizeof(VRLJSONNode));
            node.items = items;
        }
        node.size = n;
        return node;
    }

    // Larger dictionaries get an index of member numbers sorted with vrlJSONKeyLess. stable_sort
    // keeps equal keys in text order, so within a run of equal keys the first entry is the
    // earliest member and the last holds the last-written value.
    m_keyOrder.resize(n);
    for (quint32 i = 0; i < n; ++i)
        m_keyOrder[i] = i;
    std::stable_sort(m_keyOrder.begin(), m_keyOrder.end(),
                     [&](quint32 a, quint32 b) { return vrlJSONKeyLess(keyOf(a), keyOf(b)); });
    m_removed.assign(n, 0);
    bool anyRemoved = false;
    // Each run r..e-1 of the sorted index holds one distinct key; every entry after the first is
    // marked for removal.
    for (quint32 r = 0; r < n;) {
        quint32 e = r + 1;
        while (e < n && sameKey(m_keyOrder[e], m_keyOrder[r]))
            ++e;
        if (e - r > 1) {
            // Equal keys sort in text order: the first keeps its place, the last gives the value.
            members[2 * m_keyOrder[r] + 1] = members[2 * m_keyOrder[e - 1] + 1];
            for (quint32 k = r + 1; k < e; ++k)
                m_removed[m_keyOrder[k]] = 1;
            anyRemoved = true;
        }
        r = e;
    }
    if (anyRemoved) {
        // Removed members are squeezed out in text order. newPosition maps old member numbers to
        // new ones, so the sorted index is rebuilt without sorting again; members after a dropped
        // duplicate shift down by one.
        std::vector<quint32> newPosition(n);
        quint32 kept = 0;
        for (quint32 i = 0; i < n; ++i) {
            if (m_removed[i]) continue;
            newPosition[i] = kept;
            members[2 * kept] = members[2 * i];
            members[2 * kept + 1] = members[2 * i + 1];
            ++kept;
        }
        quint32 out = 0;
        for (quint32 k = 0; k < n; ++k)
            if (!m_removed[m_keyOrder[k]]) m_keyOrder[out++] = newPosition[m_keyOrder[k]];
        n = kept;
    }
    auto* items =
        static_cast<VRLJSONNode*>(m_document->allocate(2 * n * sizeof(VRLJSONNode) + n * sizeof(quint32)));
    std::memcpy(items, members, 2 * n * sizeof(VRLJSONNode));
    std::memcpy(items + 2 * n, m_keyOrder.data(), n * sizeof(quint32));
    node.items = items;
    node.size = n;
    // Duplicates may have brought it under the limit; lookups then scan it and ignore the index.
    node.flags = n > VRLJSONNode::linearSearchLimit ? VRLJSONNode::Indexed : 0;
    return node;
}

// run has checked that m_p is at '[' or '{'. That first container is opened here, and the loop
// takes every following token until it closes.
bool VRLJSONReader::parseContainers() {
    m_tokenStart = m_p;
    openContainer(*m_p++ == '{');
    for (;;) {
        const Token t = next();
        if (t == Token::Error) return false;
        // Input that ends while any container is still open is a truncated body.
        if (t == Token::End) return fail(msgEndOfBuffer, m_end);
        // Each token is judged by the state of the innermost open container.
        Frame& frame = m_frames.back();
        if (!frame.dictionary) {
            switch (frame.state) {
            case Start:
            case AfterComma:
                if (isValueToken(t)) break;
                if (t == Token::EndArray) {
                    // [1,] fails here, with a closing bracket right after a comma.
                    if (frame.state == AfterComma) return fail(msgUnexpectedBracket, m_tokenStart);
                    if (closeContainer()) return true;
                    continue;
                }
                if (t == Token::Comma) return fail(msgUnexpectedComma, m_tokenStart);
                // Only an empty array may close at Start, so the message offers ']' there and not
                // after a comma.
                return frame.state == Start ? failExpected(nameValue, nameCloseBracket)
                                            : failExpected(nameValue);
            default: // AfterValue
                if (t == Token::Comma) {
                    frame.state = AfterComma;
                    continue;
                }
                if (t == Token::EndArray) {
                    if (closeContainer()) return true;
                    continue;
                }
                if (isValueToken(t)) return fail(msgUnexpectedValue, m_tokenStart);
                return failExpected(nameComma, nameCloseBracket);
            }
        } else {
            switch (frame.state) {
            case Start:
            case AfterComma:
                if (t == Token::String) {
                    // The key joins m_values now, and its value follows after the colon. This
                    // keeps the key, value alternation that closeDictionary reads.
                    m_values.push_back(m_token);
                    frame.state = AfterKey;
                    continue;
                }
                if (t == Token::EndDict) {
                    if (frame.state == AfterComma) return fail(msgUnexpectedBrace, m_tokenStart);
                    if (closeContainer()) return true;
                    continue;
                }
                if (t == Token::Comma) return fail(msgUnexpectedComma, m_tokenStart);
                return frame.state == Start ? failExpected(nameString, nameCloseBrace)
                                            : failExpected(nameString);
            case AfterKey:
                // Anything other than ':' after a key, including the end of the container, is
                // refused.
                if (t != Token::Colon) return fail(msgExpectedColon, m_tokenStart);
                frame.state = AfterColon;
                continue;
            case AfterColon:
                if (isValueToken(t)) break;
                if (t == Token::Comma) return fail(msgUnexpectedComma, m_tokenStart);
                return failExpected(nameValue);
            default: // AfterValue
                if (t == Token::Comma) {
                    frame.state = AfterComma;
                    continue;
                }
                if (t == Token::EndDict) {
                    if (closeContainer()) return true;
                    continue;
                }
                if (t == Token::String) return fail(msgUnexpectedString, m_tokenStart);
                return failExpected(nameComma, nameCloseBrace);
            }
        }
        // A value where one is accepted.
        frame.state = AfterValue;
        // openContainer grows m_frames, so the parent's state is updated first and frame is not
        // used after this point. The new container's node is pushed by closeContainer when it
        // ends.
        if (t == Token::BeginArray || t == Token::BeginDict) {
            if (!openContainer(t == Token::BeginDict)) return false;
        } else {
            m_values.push_back(m_token);
        }
    }
}
