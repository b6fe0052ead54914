// VRLSettingsFactory.cpp
//
// Preferences, sync state, secrets and fixed values. Thread: any (see the header).
#include "settings/VRLSettingsFactory.h"

#include "keychain/VRLGenericKeychainItem.h"
#include "platform/VRLLocalization.h"
#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"
#include "transport/VRLHTTPRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QTimeZone>

#include <limits>

namespace {

const QString kBandwidthLimit = QStringLiteral("bandwidthLimit");
const QString kIsLimitingBandwidth = QStringLiteral("isLimitingBandwidth");
const QString kUserNotificationType = QStringLiteral("userNotificationType");
const QString kStartAtLogin = QStringLiteral("startAtLogin");
const QString kUserEmail = QStringLiteral("userEmail");
const QString kObservedURL = QStringLiteral("observedURL");
const QString kLatestPathFSEvent = QStringLiteral("latestPathFSEvent");
const QString kPendingFSEventsPaths = QStringLiteral("pendingFSEventsPaths");
const QString kDownloadsHostList = QStringLiteral("downloadsHostList");
const QString kLatestHash = QStringLiteral("latestHash");
const QString kSpaceUsed = QStringLiteral("spaceUsed");
const QString kSpaceQuota = QStringLiteral("spaceQuota");

const QString kKeychainService = QStringLiteral("Vorel");
const QString kAccessTokenAccount = QStringLiteral("Access");

// The website of the service; VOREL_WEBSITE_URL points the agent at another (the reference service).
const char* kDefaultWebsiteURL = "https://www.vorel.com";

// Display-name resources of the observed folder, one per localization the app carries.
const std::pair<const char*, const char*> kFolderStrings[] = {
    {"en", "\"Vorel\" = \"Vorel\";\n"},
};

// INI files hand back strings, so string values are matched by text: " TRUE " trims and lowers to
// "true" and gives true, "1" parses to 1 and gives true, and "no" is neither "true" nor "yes" and
// fails to parse, so it reads as 0 and gives false. Any value that is not a string goes to
// QVariant::toBool.
bool toBool(const QVariant& value) {
    // INI files give strings back: "true"/"false" as well as numbers.
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed().toLower();
        return text == QLatin1String("true") || text == QLatin1String("yes") || text.toLongLong() != 0;
    }
    return value.toBool();
}

} // namespace

VRLSettingsFactory& VRLSettingsFactory::sharedInstance() {
    // Function-local static initialisation is thread-safe in C++11, so concurrent first calls from
    // several threads construct a single object. Because it stays on the heap, no destructor runs
    // at exit.
    static VRLSettingsFactory* instance = new VRLSettingsFactory; // never destroyed
    return *instance;
}

VRLSettingsFactory::VRLSettingsFactory()
    : m_defaults(VRLDefaultsStore::standardPath()),
      m_magicalFinderBusyCreationDate(QDateTime::fromSecsSinceEpoch(-753549904, QTimeZone::utc())) {
    // The object belongs to whichever thread first called sharedInstance(). Moving it gives it the
    // application thread's affinity for events and queued connections. Without a QCoreApplication
    // it stays on the creating thread.
    if (auto* app = QCoreApplication::instance()) moveToThread(app->thread());
    m_defaults.registerDefaults(
        {{kBandwidthLimit, 40}, {kIsLimitingBandwidth, false}, {kUserNotificationType, 1}});
}

VRLSettingsFactory::~VRLSettingsFactory() = default;

// An invalid or null QVariant removes the key instead of storing a null. The getters' isValid()
// checks then report the value as absent: setUserEmail(QString()) passes QVariant(), the key is
// removed, and userEmail() returns a null string.
void VRLSettingsFactory::setOrRemove(const QString& key, const QVariant& value) {
    if (value.isValid() && !value.isNull())
        m_defaults.setValue(key, value);
    else
        m_defaults.removeValue(key);
}

// --- Bandwidth -------------------------------------------------------------------------------------

qint64 VRLSettingsFactory::bandwidthLimit() const {
    return m_defaults.value(kBandwidthLimit).toLongLong();
}

// Storing comes first, then the signal, then the push to VRLHTTPRequest. That way a new limit
// takes effect on requests at once. setIsLimitingBandwidth follows the same order.
void VRLSettingsFactory::setBandwidthLimit(qint64 kilobytesPerSecond) {
    m_defaults.setValue(kBandwidthLimit, kilobytesPerSecond);
    emit bandwidthLimitChanged();
    updateBandwidthLimits();
}

bool VRLSettingsFactory::isLimitingBandwidth() const {
    return toBool(m_defaults.value(kIsLimitingBandwidth));
}

void VRLSettingsFactory::setIsLimitingBandwidth(bool limiting) {
    m_defaults.setValue(kIsLimitingBandwidth, limiting);
    emit isLimitingBandwidthChanged();
    updateBandwidthLimits();
}

qint64 VRLSettingsFactory::effectiveBandwidthBytesPerSecond() const {
    // With limiting on and a stored limit of 40, this gives 40 × 1024 = 40960 bytes per second.
    // With limiting off, or a limit of zero or below, the result is 0, which the request engine
    // reads as unlimited.
    const qint64 limit = isLimitingBandwidth() ? bandwidthLimit() : 0;
    return limit > 0 ? limit * 1024 : 0;
}

void VRLSettingsFactory::updateBandwidthLimits() {
    VRLHTTPRequest::setMaxBandwidthPerSecond(effectiveBandwidthBytesPerSecond());
}

// --- Plain preferences -----------------------------------------------------------------------------

int VRLSettingsFactory::userNotificationType() const {
    return m_defaults.value(kUserNotificationType).toInt();
}

void VRLSettingsFactory::setUserNotificationType(int type) {
    m_defaults.setValue(kUserNotificationType, type);
    emit userNotificationTypeChanged();
}

bool VRLSettingsFactory::startAtLogin() const {
    return toBool(m_defaults.value(kStartAtLogin));
}

void VRLSettingsFactory::setStartAtLogin(bool start) {
    m_defaults.setValue(kStartAtLogin, start);
    emit startAtLoginChanged();
}

QString VRLSettingsFactory::userEmail() const {
    const QVariant value = m_defaults.value(kUserEmail);
    // A missing key gives a null QString, not an empty one. userPassword() and
    // hasUserCredentials() rely on isNull() to tell "no e-mail" from a stored empty string.
    return value.isValid() ? value.toString() : QString();
}

void VRLSettingsFactory::setUserEmail(const QString& email) {
    // Only a null string removes the key; an empty but non-null string is stored as an empty
    // value.
    setOrRemove(kUserEmail, email.isNull() ? QVariant() : QVariant(email));
    emit userEmailChanged();
}

// --- Secrets ---------------------------------------------------------------------------------------

VRLGenericKeychainItem* VRLSettingsFactory::keychainItem(std::unique_ptr<VRLGenericKeychainItem>& cache,
                                                         const QString& account) {
    // The lock is held across both lookup and creation, so two threads cannot each add an item
    // into the same cache. A missing item is added with an empty password. If both calls fail, the
    // cache stays empty and the next call tries again. The returned pointer is owned by the cache
    // and dies when unlinkUserAccount resets it.
    QMutexLocker guard(&m_cacheLock);
    if (!cache) {
        cache = VRLGenericKeychainItem::genericKeychainItemForService(kKeychainService, account);
        if (!cache)
            cache = VRLGenericKeychainItem::addGenericKeychainItemForService(kKeychainService, account,
                                                                             QString(""));
    }
    return cache.get();
}

VRLGenericKeychainItem* VRLSettingsFactory::userKeychainItem() {
    // The cache keeps the item first made, whatever userEmail() returns later, until
    // unlinkUserAccount resets it.
    return keychainItem(m_userKeychainItem, userEmail());
}

VRLGenericKeychainItem* VRLSettingsFactory::accessTokenKeychainItem() {
    return keychainItem(m_accessTokenKeychainItem, kAccessTokenAccount);
}

QString VRLSettingsFactory::userPassword() {
    // With no e-mail, no keychain call is made, so no item is looked up or added under a null
    // account.
    if (userEmail().isNull()) return {};
    VRLGenericKeychainItem* item = userKeychainItem();
    return item ? item->password() : QString();
}

void VRLSettingsFactory::setUserPassword(const QString& password) {
    if (VRLGenericKeychainItem* item = userKeychainItem()) item->setPassword(password);
    // The signal is emitted whether or not an item could be had.
    emit userPasswordChanged();
}

QString VRLSettingsFactory::accessTokenString() {
    VRLGenericKeychainItem* item = accessTokenKeychainItem();
    return item ? item->password() : QString();
}

void VRLSettingsFactory::setAccessTokenString(const QString& representation) {
    if (VRLGenericKeychainItem* item = accessTokenKeychainItem()) item->setPassword(representation);
    emit accessTokenChanged();
}

// --- Sync state ------------------------------------------------------------------------------------

QUrl VRLSettingsFactory::observedURL() const {
    const QVariant value = m_defaults.value(kObservedURL);
    return value.isValid() ? QUrl(value.toString()) : QUrl();
}

void VRLSettingsFactory::setObservedURL(const QUrl& url) {
    {
        // The write and the cache reset happen under one lock, so observedPath() never pairs the
        // new URL with the old parsed path. The signal is emitted after the lock is released, so a
        // slot that calls observedPath() does not block on the non-recursive QMutex.
        QMutexLocker guard(&m_observedLock);
        // The URL is stored fully encoded, so percent-encoded characters survive the QUrl(string)
        // parse in observedURL().
        setOrRemove(kObservedURL, url.isEmpty() ? QVariant() : QVariant(url.toString(QUrl::FullyEncoded)));
        m_observedPath.reset();
    }
    // Linux desktops keep no window-restoration state for us to invalidate.
    emit observedURLChanged();
}

QString VRLSettingsFactory::observedPath() const {
    QMutexLocker guard(&m_observedLock);
    // The path is parsed lazily under m_observedLock; the mutable members allow this in a const
    // getter. An absent URL caches a null string, so that answer is also kept until setObservedURL
    // resets it.
    if (!m_observedPath) {
        const QUrl url = observedURL();
        m_observedPath = url.isEmpty() ? QString() : url.toLocalFile();
    }
    return *m_observedPath;
}

quint64 VRLSettingsFactory::latestPathFSEvent() const {
    const QVariant value = m_defaults.value(kLatestPathFSEvent);
    bool ok = false;
    const quint64 identifier = value.toULongLong(&ok);
    // A missing key or unparseable text, such as "abc", makes ok false and yields all ones.
    // unlinkUserAccount writes that same value, so a reset reads exactly like an absent key.
    return value.isValid() && ok ? identifier : std::numeric_limits<quint64>::max();
}

void VRLSettingsFactory::setLatestPathFSEvent(quint64 identifier) {
    // Written as text: INI numbers would otherwise lose the top bit of an unsigned 64-bit value.
    m_defaults.setValue(kLatestPathFSEvent, QString::number(identifier));
    emit latestPathFSEventChanged();
}

QSet<QString> VRLSettingsFactory::pendingFSEventsPaths() const {
    const QVariant value = m_defaults.value(kPendingFSEventsPaths);
    if (!value.isValid()) return {};
    const QStringList list = value.toStringList();
    // Duplicates in the stored list collapse into one set entry.
    QSet<QString> paths(list.begin(), list.end());
    paths.remove(QString()); // an empty stored array reads back as one empty string in INI files
    return paths;
}

void VRLSettingsFactory::setPendingFSEventsPaths(const std::optional<QSet<QString>>& paths) {
    // std::nullopt removes the key. An empty set stores an empty list, which also reads back as an
    // empty set once the stray empty string is dropped.
    if (paths)
        m_defaults.setValue(kPendingFSEventsPaths, QStringList(paths->begin(), paths->end()));
    else
        m_defaults.removeValue(kPendingFSEventsPaths);
    emit pendingFSEventsPathsChanged();
}

std::optional<QStringList> VRLSettingsFactory::downloadsHostList() const {
    const QVariant value = m_defaults.value(kDownloadsHostList);
    if (!value.isValid()) return std::nullopt;
    // A QVariantList is converted element by element into strings.
    if (value.typeId() == QMetaType::QStringList || value.typeId() == QMetaType::QVariantList)
        return value.toStringList();
    // INI files give a one-element list back as a plain string.
    if (value.typeId() == QMetaType::QString) return QStringList{value.toString()};
    // Any other stored type, a number for example, is treated as no list at all.
    return std::nullopt;
}

void VRLSettingsFactory::setDownloadsHostList(const std::optional<QStringList>& hosts) {
    // An empty list is stored as a valid value; only std::nullopt removes the key.
    setOrRemove(kDownloadsHostList, hosts ? QVariant(*hosts) : QVariant());
    emit downloadsHostListChanged();
}

QString VRLSettingsFactory::latestHash() const {
    const QVariant value = m_defaults.value(kLatestHash);
    return value.isValid() ? value.toString() : QString();
}

void VRLSettingsFactory::setLatestHash(const QString& hash) {
    setOrRemove(kLatestHash, hash.isNull() ? QVariant() : QVariant(hash));
    emit latestHashChanged();
}

QVariant VRLSettingsFactory::spaceUsed() const {
    return m_defaults.value(kSpaceUsed);
}

void VRLSettingsFactory::setSpaceUsed(const QVariant& bytes) {
    setOrRemove(kSpaceUsed, bytes);
    emit spaceUsedChanged();
}

QVariant VRLSettingsFactory::spaceQuota() const {
    return m_defaults.value(kSpaceQuota);
}

void VRLSettingsFactory::setSpaceQuota(const QVariant& bytes) {
    setOrRemove(kSpaceQuota, bytes);
    emit spaceQuotaChanged();
}

QString VRLSettingsFactory::usedDiskSpaceDisplayString() const {
    const QVariant used = spaceUsed();
    const QVariant quota = spaceQuota();
    if (!used.isValid() || !quota.isValid()) return QString("");
    // A quota that does not convert to a number becomes 0 and takes the empty-string branch below.
    const double quotaBytes = static_cast<double>(quota.toULongLong());
    // Without a quota there is no share to show; a division by zero would print "inf%".
    if (quotaBytes <= 0) return QString("");
    const double quotaGB = quotaBytes / 1024 / 1024 / 1024;
    // With a quota of 10737418240 and 5368709120 used, quotaGB is 10.0 and percent is 50.0, giving
    // "50.00% of 10.0GB" before translation.
    const double percent = used.toDouble() / quotaBytes * 100;
    // The translated format goes straight to asprintf. It must keep a %.2f followed by a %.1f, in
    // that order, and %% for the literal percent sign.
    return QString::asprintf(VRLLocalizedString("%.2f%% of %.1fGB").toUtf8().constData(), percent, quotaGB);
}

bool VRLSettingsFactory::hasUserCredentials() {
    // Evaluation stops at the first missing piece. Reaching userPassword() may add an empty
    // keychain item for the current e-mail.
    return !userEmail().isNull() && !userPassword().isNull() && !observedURL().isEmpty();
}

// --- Fixed values ----------------------------------------------------------------------------------

const QSet<QString>& VRLSettingsFactory::fileNameIgnoreList() const {
    // isIgnoredName lower-cases its input, so every entry here must be lower case. "icon\r" ends
    // in a carriage return.
    static const QSet<QString> names{QStringLiteral("con"), QStringLiteral("com1"), QStringLiteral("com2"),
                                     QStringLiteral("prn"), QStringLiteral("aux"), QStringLiteral("nul"),
                                     QStringLiteral("thumbs.db"), QStringLiteral(".ds_store"),
                                     QStringLiteral("icon\r"), QStringLiteral(".localized"),
                                     // The folder's own display-name file on Linux desktops, as "Icon\r" is
                                     // the folder icon's file elsewhere: it is ours, not the user's.
                                     QStringLiteral(".directory")};
    return names;
}

bool VRLSettingsFactory::isIgnoredName(const QString& lastPathComponent) {
    // "Thumbs.db" lowers to "thumbs.db" and matches; "thumbs.db.bak" does not, since only whole
    // names match.
    return sharedInstance().fileNameIgnoreList().contains(lastPathComponent.toLower());
}

const QStringList& VRLSettingsFactory::prefetchedURLProperties() const {
    static const QStringList keys{
        QStringLiteral("name"),     QStringLiteral("isDirectory"),  QStringLiteral("contentModificationDate"),
        QStringLiteral("fileSize"), QStringLiteral("creationDate"), QStringLiteral("isAliasFile")};
    return keys;
}

QString VRLSettingsFactory::clientIdentifier() {
    return QStringLiteral("d4a81e6c0b9f27e35c1d8a04f6b2e97c");
}
QString VRLSettingsFactory::clientSecret() {
    return QStringLiteral("3f9c1a7e5d2b48c0a6e1f4d9b2c7053e");
}

QUrl VRLSettingsFactory::mainWebsiteURL() {
    // The variable is read on each call. An unset or empty variable falls back to the built-in
    // address.
    const QString configured = qEnvironmentVariable("VOREL_WEBSITE_URL");
    return QUrl(configured.isEmpty() ? QString::fromLatin1(kDefaultWebsiteURL) : configured);
}

QUrl VRLSettingsFactory::registrationURL() {
    QUrl url = mainWebsiteURL();
    url.setPath(QStringLiteral("/register/reg"));
    return url;
}

QUrl VRLSettingsFactory::getMoreSpaceURL() {
    QUrl url = mainWebsiteURL();
    url.setPath(QStringLiteral("/card"));
    return url;
}

QString VRLSettingsFactory::appLocalizedTitle() {
    const QString title = VRLLocalizedString("VRLAppTitle");
    // VRLLocalizedString returns the key itself when no translation exists. That case gives an
    // empty title rather than "VRLAppTitle".
    return title == QLatin1String("VRLAppTitle") ? QString("") : title;
}

QUrl VRLSettingsFactory::observedURLInParentURL(const QUrl& parent) {
    return QUrl::fromLocalFile(QDir(parent.toLocalFile()).filePath(QStringLiteral("Vorel.localized")));
}

// --- Directories -----------------------------------------------------------------------------------

QString VRLSettingsFactory::downloadsPath(QString& cache, const char* component) {
    // This uses the same lock as the keychain caches and holds it while the directory is found or
    // created. The result is <cache home>/<bundle identifier>/<component>, and it is cached only
    // when found.
    QMutexLocker guard(&m_cacheLock);
    if (cache.isNull()) {
        VRLError error;
        const QString path = findOrCreateDirectory(
            VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
            QLatin1String(vrlBundleIdentifier) + QLatin1Char('/') + QLatin1String(component), &error);
        if (path.isNull()) {
            VRLLog("Error getting path: %s", error);
            return {};
        }
        cache = path;
    }
    return cache;
}

QString VRLSettingsFactory::pendingDownloadsPath() {
    return downloadsPath(m_pendingDownloadsPath, "PendingDownloads");
}

QString VRLSettingsFactory::completedDownloadsPath() {
    return downloadsPath(m_completedDownloadsPath, "CompletedDownloads");
}

void VRLSettingsFactory::personalizeObservedFolder() {
    const QString path = observedPath();
    // Only a folder that does not yet exist is prepared, so an existing folder and its files are
    // never touched. An empty path does nothing.
    if (path.isEmpty() || QFileInfo::exists(path)) return;
    if (VRLError error = vrlCreateDirectory(path)) {
        VRLLog("CRITICAL :: Failed to create folder '%s' eith error %s", path, error);
        return;
    }
    // File managers that read ".directory" (Dolphin and others) show the folder as "Vorel" with a
    // cloud folder icon; the ".localized" suffix is only meaningful elsewhere, so the name is set here.
    QSaveFile directoryFile(QDir(path).filePath(QStringLiteral(".directory")));
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves no
    // partial ".directory". A failure is only logged, and the ".localized" step still runs.
    if (!directoryFile.open(QIODevice::WriteOnly) ||
        directoryFile.write("[Desktop Entry]\nIcon=folder-remote\nName=Vorel\n") < 0 ||
        !directoryFile.commit())
        VRLLog("Failed to set icon for observed folder");

    const QString localized = QDir(path).filePath(QStringLiteral(".localized"));
    // If ".localized" cannot be made, no strings files are written.
    if (VRLError error = vrlCreateDirectory(localized)) {
        VRLLog("CRITICAL :: Failed to create folder '%s' eith error %s", localized, error);
        return;
    }
    for (const auto& [localization, text] : kFolderStrings) {
        QSaveFile strings(
            QDir(localized).filePath(QString::fromLatin1(localization) + QStringLiteral(".strings")));
        // Each kFolderStrings entry becomes ".localized/<localization>.strings", for example
        // "en.strings". Without commit(), QSaveFile discards the file, so a failed open or write
        // is silently skipped.
        if (strings.open(QIODevice::WriteOnly) && strings.write(text) >= 0) strings.commit();
    }
}

void VRLSettingsFactory::unlinkUserAccount() {
    // Fetching first may create an empty item; removing it then leaves nothing behind either way.
    for (auto* cache : {&m_userKeychainItem, &m_accessTokenKeychainItem}) {
        // The public getters are used rather than the bare caches, so an item not yet cached is
        // still looked up and removed. userKeychainItem() uses the current e-mail, so this loop
        // must run before setUserEmail(QString()) below. The lock is taken only for the reset,
        // because the getters lock it themselves.
        VRLGenericKeychainItem* item =
            cache == &m_userKeychainItem ? userKeychainItem() : accessTokenKeychainItem();
        if (item) item->removeFromKeychain();
        QMutexLocker guard(&m_cacheLock);
        cache->reset();
    }
    setUserEmail(QString());
    // This writes all ones rather than removing the key, which reads identically to absent.
    setLatestPathFSEvent(std::numeric_limits<quint64>::max());
    setPendingFSEventsPaths(std::nullopt);
    setLatestHash(QString());
    setSpaceUsed(QVariant());
    setSpaceQuota(QVariant());
    setDownloadsHostList(std::nullopt);
    // setObservedURL also drops the cached observed path.
    setObservedURL(QUrl());
    // The identity the data model remembers of the observed folder belongs to this account's folder.
    m_defaults.removeValue(QStringLiteral("observedFolderIdentity"));
    // synchronize() flushes the reset values to disk.
    m_defaults.synchronize();
}
