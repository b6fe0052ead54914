// VRLLibsecretStore.cpp
//
// The Secret Service backend: attribute tables, the schema, and the libsecret calls, with GLib
// errors turned into store statuses. Thread: any; each call holds the store's lock.

// libsecret (through GIO) declares struct members named "signals", which Qt defines as a macro:
// the GLib headers come first. Reaching an item by its object path is marked "subject to change"
// by libsecret, though unchanged since 0.7; Debian 12 ships it.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include "keychain/VRLLibsecretStore.h"

#include <memory>

namespace {

// Built once, on first call, by a thread-safe static initialiser. It declares seven string
// attributes plus "port" as an integer, under the same names as VRLSecretAttribute apart from
// "label". Searches, creations and attribute changes all pass this schema, so they only ever see
// items carrying its name.
const SecretSchema* vorelSchema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.vorel.agent.Password";
        s.flags = SECRET_SCHEMA_NONE;
        const char* strings[] = {"kind", "service", "account", "server", "path", "protocol", "authtype"};
        int i = 0;
        for (const char* name : strings)
            s.attributes[i++] = {name, SECRET_SCHEMA_ATTRIBUTE_STRING};
        // Only the port is declared an integer; attributeTable still hands its value over as text,
        // like every other attribute.
        s.attributes[i++] = {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER};
        // An entry with a null name ends the attribute list; libsecret stops reading there.
        s.attributes[i] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// Deleters for the unique_ptr aliases below, so each GLib or libsecret object handed to this code
// is released on every return path, early error returns included.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
struct GHashTableUnref {
    void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
// Frees a list and drops the reference each element holds, as needed for the item list returned by
// secret_service_search_sync.
struct GListFreeObjects {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};
// Frees the null-terminated path arrays filled in by secret_service_search_for_dbus_paths_sync.
struct GStrvFree {
    void operator()(gchar** v) const { g_strfreev(v); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, GObjectUnref>;
using CollectionPtr = std::unique_ptr<SecretCollection, GObjectUnref>;
using TablePtr = std::unique_ptr<GHashTable, GHashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ListPtr = std::unique_ptr<GList, GListFreeObjects>;
using StrvPtr = std::unique_ptr<gchar*, GStrvFree>;

// Takes over a GError filled in by a libsecret call.
struct ErrorOut {
    // Converts to GError** so it can be passed straight as a libsecret error out-parameter.
    // storeError only reads the error; the destructor frees whatever was not taken.
    GError* error = nullptr;
    operator GError**() { return &error; }
    ErrorPtr take() { return ErrorPtr(std::exchange(error, nullptr)); }
    ~ErrorOut() {
        if (error) g_error_free(error);
    }
};

// Maps a GError to a store status. libsecret's "no such object" and a D-Bus unknown object or
// method both become NotFound; "already exists" becomes AlreadyExists; GIO's invalid argument
// becomes InvalidArgument; anything else becomes `fallback`. Example: a
// SECRET_ERROR_ALREADY_EXISTS error with message m gives "The specified item already exists in the
// keychain. (m)". A null error, when a call failed without filling one in, gives the fallback's
// text alone.
VRLError storeError(const GError* error, VRLSecretStatus fallback = VRLSecretStatus::Unavailable) {
    if (!error) return VRLSecretStore::error(fallback);
    VRLSecretStatus status = fallback;
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_NO_SUCH_OBJECT)
            status = VRLSecretStatus::NotFound;
        else if (error->code == SECRET_ERROR_ALREADY_EXISTS)
            status = VRLSecretStatus::AlreadyExists;
    } else if (error->domain == G_DBUS_ERROR &&
               (error->code == G_DBUS_ERROR_UNKNOWN_OBJECT || error->code == G_DBUS_ERROR_UNKNOWN_METHOD)) {
        status = VRLSecretStatus::NotFound;
    } else if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_INVALID_ARGUMENT) {
        status = VRLSecretStatus::InvalidArgument;
    }
    return VRLSecretStore::error(status, QStringLiteral("(%1)").arg(QString::fromUtf8(error->message)));
}

// Keys and values are copied with g_strdup and freed by the table through g_free, so the table
// owns them. A null QString converts to an empty byte array whose constData is "", so it is stored
// as the empty string.
TablePtr attributeTable(const VRLSecretAttributes& attributes) {
    TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        g_hash_table_insert(table.get(), g_strdup(it.key().toUtf8().constData()),
                            g_strdup(it.value().toUtf8().constData()));
    return table;
}

// The length is passed explicitly, so the secret's bytes are taken as given rather than read up to
// a zero byte.
ValuePtr secretValue(const QByteArray& secret) {
    return ValuePtr(secret_value_new(secret.constData(), secret.size(), "text/plain"));
}

// Called at the start of every store operation while the store's lock is held.
// SECRET_SERVICE_OPEN_SESSION sets up the session needed to move secrets. A failure without a
// GError reports Unavailable.
VRLResult<ServicePtr> connectService() {
    ErrorOut error;
    // libsecret keeps one connection per process and hands out references to it.
    ServicePtr service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error));
    if (!service) return storeError(error.error);
    return service;
}

// NotFound is the fallback here: a path that no longer leads to an item reports NotFound, as
// remove() and the setters of keychain items expect.
VRLResult<ItemPtr> itemAt(SecretService* service, const QString& path) {
    ErrorOut error;
    ItemPtr item(secret_item_new_for_dbus_path_sync(service, path.toUtf8().constData(), SECRET_ITEM_NONE,
                                                    nullptr, error));
    if (!item) return storeError(error.error, VRLSecretStatus::NotFound);
    return item;
}

// Object paths of the items (locked or not) carrying all of `attributes`.
VRLResult<QStringList> pathsMatching(SecretService* service, const VRLSecretAttributes& attributes) {
    // Any item carrying all of these attributes matches, even if it carries more. Unlocked paths
    // come before locked ones.
    TablePtr table = attributeTable(attributes);
    gchar** unlocked = nullptr;
    gchar** locked = nullptr;
    ErrorOut error;
    if (!secret_service_search_for_dbus_paths_sync(service, vorelSchema(), table.get(), nullptr, &unlocked,
                                                   &locked, error))
        return storeError(error.error);
    // The arrays stay owned until the function returns, after their paths have been copied into
    // QStrings. Either array may be null, which the loop's `p &&` test allows.
    StrvPtr keepUnlocked(unlocked), keepLocked(locked);
    QStringList paths;
    for (gchar** list : {unlocked, locked})
        for (gchar** p = list; p && *p; ++p)
            paths.append(QString::fromUtf8(*p));
    return paths;
}

// The collection new items go to. A Secret Service started without one (a bare session bus)
// answers, yet every store call would fail: that counts as unavailable.
VRLResult<CollectionPtr> defaultCollection(SecretService* service) {
    // Without a collection and without a GError, the explicit "no default keyring" text is
    // returned instead of storeError's bare fallback.
    ErrorOut error;
    CollectionPtr collection(secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                              SECRET_COLLECTION_NONE, nullptr, error));
    if (collection) return collection;
    return error.error ? storeError(error.error)
                       : VRLSecretStore::error(VRLSecretStatus::Unavailable,
                                               QStringLiteral("(the Secret Service has no default keyring)"));
}

} // namespace

VRLLibsecretStore::VRLLibsecretStore() = default;
VRLLibsecretStore::~VRLLibsecretStore() = default;

QString VRLLibsecretStore::name() const {
    return QStringLiteral("Secret Service");
}

// Used by chooseStore to decide between backends. It only connects and looks up the default
// collection, and creates nothing; both references are dropped on return.
VRLResult<void> VRLLibsecretStore::checkAvailable() {
    QMutexLocker locker(&mLock);
    VRLResult<ServicePtr> service = connectService();
    if (!service) return service.error();
    VRLResult<CollectionPtr> collection = defaultCollection(service.value().get());
    if (!collection) return collection.error();
    return {};
}

// Without SECRET_SEARCH_ALL, libsecret returns at most the first matching item. LOAD_SECRETS
// fetches its secret in the same call, and UNLOCK tries to unlock it first.
VRLResult<VRLSecretMatch> VRLLibsecretStore::find(const VRLSecretAttributes& query) {
    QMutexLocker locker(&mLock);
    VRLResult<ServicePtr> service = connectService();
    if (!service) return service.error();
    TablePtr table = attributeTable(query);
    ErrorOut error;
    // Unlocking may ask the user for the keyring password, as any desktop application would.
    ListPtr items(secret_service_search_sync(
        service.value().get(), vorelSchema(), table.get(),
        SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, error));
    // The error is checked first: a null list with no error simply means nothing matched, giving
    // NotFound.
    if (error.error) return storeError(error.error);
    if (!items) return VRLSecretStore::error(VRLSecretStatus::NotFound);
    SecretItem* item = static_cast<SecretItem*>(items.get()->data);
    // No secret means the item stayed locked, for example when the unlock prompt was dismissed;
    // this is reported as Unavailable rather than NotFound.
    ValuePtr value(secret_item_get_secret(item));
    if (!value)
        return VRLSecretStore::error(VRLSecretStatus::Unavailable, QStringLiteral("(the item is locked)"));
    // The QByteArray copies the bytes before `value` and the item list are released on return. The
    // identifier is the item's D-Bus object path, which replaceSecret, changeAttribute and remove
    // accept.
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return VRLSecretMatch{QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))),
                          QByteArray(bytes, qsizetype(length))};
}

VRLResult<QString> VRLLibsecretStore::add(const VRLSecretAttributes& attributes, const QString& label,
                                          const QByteArray& secret) {
    QMutexLocker locker(&mLock);
    VRLResult<ServicePtr> service = connectService();
    if (!service) return service.error();
    // The Secret Service would silently replace a twin; adding must refuse instead.
    VRLResult<QStringList> existing = pathsMatching(service.value().get(), attributes);
    if (!existing) return existing.error();
    if (!existing->isEmpty()) return VRLSecretStore::error(VRLSecretStatus::AlreadyExists);

    VRLResult<CollectionPtr> found = defaultCollection(service.value().get());
    if (!found) return found.error();
    CollectionPtr collection = std::move(found).value();
    ErrorOut error;
    // A locked default collection is unlocked before creation, which may prompt the user; a failed
    // unlock returns its error.
    if (secret_collection_get_locked(collection.get())) {
        // A one-element list built on the stack just for this call; it is neither allocated nor
        // freed through GLib.
        GList objects{collection.get(), nullptr, nullptr};
        secret_service_unlock_sync(service.value().get(), &objects, nullptr, nullptr, error);
        if (error.error) return storeError(error.error);
    }
    TablePtr table = attributeTable(attributes);
    ValuePtr value = secretValue(secret);
    // SECRET_ITEM_CREATE_NONE, not REPLACE: together with the twin check above, creation never
    // overwrites an existing item.
    ItemPtr item(secret_item_create_sync(collection.get(), vorelSchema(), table.get(),
                                         label.toUtf8().constData(), value.get(), SECRET_ITEM_CREATE_NONE,
                                         nullptr, error));
    if (!item) return storeError(error.error);
    return QString::fromUtf8(g_dbus_proxy_get_object_path(G_DBUS_PROXY(item.get())));
}

// Reaches the item by its object path and replaces only its secret; the attributes and label are
// left as they are.
VRLResult<void> VRLLibsecretStore::replaceSecret(const QString& path, const QByteArray& secret) {
    QMutexLocker locker(&mLock);
    VRLResult<ServicePtr> service = connectService();
    if (!service) return service.error();
    VRLResult<ItemPtr> item = itemAt(service.value().get(), path);
    if (!item) return item.error();
    ValuePtr value = secretValue(secret);
    ErrorOut error;
    if (!secret_item_set_secret_sync(item.value().get(), value.get(), nullptr, error))
        return storeError(error.error);
    return {};
}

VRLResult<void> VRLLibsecretStore::changeAttribute(const QString& path, const QString& name,
                                                   const QString& value) {
    QMutexLocker locker(&mLock);
    VRLResult<ServicePtr> service = connectService();
    if (!service) return service.error();
    VRLResult<ItemPtr> item = itemAt(service.value().get(), path);
    if (!item) return item.error();
    ErrorOut error;
    // The label is not a schema attribute, so it goes through its own call and skips the twin
    // check.
    if (name == VRLSecretAttribute::label) {
        if (!secret_item_set_label_sync(item.value().get(), value.toUtf8().constData(), nullptr, error))
            return storeError(error.error);
        return {};
    }
    // secret_item_get_attributes returns a new reference, released by TablePtr. The full current
    // set is copied because secret_item_set_attributes_sync replaces every attribute, and only
    // `name` may change.
    TablePtr current(secret_item_get_attributes(item.value().get()));
    if (!current) return VRLSecretStore::error(VRLSecretStatus::NotFound);
    VRLSecretAttributes changed;
    GHashTableIter iterator;
    gpointer key = nullptr, text = nullptr;
    g_hash_table_iter_init(&iterator, current.get());
    while (g_hash_table_iter_next(&iterator, &key, &text)) {
        const QString attribute = QString::fromUtf8(static_cast<const char*>(key));
        if (attribute != QLatin1String("xdg:schema")) // libsecret adds it back from the schema
            changed.insert(attribute, QString::fromUtf8(static_cast<const char*>(text)));
    }
    // A null value is stored as the empty string, as attributeTable would store it anyway.
    changed.insert(name, value.isNull() ? QStringLiteral("") : value);
    // Example: items A and B share kind and service, with accounts "a" and "b". Changing A's
    // account to "b" finds B's path, so AlreadyExists is returned and A keeps "a". A match on the
    // item's own path is ignored.
    VRLResult<QStringList> twins = pathsMatching(service.value().get(), changed);
    if (!twins) return twins.error();
    for (const QString& twin : twins.value())
        if (twin != path) return VRLSecretStore::error(VRLSecretStatus::AlreadyExists);
    TablePtr table = attributeTable(changed);
    if (!secret_item_set_attributes_sync(item.value().get(), vorelSchema(), table.get(), nullptr, error))
        return storeError(error.error);
    return {};
}

// An unknown path reports NotFound from itemAt, before any delete is attempted.
VRLResult<void> VRLLibsecretStore::remove(const QString& path) {
    QMutexLocker locker(&mLock);
    VRLResult<ServicePtr> service = connectService();
    if (!service) return service.error();
    VRLResult<ItemPtr> item = itemAt(service.value().get(), path);
    if (!item) return item.error();
    ErrorOut error;
    if (!secret_item_delete_sync(item.value().get(), nullptr, error)) return storeError(error.error);
    return {};
}
