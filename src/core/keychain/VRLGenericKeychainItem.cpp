// VRLGenericKeychainItem.cpp
//
// Generic password items over the process's secret store. Thread: any.
#include "keychain/VRLGenericKeychainItem.h"

// The base class keeps the store, the store's item id, the username and the password. Only the
// service name is held here, guarded by the base class's mLock.
VRLGenericKeychainItem::VRLGenericKeychainItem(std::shared_ptr<VRLSecretStore> store, QString coreItem,
                                               QString username, QString password, QString serviceName)
    : VRLKeychainItem(std::move(store), std::move(coreItem), std::move(username), std::move(password)),
      mServiceName(std::move(serviceName)) {}

VRLSecretAttributes VRLGenericKeychainItem::attributesForService(const QString& service,
                                                                 const QString& username) {
    // Only kind, service and account are set. A find with these matches any stored item having the
    // same three, whatever other attributes it carries.
    return {{VRLSecretAttribute::kind, vrlSecretKindGeneric},
            {VRLSecretAttribute::service, service},
            {VRLSecretAttribute::account, username}};
}

std::unique_ptr<VRLGenericKeychainItem>
VRLGenericKeychainItem::genericKeychainItemForService(const QString& service, const QString& username) {
    // Null strings are refused, but empty ones pass, so an empty username searches for account "".
    if (service.isNull() || username.isNull()) return nullptr;
    std::shared_ptr<VRLSecretStore> store = VRLSecretStore::shared();
    VRLResult<VRLSecretMatch> found = store->find(attributesForService(service, username));
    // Any failed find, including NotFound, goes to reportError before null is returned.
    if (!found) {
        reportError("find", found.error());
        return nullptr;
    }
    // The password is decodeSecret applied to the stored bytes. The item keeps the store, so later
    // setters write through it.
    return std::unique_ptr<VRLGenericKeychainItem>(new VRLGenericKeychainItem(
        std::move(store), found->item, username, decodeSecret(found->secret), service));
}

std::unique_ptr<VRLGenericKeychainItem>
VRLGenericKeychainItem::addGenericKeychainItemForService(const QString& service, const QString& username,
                                                         const QString& password) {
    if (service.isNull() || username.isNull() || password.isNull()) return nullptr;
    std::shared_ptr<VRLSecretStore> store = VRLSecretStore::shared();
    // The label a desktop keyring shows for the item; the object's own label stays unset.
    VRLResult<QString> added =
        store->add(attributesForService(service, username), service, password.toUtf8());
    if (!added) {
        reportError("add", added.error());
        return nullptr;
    }
    // The password is kept as the caller gave it, not read back from the store.
    return std::unique_ptr<VRLGenericKeychainItem>(
        new VRLGenericKeychainItem(std::move(store), added.value(), username, password, service));
}

QString VRLGenericKeychainItem::serviceName() const {
    QMutexLocker locker(&mLock);
    return mServiceName;
}

void VRLGenericKeychainItem::setServiceName(const QString& serviceName) {
    QMutexLocker locker(&mLock);
    // When checkInKeychainForModify refuses, nothing changes. Otherwise the cached name is
    // assigned before writeAttribute is called.
    if (!checkInKeychainForModify()) return;
    mServiceName = serviceName;
    writeAttribute(VRLSecretAttribute::service, serviceName);
}
