// VRLDefaultsStore.h
//
// The per-user key-value store that survives restarts: a QSettings INI file at
// $XDG_CONFIG_HOME/org.vorel.agent/defaults.ini. Registered defaults are fallbacks held in memory
// and never written. An unreadable or corrupt file reads as absent values (logged once).
// Thread: any; one mutex guards the single QSettings object, which is not safe across threads.
#pragma once

#include <QMutex>
#include <QSettings>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class VRLDefaultsStore {
public:
    // Opens (without creating) the file at `path`.
    explicit VRLDefaultsStore(const QString& path);

    // The stored value, else the registered default, else an invalid QVariant.
    QVariant value(const QString& key) const;
    bool contains(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);
    void removeValue(const QString& key);
    void registerDefaults(const QVariantMap& defaults);
    // Writes pending changes to disk; false when the file cannot be written.
    bool synchronize();

    QString path() const { return m_path; }

    // $XDG_CONFIG_HOME/org.vorel.agent/defaults.ini
    static QString standardPath();

private:
    bool syncLocked();

    QString m_path;
    mutable QMutex m_lock;
    std::unique_ptr<QSettings> m_settings; // guarded by m_lock
    QVariantMap m_registered;              // guarded by m_lock
    mutable bool m_reportedFailure = false;
    bool m_unusable = false; // the file exists but cannot be read: never overwrite it
};
