// VRLGenericKeychainItem.h
//
// A generic password item, found by (service, account). The settings store keeps the user's
// password and the access token in two of them (service "Vorel").
// Thread: any (see VRLKeychainItem).
#pragma once

#include "keychain/VRLKeychainItem.h"

#include <memory>

class VRLGenericKeychainItem : public VRLKeychainItem {
public:
    // Null when service or username is absent (no store call is made) or when no item matches.
    static std::unique_ptr<VRLGenericKeychainItem> genericKeychainItemForService(const QString& service,
                                                                                 const QString& username);
    // Adds a new item; null when any argument is absent or the store refuses, including when an item
    // for (service, username) already exists.
    static std::unique_ptr<VRLGenericKeychainItem> addGenericKeychainItemForService(const QString& service,
                                                                                    const QString& username,
                                                                                    const QString& password);

    QString serviceName() const;
    void setServiceName(const QString& serviceName);

    // The store attributes that identify a generic item.
    static VRLSecretAttributes attributesForService(const QString& service, const QString& username);

private:
    VRLGenericKeychainItem(std::shared_ptr<VRLSecretStore> store, QString coreItem, QString username,
                           QString password, QString serviceName);

    QString mServiceName; // guarded by mLock
};
