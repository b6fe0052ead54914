// VRLAuthQueryFuzzTarget.cpp
//
// The query string of an auth-code callback address. Whatever the bytes: no crash, and every key
// and value decoded with its "+" turned into a space.
#include "VRLFuzzCheck.h"
#include "auth/VRLURLQueryString.h"

#include <QUrl>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // A replacement character in a result must come from the input: bytes that are no UTF-8, or
    // the character itself, written or percent-encoded.
    const bool inputHasReplacement = QString::fromUtf8(input).contains(QChar::ReplacementCharacter) ||
                                     input.toUpper().contains("%EF%BF%BD");
    for (const QUrl& url : {QUrl(QString::fromUtf8(input)), QUrl::fromEncoded(input)}) {
        const QMap<QString, QString> params = queryStringParams(url);
        for (auto it = params.cbegin(); it != params.cend(); ++it) {
            VRL_FUZZ_CHECK(!it.key().contains(QLatin1Char('+')) && !it.value().contains(QLatin1Char('+')),
                           "a plus sign left");
            VRL_FUZZ_CHECK(inputHasReplacement || (!it.key().contains(QChar::ReplacementCharacter) &&
                                                   !it.value().contains(QChar::ReplacementCharacter)),
                           "undecodable bytes taken as text");
        }
    }
    return 0;
}
