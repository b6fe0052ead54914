// VRLLog.cpp
//
// Formats log lines and writes each with a single write so that lines from different threads
// never interleave. Thread: any.
#include "platform/VRLLog.h"

#include <QDateTime>

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

namespace vrl_log_detail {

QByteArray placeName(const char* prettyFunction) {
    QByteArray name(prettyFunction);
    const int paren = name.indexOf('(');
    if (paren > 0)
        name.truncate(paren);
    // Drop the return type and qualifiers before the name: the last space outside template brackets.
    int depth = 0;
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
    while (name.startsWith('*') || name.startsWith('&'))
        name.remove(0, 1);
    return name;
}

void writeLine(const char* prettyFunction, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    QByteArray message(length > 0 ? length : 0, Qt::Uninitialized);
    if (length > 0)
        std::vsnprintf(message.data(), static_cast<size_t>(length) + 1, format, args);
    va_end(args);

    QByteArray out = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toUtf8();
    out += " vorel[" + QByteArray::number(static_cast<qint64>(getpid())) + "] ";
    out += placeName(prettyFunction);
    out += " [Line " + QByteArray::number(line) + "] ";
    out += message;
    if (!out.endsWith('\n'))
        out += '\n';
    std::fflush(stderr);
    ssize_t ignored = ::write(STDERR_FILENO, out.constData(), static_cast<size_t>(out.size()));
    (void)ignored;
}

} // namespace vrl_log_detail
