// VRLKeychainItem.h
//
// One password item of the user's keychain (the Secret Service, or the owner-only file where no
// Secret Service answers), mirrored in memory: every setter writes straight through to the store.
// The settings store keeps the user's password and the access token in two such items.
// Thread: any; each item serialises its getters and setters (and the store write inside a setter)
// on its own lock.
#pragma once

#include "keychain/VRLSecretStore.h"

#include <QMutex>
#include <QString>

#include <memory>
#include <optional>

class VRLKeychainItem {
public:
    virtual ~VRLKeychainItem();
    VRLKeychainItem(const VRLKeychainItem&) = delete;
    VRLKeychainItem& operator=(const VRLKeychainItem&) = delete;

    // Copies taken under the item's lock. A secret that is not valid UTF-8 reads as absent (null).
    QString username() const;
    QString password() const;
    // Never loaded from the store; only what was set on this object (null until then).
    QString label() const;

    // setPassword and setUsername write nothing when handed the very string the item holds: the
    // same QString data (what a getter of this item returned, or a copy of the string last set), not
    // merely an equal text. An equal but separately built string is written again. Absent (null)
    // writes an empty value. On an item no longer in the keychain (after removeFromKeychain) the
    // setters log an internal-consistency message and change nothing.
    void setPassword(const QString& password);
    void setUsername(const QString& username);
    void setLabel(const QString& label);

    // Deletes the item from the store. Only a successful deletion drops the reference (the held
    // values stay readable); a failed one leaves the object unchanged. True when deleted.
    bool removeFromKeychain();
    // Whether the object still refers to an item in the store.
    bool isInKeychain() const;

    // Whether failed store calls are logged ("Error (operation) - text"). Off initially.
    static bool logsErrors();
    static void setLogsErrors(bool logsErrors);

protected:
    VRLKeychainItem(std::shared_ptr<VRLSecretStore> store, QString coreItem, QString username,
                    QString password);

    // UTF-8 text of a stored secret; null when the bytes are not valid UTF-8.
    static QString decodeSecret(const QByteArray& secret);
    // Logs a failed store call when logsErrors() is on.
    static void reportError(const char* operation, const VRLError& error);

    // Writes one attribute of the item; the caller holds mLock and has stored the new value.
    void writeAttribute(const QString& name, const QString& value);
    // False (and the internal-consistency message logged) when the item is no longer in the store.
    bool checkInKeychainForModify() const;

    mutable QMutex mLock;
    const std::shared_ptr<VRLSecretStore> mStore;
    // Guarded by mLock.
    QString mUsername;
    QString mPassword;
    QString mLabel;
    std::optional<QString> mCoreKeychainItem; // the store's identifier; empty once removed
};
