// VRLHTTPResponseHead.cpp
//
// Thread: any.
#include "transport/VRLHTTPResponseHead.h"

#include <QStringList>

namespace VRLHTTPResponseHead {

namespace {

// Checks for a character allowed in an HTTP token, as used in header names: letters, digits and
// the listed punctuation. A space, a control byte or any byte above 0x7F is not in the list, so
// parseHeaderLine refuses any name containing one.
bool isTokenChar(char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Only the blanks HTTP allows around a value: QString::trimmed() would also take Unicode ones
// (a Latin-1 0xA0 is a no-break space) and read "\xA02" as 2.
QStringView withoutBlanks(QStringView text) {
    // Strips from the front, then from the back, one character at a time. A value made only of
    // blanks becomes empty, and parseContentLength then refuses it.
    while (!text.isEmpty() && (text.front() == QLatin1Char(' ') || text.front() == QLatin1Char('\t')))
        text = text.mid(1);
    while (!text.isEmpty() && (text.back() == QLatin1Char(' ') || text.back() == QLatin1Char('\t')))
        text.chop(1);
    return text;
}

} // namespace

std::optional<StatusLine> parseStatusLine(const QByteArray& line) {
    if (!line.startsWith("HTTP/")) return std::nullopt;
    const qsizetype space = line.indexOf(' ');
    // There must be at least one character between "HTTP/" and the space. "HTTP/ 200" (space at 5)
    // and a line with no space at all (-1) are both refused.
    if (space <= 5) return std::nullopt;
    const QByteArray version = line.left(space);
    // Every character after "HTTP/" must be a digit or a dot: "HTTP/1.1" and "HTTP/2" pass,
    // "HTTP/1.1x" does not.
    for (qsizetype i = 5; i < version.size(); ++i)
        if (!isDigit(version[i]) && version[i] != '.') return std::nullopt;
    const QByteArray rest = line.mid(space + 1);
    // The code is exactly three digits followed by the end of the line or a space. "HTTP/1.1 200
    // OK" gives 200, and "HTTP/1.1 2000" is refused by the next check.
    if (rest.size() < 3 || !isDigit(rest[0]) || !isDigit(rest[1]) || !isDigit(rest[2])) return std::nullopt;
    if (rest.size() > 3 && rest[3] != ' ') return std::nullopt;
    const int status = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
    // Three-digit codes outside HTTP's classes, such as 099 or 600, are refused here.
    if (status < 100 || status > 599) return std::nullopt;
    StatusLine result;
    result.version = version;
    result.status = status;
    // mid(4) skips the three digits and their space. A line with no reason phrase gives an empty
    // message.
    result.message = QString::fromLatin1(rest.mid(4)).trimmed();
    return result;
}

std::optional<std::pair<QString, QString>> parseHeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    // colon <= 0 refuses both a line with no colon (-1) and one that starts with a colon, so a
    // header name is never empty.
    if (colon <= 0) return std::nullopt;
    const QByteArray name = line.left(colon);
    for (const char c : name)
        if (!isTokenChar(c)) return std::nullopt;
    // Only the first colon splits the line, so "Host: a:80" gives the name "Host" and the value
    // "a:80".
    return std::make_pair(QString::fromLatin1(name), QString::fromLatin1(line.mid(colon + 1).trimmed()));
}

std::optional<quint64> parseContentLength(const QString& value) {
    // A header repeated in the answer arrives joined as "a, b": all of them must agree.
    std::optional<quint64> length;
    for (const QStringView piece : QStringView(value).split(QLatin1Char(','))) {
        const QStringView digits = withoutBlanks(piece);
        // Capping at 19 digits keeps every value below 10^19, which fits in quint64 (about 1.8 ×
        // 10^19), so toULongLong cannot overflow. An empty piece is refused; "10, 10" gives 10,
        // "10, 11" is refused, and "" gives one empty piece, so an empty value never reads as 0.
        if (digits.isEmpty() || digits.size() > 19) return std::nullopt;
        for (const QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        const quint64 parsed = digits.toULongLong();
        if (length && *length != parsed) return std::nullopt;
        length = parsed;
    }
    return length;
}

bool hasUsableChallenge(const QString& challenge) {
    // The scheme is the first space-separated word, compared without case: "Digest realm=x" gives
    // true and "Bearer x" gives false.
    const QString scheme = challenge.trimmed().section(QLatin1Char(' '), 0, 0).toLower();
    return scheme == QLatin1String("basic") || scheme == QLatin1String("digest") ||
           scheme == QLatin1String("ntlm") || scheme == QLatin1String("negotiate");
}

} // namespace VRLHTTPResponseHead
