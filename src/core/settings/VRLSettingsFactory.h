// VRLSettingsFactory.h
//
// The agent's single settings object: persistent preferences and sync state in the defaults store,
// the user's secrets in the keychain, fixed values (client credentials, website addresses, the
// ignore list), the download work directories, the observed folder's preparation and the erasing
// of per-user state at log-out. It holds caches only; values are always read from their store.
// Thread: any. Setters emit their change signal on the calling thread, after the value is stored.
#pragma once

#include "settings/VRLDefaultsStore.h"

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <memory>
#include <optional>

class VRLGenericKeychainItem;

class VRLSettingsFactory : public QObject {
    Q_OBJECT
public:
    // The one object of the process, made on first use from any thread, never destroyed.
    static VRLSettingsFactory& sharedInstance();

    qint64 bandwidthLimit() const; // kilobytes per second
    void setBandwidthLimit(qint64 kilobytesPerSecond);
    bool isLimitingBandwidth() const;
    void setIsLimitingBandwidth(bool limiting);
    // Pushes the effective limit (bytes per second, 0 unlimited) to the request engine.
    void updateBandwidthLimits();
    // The limit `updateBandwidthLimits` pushes: limit × 1024 while limiting, else 0.
    qint64 effectiveBandwidthBytesPerSecond() const;

    int userNotificationType() const; // 0 none, 1 built-in bubble, 2 desktop notifications
    void setUserNotificationType(int type);
    bool startAtLogin() const;
    void setStartAtLogin(bool start);

    // Null when absent; setting a null string removes the key.
    QString userEmail() const;
    void setUserEmail(const QString& email);
    // Null when there is no e-mail or the keychain refused; written through at once.
    QString userPassword();
    void setUserPassword(const QString& password);
    // The token item's secret: the access token's one-line string form (null when absent).
    QString accessTokenString();
    void setAccessTokenString(const QString& representation);
    VRLGenericKeychainItem* userKeychainItem();
    VRLGenericKeychainItem* accessTokenKeychainItem();

    QUrl observedURL() const; // empty when absent
    void setObservedURL(const QUrl& url);
    QString observedPath() const; // null when absent

    quint64 latestPathFSEvent() const; // all ones when absent
    void setLatestPathFSEvent(quint64 identifier);
    QSet<QString> pendingFSEventsPaths() const;
    void setPendingFSEventsPaths(const std::optional<QSet<QString>>& paths);
    std::optional<QStringList> downloadsHostList() const;
    void setDownloadsHostList(const std::optional<QStringList>& hosts);
    QString latestHash() const; // null when absent
    void setLatestHash(const QString& hash);
    QVariant spaceUsed() const; // invalid when absent
    void setSpaceUsed(const QVariant& bytes);
    QVariant spaceQuota() const;
    void setSpaceQuota(const QVariant& bytes);

    QString usedDiskSpaceDisplayString() const;
    bool hasUserCredentials();

    const QSet<QString>& fileNameIgnoreList() const;
    // Whole-name match of the lower-cased last path component against the ignore list.
    static bool isIgnoredName(const QString& lastPathComponent);
    const QStringList& prefetchedURLProperties() const;
    QDateTime magicalFinderBusyCreationDate() const { return m_magicalFinderBusyCreationDate; }

    // Created if missing; null (logged) on failure, and the next call tries again.
    QString pendingDownloadsPath();
    QString completedDownloadsPath();

    void personalizeObservedFolder();
    void unlinkUserAccount();

    static QString clientIdentifier();
    static QString clientSecret();
    // VOREL_WEBSITE_URL when set, else the service's website.
    static QUrl mainWebsiteURL();
    static QUrl registrationURL();
    static QUrl getMoreSpaceURL();
    static QString appLocalizedTitle();
    static QUrl observedURLInParentURL(const QUrl& parent);

    VRLDefaultsStore& defaults() { return m_defaults; }

signals:
    void bandwidthLimitChanged();
    void isLimitingBandwidthChanged();
    void userNotificationTypeChanged();
    void startAtLoginChanged();
    void userEmailChanged();
    void userPasswordChanged();
    void accessTokenChanged();
    void observedURLChanged();
    void latestPathFSEventChanged();
    void pendingFSEventsPathsChanged();
    void downloadsHostListChanged();
    void latestHashChanged();
    void spaceUsedChanged();
    void spaceQuotaChanged();

private:
    VRLSettingsFactory();
    ~VRLSettingsFactory() override;
    void setOrRemove(const QString& key, const QVariant& value);
    VRLGenericKeychainItem* keychainItem(std::unique_ptr<VRLGenericKeychainItem>& cache,
                                         const QString& account);
    QString downloadsPath(QString& cache, const char* component);

    VRLDefaultsStore m_defaults;
    const QDateTime m_magicalFinderBusyCreationDate;

    QMutex m_cacheLock; // guards the four caches below
    std::unique_ptr<VRLGenericKeychainItem> m_userKeychainItem;
    std::unique_ptr<VRLGenericKeychainItem> m_accessTokenKeychainItem;
    QString m_pendingDownloadsPath;
    QString m_completedDownloadsPath;

    // Every record's local location starts here, so the parsed form is kept (set in setObservedURL).
    mutable QMutex m_observedLock;
    mutable std::optional<QString> m_observedPath;
};
