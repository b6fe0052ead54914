// VRLHTTPResponseHead.h
//
// Reading the head of an HTTP answer as it arrives line by line: the status line, header lines,
// the announced body length and whether a 401/407 challenge names a scheme the engine knows.
// Every input is what a server sent, so every reader refuses what it cannot read exactly.
// Thread: any (pure functions).
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>

namespace VRLHTTPResponseHead {

struct StatusLine {
    QByteArray version; // "HTTP/1.1", "HTTP/2"
    int status = 0;     // 100 to 599
    QString message;    // may be empty
};

// "HTTP/<version> <3 digits>[ <reason>]" with CR LF already removed; none for anything else.
std::optional<StatusLine> parseStatusLine(const QByteArray& line);

// "<token>:<value>" with the value trimmed; none when the name is empty or not an HTTP token.
std::optional<std::pair<QString, QString>> parseHeaderLine(const QByteArray& line);

// The value of "Content-Length": decimal digits only (a repeated, equal value is accepted as
// the one value); none when absent, empty, malformed, contradictory or out of range.
std::optional<quint64> parseContentLength(const QString& value);

// True when a WWW-Authenticate or Proxy-Authenticate value names Basic, Digest, NTLM or Negotiate.
bool hasUsableChallenge(const QString& challenge);

// The head of one answer may be at most this many bytes (status line and headers together).
inline constexpr qsizetype MaximumHeadSize = 64 * 1024;

} // namespace VRLHTTPResponseHead
