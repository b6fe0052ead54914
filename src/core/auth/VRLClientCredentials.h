// VRLClientCredentials.h
//
// The agent's OAuth2 client identifier and secret, fixed in the settings store and sent with
// every token request. Thread: a plain value; any thread.
#pragma once

#include <QString>
#include <QVariantMap>

class VRLClientCredentials {
public:
    VRLClientCredentials() = default;
    VRLClientCredentials(QString clientID, QString clientSecret)
        : m_clientID(std::move(clientID)), m_clientSecret(std::move(clientSecret)) {}

    // The credentials the settings store fixes for this build.
    static VRLClientCredentials fromSettings();

    const QString& clientID() const { return m_clientID; }
    const QString& clientSecret() const { return m_clientSecret; }

    // The archive form, keyed "clientID" and "clientSecret".
    QVariantMap archive() const {
        return {{QStringLiteral("clientID"), m_clientID}, {QStringLiteral("clientSecret"), m_clientSecret}};
    }
    static VRLClientCredentials fromArchive(const QVariantMap& archive) {
        return {archive.value(QStringLiteral("clientID")).toString(),
                archive.value(QStringLiteral("clientSecret")).toString()};
    }

private:
    QString m_clientID;
    QString m_clientSecret;
};
