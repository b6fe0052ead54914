// VRLLibsecretStore.h
//
// The secret store on the desktop's Secret Service (gnome-keyring, KWallet...) through libsecret's
// synchronous calls. Items carry the schema "org.vorel.agent.Password"; an item's identifier is
// its D-Bus object path, which stays valid while its attributes change. New items go to the
// default collection (the login keyring).
// Thread: any; calls are serialised on the store's lock (each runs its own GLib main context).
#pragma once

#include "keychain/VRLSecretStore.h"

#include <QMutex>

class VRLLibsecretStore : public VRLSecretStore {
public:
    VRLLibsecretStore();
    ~VRLLibsecretStore() override;

    // Succeeds when the Secret Service answers and has a default collection to keep items in.
    VRLResult<void> checkAvailable();

    QString name() const override;
    VRLResult<VRLSecretMatch> find(const VRLSecretAttributes& query) override;
    VRLResult<QString> add(const VRLSecretAttributes& attributes, const QString& label,
                           const QByteArray& secret) override;
    VRLResult<void> replaceSecret(const QString& item, const QByteArray& secret) override;
    VRLResult<void> changeAttribute(const QString& item, const QString& name, const QString& value) override;
    VRLResult<void> remove(const QString& item) override;

private:
    QMutex mLock;
};
