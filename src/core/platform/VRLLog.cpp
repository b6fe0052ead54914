// VRLLog.cpp
//
// Formats log lines and writes each with a single write so that lines from different threads
// never interleave. Thread: any.
#include "platform/VRLLog.h"

#include <QDateTime>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace vrl_log_detail {

namespace {

// Byte limit set by setLogTurnOver; 0 means the turn-over is off.
std::atomic<qint64> g_turnOverBytes{0};
std::atomic<qint64> g_writtenBytes{0};
std::atomic<void (*)()> g_turnOver{nullptr};
// Set while one thread runs the turn-over, so a second thread that passes the limit meanwhile
// skips it instead of calling it again.
std::atomic<bool> g_turningOver{false};

void appendHex(QByteArray& out, char prefix, unsigned value, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += hex[(value >> shift) & 0xF];
}

// Length of the well-formed UTF-8 sequence at `at` (0 when it is not one) and its code point.
int utf8Sequence(QByteArrayView text, qsizetype at, char32_t& codePoint) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    int length = 0;
    char32_t minimum = 0;
    // Lead bytes 0xC0, 0xC1, those above 0xF4 and continuation bytes fall to the else branch,
    // since they cannot start a well-formed sequence.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, minimum = 0x80, codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, minimum = 0x800, codePoint = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, minimum = 0x10000, codePoint = lead & 0x07;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as not UTF-8.
    if (at + length > text.size()) return 0;
    for (int i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return 0;
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Rejects overlong forms (a 3-byte sequence for a value below 0x800), values past Unicode and
    // UTF-16 surrogates. Example: E2 80 A8 gives 0x2 << 6 = 0x80, then 0x80 << 6 | 0x28 = 0x2028,
    // length 3.
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return 0;
    return length;
}

} // namespace

QByteArray escapeControls(QByteArrayView utf8) {
    // Scans the printable ASCII prefix; text with no control and nothing at or above 0x7F comes
    // back unchanged, without being rebuilt.
    qsizetype first = 0;
    while (first < utf8.size()) {
        const auto c = static_cast<unsigned char>(utf8[first]);
        if (c < 0x20 || c >= 0x7F) break;
        ++first;
    }
    if (first == utf8.size()) return utf8.toByteArray();

    QByteArray out = utf8.first(first).toByteArray();
    out.reserve(utf8.size() + 16);
    // Each step consumes one byte or one whole UTF-8 sequence, so `i` always lands on the start of
    // the next character.
    for (qsizetype i = first; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                appendHex(out, 'x', c, 2);
            }
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else {
            char32_t codePoint = 0;
            const int length = utf8Sequence(utf8, i, codePoint);
            if (length == 0) {
                appendHex(out, 'x', c, 2); // not UTF-8: a lone byte some terminals take as a control
                ++i;
            } else if (codePoint <= 0x9F) {
                appendHex(out, 'x', codePoint, 2);
                i += length;
            } else if (codePoint == 0x2028 || codePoint == 0x2029) {
                appendHex(out, 'u', codePoint, 4);
                i += length;
            } else {
                out.append(utf8.sliced(i, length));
                i += length;
            }
        }
    }
    return out;
}

QByteArray placeName(const char* prettyFunction) {
    QByteArray name(prettyFunction);
    // Cuts off the argument list; a name that has no '(' or starts with one stays whole.
    const int paren = name.indexOf('(');
    if (paren > 0) name.truncate(paren);
    // Drop the return type and qualifiers before the name: the last space outside template brackets.
    int depth = 0;
    // Scans backwards so that spaces inside template arguments (depth above 0) are passed over:
    // "void VRLDataModel::copyDownloadedFile" keeps "VRLDataModel::copyDownloadedFile".
    for (int i = name.size() - 1; i >= 0; --i) {
        const char c = name.at(i);
        if (c == '>')
            ++depth;
        else if (c == '<')
            --depth;
        else if (c == ' ' && depth == 0) {
            name = name.mid(i + 1);
            break;
        }
    }
    // Strips pointer or reference marks that the return type left in front of the name.
    while (name.startsWith('*') || name.startsWith('&'))
        name.remove(0, 1);
    return name;
}

void writeLine(const char* prettyFunction, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy because a va_list can be walked only once and `args` is needed for the
    // real formatting; a negative result (a bad format) leaves the message empty.
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray message(length > 0 ? length : 0, Qt::Uninitialized);
    // The size includes the terminating null, for which QByteArray keeps room past its length, so
    // no character is cut.
    if (length > 0) std::vsnprintf(message.data(), static_cast<size_t>(length) + 1, format, args);
    va_end(args);

    QByteArray out =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    out += " vorel[" + QByteArray::number(static_cast<qint64>(getpid())) + "] ";
    out += placeName(prettyFunction);
    out += " [Line " + QByteArray::number(line) + "] ";
    out += message;
    if (!out.endsWith('\n')) out += '\n';
    // Flushes what stdio still buffers for standard error, so that it comes out ahead of this raw
    // write.
    std::fflush(stderr);
    ssize_t ignored = ::write(STDERR_FILENO, out.constData(), static_cast<size_t>(out.size()));
    (void)ignored;

    const qint64 limit = g_turnOverBytes.load();
    // fetch_add returns the count before this line, so adding the line's size gives the new total:
    // with a limit of 1000, 950 bytes written and an 80-byte line, 1030 passes it and this thread
    // takes the turn-over.
    if (limit > 0 && g_writtenBytes.fetch_add(out.size()) + out.size() > limit &&
        !g_turningOver.exchange(true)) {
        // Lines the turn-over logs itself count towards the new file.
        g_writtenBytes = 0;
        if (auto turnOver = g_turnOver.load()) turnOver();
        g_turningOver = false;
    }
}

void setLogTurnOver(qint64 bytes, void (*turnOver)()) {
    g_turnOver = turnOver;
    // A null callback turns the limit off, whatever `bytes` says.
    g_turnOverBytes = turnOver ? bytes : 0;
    g_writtenBytes = 0;
}

} // namespace vrl_log_detail
