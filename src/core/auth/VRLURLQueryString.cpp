// VRLURLQueryString.cpp
//
// Thread: any.
#include "auth/VRLURLQueryString.h"

#include <QStringDecoder>
#include <QStringList>

#include <optional>

namespace {

// Returns the value of one hexadecimal digit in either case, or -1 for any other character.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict: a "%" must start two hexadecimal digits and the bytes must be UTF-8.
std::optional<QString> percentDecoded(const QString& text) {
    const QByteArray raw = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            bytes.append(raw[i]);
            continue;
        }
        // A "%" needs two more bytes. A trailing "%4" or a "%zz" makes the whole text undecodable,
        // and the caller skips that piece.
        if (i + 2 >= raw.size()) return std::nullopt;
        const int high = hexDigit(raw[i + 1]), low = hexDigit(raw[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // For example, "%41" gives 4 * 16 + 1 = 65, the byte for "A".
        bytes.append(char(high * 16 + low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // A stateless decoder that reports errors rejects invalid UTF-8, such as a lone "%FF", instead
    // of producing a replacement character.
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

} // namespace

QMap<QString, QString> queryStringParams(const QUrl& url) {
    QString query;
    if (url.hasQuery()) {
        query = url.query(QUrl::FullyEncoded);
    } else {
        // When QUrl reports no query, the whole text is split on "?". Zero "?" or more than one
        // gives an empty map.
        const QStringList parts = url.toString(QUrl::FullyEncoded).split(QLatin1Char('?'));
        if (parts.size() != 2) return {};
        query = parts[1];
    }
    QMap<QString, QString> params;
    for (const QString& piece : query.split(QLatin1Char('&'))) {
        // Splitting on every "=" means "a=b=c" yields three parts and "flag" yields one, so both
        // are skipped.
        const QStringList pair = piece.split(QLatin1Char('='));
        if (pair.size() != 2) continue;
        std::optional<QString> key = percentDecoded(pair[0]);
        std::optional<QString> value = percentDecoded(pair[1]);
        if (!key || !value) continue;
        // Decoding first, then "+": an encoded plus sign ("%2B") also becomes a space.
        params.insert(key->replace(QLatin1Char('+'), QLatin1Char(' ')),
                      value->replace(QLatin1Char('+'), QLatin1Char(' ')));
    }
    return params;
}
