// VRLInternetKeychainItem.cpp
//
// Internet password items over the process's secret store. Thread: any.
#include "keychain/VRLInternetKeychainItem.h"

// Unpacks the four bytes from most to least significant, each as one Latin-1 character; e.g.
// 0x41424344 becomes "ABCD".
QString vrlFourCharCodeString(VRLFourCharCode code) {
    const char text[4] = {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
    return QString::fromLatin1(text, 4);
}

namespace {

// The port as the store keeps it (32 bits) and as a search gives it (16 bits).
QString storedPort(qint64 port) {
    // Casting to qint32 keeps the low 32 bits as a signed number, e.g. 4294967295 gives "-1".
    // Ports from 0 to 65535 give the same text here and in searchedPort.
    return QString::number(qint32(port));
}
QString searchedPort(qint64 port) {
    // Casting to quint16 keeps the low 16 bits, e.g. 70000 gives "4464" (70000 − 65536) and -1
    // gives "65535".
    return QString::number(quint16(port));
}

// A null and an empty path both become an empty string. The path attribute is therefore always
// present, since a query attribute missing from an item never matches.
QString pathOrEmpty(const QString& path) {
    return path.isEmpty() ? QStringLiteral("") : path;
}

VRLSecretAttributes searchAttributes(const QString& server, const QString& username, const QString& path,
                                     qint64 port, VRLFourCharCode protocol) {
    // The authentication type is left open: any item of the server matches.
    return {{VRLSecretAttribute::kind, vrlSecretKindInternet},
            {VRLSecretAttribute::server, server},
            {VRLSecretAttribute::account, username},
            {VRLSecretAttribute::path, pathOrEmpty(path)},
            {VRLSecretAttribute::port, searchedPort(port)},
            {VRLSecretAttribute::protocol, vrlFourCharCodeString(protocol)}};
}

} // namespace

// Holds the server, path, port and protocol the item was found or added with; the setters update
// them under mLock.
VRLInternetKeychainItem::VRLInternetKeychainItem(std::shared_ptr<VRLSecretStore> store, QString coreItem,
                                                 QString username, QString password, QString server,
                                                 QString path, qint64 port, VRLFourCharCode protocol)
    : VRLKeychainItem(std::move(store), std::move(coreItem), std::move(username), std::move(password)),
      mServer(std::move(server)), mPath(std::move(path)), mPort(port), mProtocol(protocol) {}

std::unique_ptr<VRLInternetKeychainItem>
VRLInternetKeychainItem::internetKeychainItemForServer(const QString& server, const QString& username,
                                                       const QString& path, qint64 port,
                                                       VRLFourCharCode protocol) {
    // Only server and username are required; a null path is searched as an empty one.
    if (server.isNull() || username.isNull()) return nullptr;
    std::shared_ptr<VRLSecretStore> store = VRLSecretStore::shared();
    VRLResult<VRLSecretMatch> found = store->find(searchAttributes(server, username, path, port, protocol));
    // FTP passwords may have been saved under the FTP-account protocol.
    if (!found && protocol == vrlProtocolFTP)
        found = store->find(searchAttributes(server, username, path, port, vrlProtocolFTPAccount));
    // When the FTP-account retry also fails, its error replaces the first one and is the one
    // reported.
    if (!found) {
        reportError("find", found.error());
        return nullptr;
    }
    // The item records the protocol that was asked for, even when the match came from the
    // FTP-account retry.
    return std::unique_ptr<VRLInternetKeychainItem>(
        new VRLInternetKeychainItem(std::move(store), found->item, username, decodeSecret(found->secret),
                                    server, pathOrEmpty(path), port, protocol));
}

std::unique_ptr<VRLInternetKeychainItem>
VRLInternetKeychainItem::addInternetKeychainItemForServer(const QString& server, const QString& username,
                                                          const QString& password, const QString& path,
                                                          qint64 port, VRLFourCharCode protocol) {
    if (server.isNull() || username.isNull() || password.isNull()) return nullptr;
    std::shared_ptr<VRLSecretStore> store = VRLSecretStore::shared();
    // Unlike searchAttributes, this includes an authentication type and writes the port in stored
    // form. A later search, which leaves the type out, can still match all of the other six.
    const VRLSecretAttributes attributes{
        {VRLSecretAttribute::kind, vrlSecretKindInternet},
        {VRLSecretAttribute::server, server},
        {VRLSecretAttribute::account, username},
        {VRLSecretAttribute::path, pathOrEmpty(path)},
        {VRLSecretAttribute::port, storedPort(port)},
        {VRLSecretAttribute::protocol, vrlFourCharCodeString(protocol)},
        {VRLSecretAttribute::authenticationType, vrlFourCharCodeString(vrlAuthenticationTypeDefault)}};
    // The server also serves as the item's label in the store.
    VRLResult<QString> added = store->add(attributes, server, password.toUtf8());
    if (!added) {
        reportError("add", added.error());
        return nullptr;
    }
    return std::unique_ptr<VRLInternetKeychainItem>(new VRLInternetKeychainItem(
        std::move(store), added.value(), username, password, server, pathOrEmpty(path), port, protocol));
}

QString VRLInternetKeychainItem::server() const {
    QMutexLocker locker(&mLock);
    return mServer;
}

QString VRLInternetKeychainItem::path() const {
    QMutexLocker locker(&mLock);
    return mPath;
}

qint64 VRLInternetKeychainItem::port() const {
    QMutexLocker locker(&mLock);
    return mPort;
}

VRLFourCharCode VRLInternetKeychainItem::protocol() const {
    QMutexLocker locker(&mLock);
    return mProtocol;
}

// Each setter refuses silently when checkInKeychainForModify fails. Otherwise it assigns the
// cached field first and then writes the attribute.
void VRLInternetKeychainItem::setServer(const QString& server) {
    QMutexLocker locker(&mLock);
    if (!checkInKeychainForModify()) return;
    mServer = server;
    writeAttribute(VRLSecretAttribute::server, server);
}

void VRLInternetKeychainItem::setPath(const QString& path) {
    QMutexLocker locker(&mLock);
    if (!checkInKeychainForModify()) return;
    mPath = path;
    // Unlike the factories, this passes the path without pathOrEmpty.
    writeAttribute(VRLSecretAttribute::path, path);
}

void VRLInternetKeychainItem::setPort(qint64 port) {
    QMutexLocker locker(&mLock);
    if (!checkInKeychainForModify()) return;
    mPort = port;
    // The port is written in stored form, the same as addInternetKeychainItemForServer writes it.
    writeAttribute(VRLSecretAttribute::port, storedPort(port));
}

void VRLInternetKeychainItem::setProtocol(VRLFourCharCode protocol) {
    QMutexLocker locker(&mLock);
    if (!checkInKeychainForModify()) return;
    mProtocol = protocol;
    // The protocol is written as its four-character text, as the factories use it.
    writeAttribute(VRLSecretAttribute::protocol, vrlFourCharCodeString(protocol));
}
