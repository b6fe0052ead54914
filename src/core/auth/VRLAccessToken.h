// VRLAccessToken.h
//
// An OAuth2 token of the service: the bearer token, when it stops being valid and the token for
// the refresh grant. Its one-line string form is the secret of the keychain token item.
// Thread: a plain value; any thread.
#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <optional>

class VRLAccessToken {
public:
    VRLAccessToken() = default;
    // `expirationSeconds` counts from 1970-01-01 00:00:00 UTC, fractions kept.
    VRLAccessToken(QString accessToken, double expirationSeconds, QString refreshToken);

    const QString& accessToken() const { return m_accessToken; }
    QDateTime accessTokenExpiration() const;
    double accessTokenExpirationSeconds() const { return m_expirationSeconds; }
    const QString& refreshToken() const { return m_refreshToken; }

    // "<access token>__VRL__<expiry seconds>__VRL__<refresh token>".
    QString stringRepresentation() const;
    // No token unless the text splits into exactly three parts at "__VRL__".
    static std::optional<VRLAccessToken> accessTokenWithStringRepresentation(const QString& text);

    // The archive form, keyed "accessToken", "accessTokenExpiration", "refreshToken".
    QVariantMap archive() const;
    static std::optional<VRLAccessToken> fromArchive(const QVariantMap& archive);

    // "accessToken: %@, accessTokenExpiration: %@, refreshToken: %@" with both tokens masked:
    // this is what goes into log files.
    QString description() const;
    // A secret as logs may show it: a short prefix and its length.
    static QString masked(const QString& secret);

    bool operator==(const VRLAccessToken& other) const = default;

private:
    QString m_accessToken;
    double m_expirationSeconds = 0;
    QString m_refreshToken;
};
