// VRLHTTPHeadFuzzTarget.cpp
//
// The head of an HTTP answer, one line per input line, as the engine reads it: status lines,
// header lines, "Content-Length" and the WWW-Authenticate check. Whatever the bytes: no crash,
// a status only from 100 to 599, header names that are tokens, lengths only from digits.
#include "VRLFuzzCheck.h"
#include "transport/VRLHTTPResponseHead.h"

#include <QList>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    for (const QByteArray& raw : input.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (const auto status = VRLHTTPResponseHead::parseStatusLine(line)) {
            VRL_FUZZ_CHECK(status->status >= 100 && status->status <= 599, "status out of range");
            VRL_FUZZ_CHECK(status->version.startsWith("HTTP/"), "version without HTTP/");
        }
        if (const auto header = VRLHTTPResponseHead::parseHeaderLine(line)) {
            VRL_FUZZ_CHECK(!header->first.isEmpty(), "empty header name");
            VRL_FUZZ_CHECK(!header->first.contains(QLatin1Char(':')) &&
                               !header->first.contains(QLatin1Char(' ')),
                           "header name is no token");
            if (header->first.compare(QLatin1String("Content-Length"), Qt::CaseInsensitive) == 0) {
                if (VRLHTTPResponseHead::parseContentLength(header->second)) {
                    for (const QChar c : header->second)
                        VRL_FUZZ_CHECK(c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char(' ') ||
                                           c == QLatin1Char('\t'),
                                       "length read from more than digits");
                }
            }
            const bool usable = VRLHTTPResponseHead::hasUsableChallenge(header->second);
            VRL_FUZZ_CHECK(usable == VRLHTTPResponseHead::hasUsableChallenge(header->second.toUpper()) ||
                               header->second.toUpper().toLower() != header->second.toLower(),
                           "challenge check depends on letter case");
        }
    }
    const auto whole = VRLHTTPResponseHead::parseContentLength(QString::fromLatin1(input));
    if (whole) VRL_FUZZ_CHECK(!input.isEmpty(), "length from nothing");
    return 0;
}
