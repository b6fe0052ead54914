// VRLDefaultsStore.cpp
//
// Thread: any (see the header).
#include "settings/VRLDefaultsStore.h"

#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"
#include "settings/VRLPrivateFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>

VRLDefaultsStore::VRLDefaultsStore(const QString& path)
    : m_path(path), m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
    const QFileInfo info(path);
    if (info.exists() && !info.isReadable()) {
        m_unusable = true;
        VRLLog("The settings file '%s' cannot be read; settings read as absent and are not saved", path);
        m_reportedFailure = true;
    } else if (m_settings->status() == QSettings::FormatError) {
        // QSettings never rewrites a file it could not parse, so the user's file stays for inspection.
        VRLLog("The settings file '%s' is corrupt; settings read as absent", path);
        m_reportedFailure = true;
    }
}

QString VRLDefaultsStore::standardPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/') +
           QLatin1String(vrlBundleIdentifier) + QStringLiteral("/defaults.ini");
}

QVariant VRLDefaultsStore::value(const QString& key) const {
    QMutexLocker guard(&m_lock);
    if (!m_unusable) {
        QVariant stored = m_settings->value(key);
        if (stored.isValid()) return stored;
    }
    return m_registered.value(key);
}

bool VRLDefaultsStore::contains(const QString& key) const {
    QMutexLocker guard(&m_lock);
    return !m_unusable && m_settings->contains(key);
}

void VRLDefaultsStore::setValue(const QString& key, const QVariant& value) {
    QMutexLocker guard(&m_lock);
    if (m_unusable) return;
    m_settings->setValue(key, value);
    syncLocked();
}

void VRLDefaultsStore::removeValue(const QString& key) {
    QMutexLocker guard(&m_lock);
    if (m_unusable) return;
    m_settings->remove(key);
    syncLocked();
}

void VRLDefaultsStore::registerDefaults(const QVariantMap& defaults) {
    QMutexLocker guard(&m_lock);
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        m_registered.insert(it.key(), it.value());
}

bool VRLDefaultsStore::synchronize() {
    QMutexLocker guard(&m_lock);
    if (m_unusable) return false;
    return syncLocked();
}

// Every change is written at once: the file is small, and a crash must not lose a list hash.
bool VRLDefaultsStore::syncLocked() {
    VRLPrivateFolders::createPrivateFolder(QFileInfo(m_path).absolutePath());
    m_settings->sync();
    // A new file follows the umask (later rewrites keep the mode the file has): the e-mail address
    // and the folder's path are nobody else's business.
    if (m_settings->status() == QSettings::NoError) VRLPrivateFolders::restrictFile(m_path);
    if (m_settings->status() == QSettings::AccessError && !m_reportedFailure) {
        m_reportedFailure = true;
        VRLLog("The settings file '%s' cannot be written; changes last only until the agent quits", m_path);
    }
    return m_settings->status() == QSettings::NoError;
}
