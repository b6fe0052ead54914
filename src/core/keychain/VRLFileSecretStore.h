// VRLFileSecretStore.h
//
// The secret store used where no Secret Service answers: one JSON file readable and writable by
// its owner alone (mode 0600), replaced as a whole on every change (temporary file, flush, rename),
// so that a crash or a full disk leaves either the old or the new file, never a mix. Secrets are
// kept as base64 of their bytes; the protection is the file mode, as for an SSH key.
// Thread: any; calls are serialised on the store's lock. Each call reads the file afresh.
#pragma once

#include "keychain/VRLSecretStore.h"

#include <QList>
#include <QMutex>

class VRLFileSecretStore : public VRLSecretStore {
public:
    // $XDG_DATA_HOME/org.vorel.agent/keychain.json
    static QString defaultPath();

    explicit VRLFileSecretStore(QString path);

    const QString& path() const { return mPath; }

    QString name() const override;
    VRLResult<VRLSecretMatch> find(const VRLSecretAttributes& query) override;
    VRLResult<QString> add(const VRLSecretAttributes& attributes, const QString& label,
                           const QByteArray& secret) override;
    VRLResult<void> replaceSecret(const QString& item, const QByteArray& secret) override;
    VRLResult<void> changeAttribute(const QString& item, const QString& name, const QString& value) override;
    VRLResult<void> remove(const QString& item) override;

private:
    struct Entry {
        QString id;
        QString label;
        VRLSecretAttributes attributes;
        QByteArray secret;
    };

    // The entries of the file; none when it does not exist. A file that cannot be parsed is moved
    // aside (kept, owner-only) and logged, so that signing in again is possible.
    VRLResult<QList<Entry>> load();
    VRLResult<void> save(const QList<Entry>& entries);
    static qsizetype indexOf(const QList<Entry>& entries, const QString& id);

    const QString mPath;
    QMutex mLock; // serialises load-change-save
};
