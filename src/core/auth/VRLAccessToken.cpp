// VRLAccessToken.cpp
//
// String, archive and log forms of the access token. Thread: any.
#include "auth/VRLAccessToken.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
const QString kSeparator = QStringLiteral("__VRL__");
constexpr int kMaskedPrefixLength = 4;
// Year 5138: later than any real expiry, small enough for every date computation.
constexpr double kLatestExpirySeconds = 1e11;

// Not a number or out of range (a damaged store, a hostile answer) counts as long past.
double saneExpiry(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) return 0;
    return std::min(seconds, kLatestExpirySeconds);
}
} // namespace

VRLAccessToken::VRLAccessToken(QString accessToken, double expirationSeconds, QString refreshToken)
    : m_accessToken(std::move(accessToken)), m_expirationSeconds(saneExpiry(expirationSeconds)),
      m_refreshToken(std::move(refreshToken)) {}

QDateTime VRLAccessToken::accessTokenExpiration() const {
    return QDateTime::fromMSecsSinceEpoch(qint64(m_expirationSeconds * 1000.0), Qt::UTC);
}

QString VRLAccessToken::stringRepresentation() const {
    // Plain decimal notation, shortest text that reads back to the same double: never "1e+09".
    const QString expiry = QString::number(m_expirationSeconds, 'f', QLocale::FloatingPointShortest);
    return m_accessToken + kSeparator + expiry + kSeparator + m_refreshToken;
}

std::optional<VRLAccessToken> VRLAccessToken::accessTokenWithStringRepresentation(const QString& text) {
    const QStringList parts = text.split(kSeparator);
    // A stored form without a bearer token is no token: it could sign nothing.
    if (parts.size() != 3 || parts[0].isEmpty()) return std::nullopt;
    // An unreadable expiry counts as long past: the next request refreshes the token.
    bool ok = false;
    double expiry = parts[1].toDouble(&ok);
    if (!ok) expiry = 0;
    return VRLAccessToken(parts[0], expiry, parts[2]);
}

QVariantMap VRLAccessToken::archive() const {
    return {{QStringLiteral("accessToken"), m_accessToken},
            {QStringLiteral("accessTokenExpiration"), accessTokenExpiration()},
            {QStringLiteral("refreshToken"), m_refreshToken}};
}

std::optional<VRLAccessToken> VRLAccessToken::fromArchive(const QVariantMap& archive) {
    const QVariant expiration = archive.value(QStringLiteral("accessTokenExpiration"));
    if (!archive.contains(QStringLiteral("accessToken")) || !expiration.canConvert<QDateTime>())
        return std::nullopt;
    return VRLAccessToken(archive.value(QStringLiteral("accessToken")).toString(),
                          double(expiration.toDateTime().toMSecsSinceEpoch()) / 1000.0,
                          archive.value(QStringLiteral("refreshToken")).toString());
}

QString VRLAccessToken::description() const {
    return QStringLiteral("accessToken: %1, accessTokenExpiration: %2, refreshToken: %3")
        .arg(masked(m_accessToken), accessTokenExpiration().toString(Qt::ISODate), masked(m_refreshToken));
}

QString VRLAccessToken::masked(const QString& secret) {
    if (secret.isEmpty()) return QStringLiteral("(none)");
    // Short secrets show nothing of themselves: a prefix of a 6-character token is most of it.
    const QString prefix = secret.size() >= 16 ? secret.left(kMaskedPrefixLength) : QString();
    return QStringLiteral("%1…(%2 chars)").arg(prefix).arg(secret.size());
}
