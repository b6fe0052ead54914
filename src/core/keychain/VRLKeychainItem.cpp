// VRLKeychainItem.cpp
//
// The shared part of keychain items: held values, the write-through setters, removal and the
// class-wide error-logging flag. Thread: any; every instance operation holds the item's lock.
#include "keychain/VRLKeychainItem.h"

#include "platform/VRLLog.h"

#include <QStringDecoder>

#include <atomic>

namespace {

std::atomic<bool> logsErrorsFlag{false};

const char* const modifyRemovedMessage =
    "Core keychain item is nil. You cannot modify a keychain item that is not in the keychain.";
const char* const removeRemovedMessage =
    "Core keychain item is nil. You cannot remove a keychain item that is not in the keychain already.";

// The item holds "the very same string" when both are absent, or both refer to the same shared
// character data (implicit sharing makes a copy of a QString point at the same data). Two empty
// strings are the same too: there is nothing to write differently.
bool isSameString(const QString& a, const QString& b) {
    if (a.isNull() || b.isNull()) return a.isNull() && b.isNull();
    if (a.isEmpty() || b.isEmpty()) return a.isEmpty() && b.isEmpty();
    return a.constData() == b.constData() && a.size() == b.size();
}

} // namespace

VRLKeychainItem::VRLKeychainItem(std::shared_ptr<VRLSecretStore> store, QString coreItem, QString username,
                                 QString password)
    : mStore(std::move(store)), mUsername(std::move(username)), mPassword(std::move(password)),
      mCoreKeychainItem(std::move(coreItem)) {}

VRLKeychainItem::~VRLKeychainItem() = default;

QString VRLKeychainItem::username() const {
    QMutexLocker locker(&mLock);
    return mUsername;
}

QString VRLKeychainItem::password() const {
    QMutexLocker locker(&mLock);
    return mPassword;
}

QString VRLKeychainItem::label() const {
    QMutexLocker locker(&mLock);
    return mLabel;
}

void VRLKeychainItem::setPassword(const QString& password) {
    QMutexLocker locker(&mLock);
    if (isSameString(password, mPassword)) return;
    if (!checkInKeychainForModify()) return;
    mPassword = password;
    const VRLResult<void> result = mStore->replaceSecret(*mCoreKeychainItem, password.toUtf8());
    if (!result) reportError("replaceSecret", result.error());
}

void VRLKeychainItem::setUsername(const QString& username) {
    QMutexLocker locker(&mLock);
    if (isSameString(username, mUsername)) return;
    if (!checkInKeychainForModify()) return;
    mUsername = username;
    writeAttribute(VRLSecretAttribute::account, username);
}

void VRLKeychainItem::setLabel(const QString& label) {
    QMutexLocker locker(&mLock);
    if (!checkInKeychainForModify()) return;
    mLabel = label;
    writeAttribute(VRLSecretAttribute::label, label);
}

bool VRLKeychainItem::removeFromKeychain() {
    QMutexLocker locker(&mLock);
    if (!mCoreKeychainItem) {
        VRLLog("%s", removeRemovedMessage);
        return false;
    }
    const VRLResult<void> result = mStore->remove(*mCoreKeychainItem);
    if (!result) {
        reportError("remove", result.error());
        return false;
    }
    mCoreKeychainItem.reset();
    return true;
}

bool VRLKeychainItem::isInKeychain() const {
    QMutexLocker locker(&mLock);
    return mCoreKeychainItem.has_value();
}

bool VRLKeychainItem::logsErrors() {
    return logsErrorsFlag.load();
}

void VRLKeychainItem::setLogsErrors(bool logsErrors) {
    logsErrorsFlag.store(logsErrors);
}

QString VRLKeychainItem::decodeSecret(const QByteArray& secret) {
    if (secret.isEmpty()) return QStringLiteral(""); // present but empty: what a freshly added item holds
    // Strict: a byte sequence that is not UTF-8 is no text at all, rather than text with
    // replacement characters that would then be written back as the password.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(secret);
    if (decoder.hasError()) return QString();
    return text;
}

void VRLKeychainItem::reportError(const char* operation, const VRLError& error) {
    if (logsErrors()) VRLLog("Error (%s) - %s", operation, error.description);
}

void VRLKeychainItem::writeAttribute(const QString& name, const QString& value) {
    const VRLResult<void> result = mStore->changeAttribute(*mCoreKeychainItem, name, value);
    if (!result) reportError("changeAttribute", result.error());
}

bool VRLKeychainItem::checkInKeychainForModify() const {
    if (mCoreKeychainItem) return true;
    VRLLog("%s", modifyRemovedMessage);
    return false;
}
