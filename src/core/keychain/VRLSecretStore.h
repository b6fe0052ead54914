// VRLSecretStore.h
//
// The small store the keychain items sit on: password items described by text attributes, found,
// added, changed one attribute at a time and deleted, each call answering with a status code and a
// text fit for logging (never the secret). Two backends: the desktop's Secret Service (libsecret)
// and, where none answers, an owner-only file. The backend is chosen once per process.
// Thread: any; backends serialise their own calls.
#pragma once

#include "platform/VRLError.h"
#include "platform/VRLResult.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <memory>

// Attribute name -> value. Items match a query when they carry every queried attribute with the
// same value.
using VRLSecretAttributes = QMap<QString, QString>;

// The attribute names of the system's items (the schema "org.vorel.agent.Password").
namespace VRLSecretAttribute {
inline const QString kind = QStringLiteral("kind"); // "generic" or "internet"
inline const QString service = QStringLiteral("service");
inline const QString account = QStringLiteral("account");
inline const QString server = QStringLiteral("server");
inline const QString path = QStringLiteral("path");
inline const QString port = QStringLiteral("port");
inline const QString protocol = QStringLiteral("protocol");
inline const QString authenticationType = QStringLiteral("authtype");
// Not a searchable attribute: the item's display label. changeAttribute() accepts it.
inline const QString label = QStringLiteral("label");
} // namespace VRLSecretAttribute

inline const QString vrlSecretKindGeneric = QStringLiteral("generic");
inline const QString vrlSecretKindInternet = QStringLiteral("internet");

// Error codes of the domain "VRLSecretStoreErrorDomain".
enum class VRLSecretStatus : int {
    Success = 0,
    NotFound = 1,        // no item matches
    AlreadyExists = 2,   // an item with the same attributes exists
    InvalidArgument = 3, // unknown attribute, bad value
    Unavailable = 4,     // the store cannot be reached, is locked, or refused
    IOFailure = 5,       // the store's file could not be read or written
};

// An item found by a query: the store's identifier for it and its secret bytes.
struct VRLSecretMatch {
    QString item;
    QByteArray secret;
};

class VRLSecretStore {
public:
    virtual ~VRLSecretStore();

    // "Secret Service" or "file <path>": for log lines.
    virtual QString name() const = 0;

    // The first item matching every attribute of `query`, or NotFound.
    virtual VRLResult<VRLSecretMatch> find(const VRLSecretAttributes& query) = 0;
    // A new item and its identifier; AlreadyExists when an item carrying all these attributes exists.
    virtual VRLResult<QString> add(const VRLSecretAttributes& attributes, const QString& label,
                                   const QByteArray& secret) = 0;
    // Replaces the secret of an item; its attributes stay as they are.
    virtual VRLResult<void> replaceSecret(const QString& item, const QByteArray& secret) = 0;
    // Changes exactly one attribute (or the label) of an item; AlreadyExists when the change would
    // make it a twin of another item.
    virtual VRLResult<void> changeAttribute(const QString& item, const QString& name,
                                            const QString& value) = 0;
    // Deletes an item; NotFound when it is gone already.
    virtual VRLResult<void> remove(const QString& item) = 0;

    // The process's store, chosen on first use: the Secret Service when it answers (and has a
    // default collection), else the owner-only file, with one logged warning. The environment
    // variable VOREL_SECRET_STORE ("secret-service" or "file") forces the choice.
    static std::shared_ptr<VRLSecretStore> shared();
    // Replaces the process's store (tests); null returns to the choice above on next use.
    static void setShared(std::shared_ptr<VRLSecretStore> store);

    static const QString errorDomain; // "VRLSecretStoreErrorDomain"
    // The fixed text of a status code.
    static QString statusText(VRLSecretStatus status);
    // An error of the domain with the status's text, followed by `detail` when given.
    static VRLError error(VRLSecretStatus status, const QString& detail = QString());
    static VRLSecretStatus status(const VRLError& error);
};
