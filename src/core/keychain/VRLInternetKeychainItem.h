// VRLInternetKeychainItem.h
//
// An internet password item, found by server, account, path, port and protocol. Part of the
// keychain layer for completeness; the agent itself keeps its secrets in generic items.
// Thread: any (see VRLKeychainItem).
#pragma once

#include "keychain/VRLKeychainItem.h"

#include <QtGlobal>

#include <memory>

// A four-character code such as the protocol 'ftp ', stored as its four characters.
using VRLFourCharCode = quint32;
constexpr VRLFourCharCode vrlFourCharCode(const char (&code)[5]) {
    return (VRLFourCharCode(quint8(code[0])) << 24) | (VRLFourCharCode(quint8(code[1])) << 16) |
           (VRLFourCharCode(quint8(code[2])) << 8) | VRLFourCharCode(quint8(code[3]));
}
QString vrlFourCharCodeString(VRLFourCharCode code);

inline constexpr VRLFourCharCode vrlProtocolFTP = vrlFourCharCode("ftp ");
inline constexpr VRLFourCharCode vrlProtocolFTPAccount = vrlFourCharCode("ftpa");
inline constexpr VRLFourCharCode vrlProtocolHTTP = vrlFourCharCode("http");
inline constexpr VRLFourCharCode vrlProtocolHTTPS = vrlFourCharCode("htps");
inline constexpr VRLFourCharCode vrlAuthenticationTypeDefault = vrlFourCharCode("dflt");

class VRLInternetKeychainItem : public VRLKeychainItem {
public:
    // Server and username are required (else null, without a store call). An absent or empty path
    // is searched as the empty path; the port is searched as 16 bits. A failed search for 'ftp ' is
    // repeated once as 'ftpa'; the item found reports the protocol passed here.
    static std::unique_ptr<VRLInternetKeychainItem>
    internetKeychainItemForServer(const QString& server, const QString& username, const QString& path,
                                  qint64 port, VRLFourCharCode protocol);
    // Server, username and password are required; an absent path becomes the empty path; the
    // authentication type is 'dflt'. Null when the store refuses (also when the item exists).
    static std::unique_ptr<VRLInternetKeychainItem>
    addInternetKeychainItemForServer(const QString& server, const QString& username, const QString& password,
                                     const QString& path, qint64 port, VRLFourCharCode protocol);

    QString server() const;
    QString path() const;
    qint64 port() const;
    VRLFourCharCode protocol() const;
    void setServer(const QString& server);
    void setPath(const QString& path);
    // Stored as a 32-bit value.
    void setPort(qint64 port);
    void setProtocol(VRLFourCharCode protocol);

private:
    VRLInternetKeychainItem(std::shared_ptr<VRLSecretStore> store, QString coreItem, QString username,
                            QString password, QString server, QString path, qint64 port,
                            VRLFourCharCode protocol);

    // Guarded by mLock.
    QString mServer;
    QString mPath;
    qint64 mPort = 0;
    VRLFourCharCode mProtocol = 0;
};
