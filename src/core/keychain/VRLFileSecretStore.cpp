// VRLFileSecretStore.cpp
//
// The owner-only secret file: reading, atomic replacement, and the store operations on its entries.
// Thread: any; every operation holds the store's lock from reading the file to replacing it.
#include "keychain/VRLFileSecretStore.h"

#include "platform/VRLLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read and write for the owner, nothing for group or others (octal 600). Applied to an existing
// file whose group or other bits are set, and to each temporary file before it is written.
const mode_t ownerOnly = S_IRUSR | S_IWUSR;

// Turns an errno value into the C library's message text, decoded from the local 8-bit encoding.
QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Builds an IOFailure error whose detail names the operation, the path and the system message,
// e.g. "(read <path>: Input/output error)".
VRLError ioError(const char* what, const QString& path, int error) {
    return VRLSecretStore::error(
        VRLSecretStatus::IOFailure,
        QStringLiteral("(%1 %2: %3)").arg(QLatin1String(what), path, systemText(error)));
}

// Every queried attribute present with the same value.
bool matches(const VRLSecretAttributes& attributes, const VRLSecretAttributes& query) {
    // An empty query matches every entry, so find with no attributes returns the first entry in
    // file order. Extra attributes on the entry are ignored: a query of {service, account} matches
    // an entry that also has kind and server.
    for (auto it = query.cbegin(); it != query.cend(); ++it) {
        const auto found = attributes.constFind(it.key());
        // Values are compared as exact strings. An attribute missing from the entry never matches,
        // even when the queried value is empty.
        if (found == attributes.cend() || *found != it.value()) return false;
    }
    return true;
}

bool isKnownAttribute(const QString& name) {
    namespace A = VRLSecretAttribute;
    // Only these eight names may be stored as attributes. add and changeAttribute check names
    // against this list before taking the lock or reading the file. The label is not in the list
    // because it is kept apart from the attributes.
    for (const QString* known : {&A::kind, &A::service, &A::account, &A::server, &A::path, &A::port,
                                 &A::protocol, &A::authenticationType})
        if (name == *known) return true;
    return false;
}

bool writeAll(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    // write may store fewer bytes than asked, so the loop advances by what was written until
    // nothing is left. An interrupted call is retried. On any other failure it returns false and
    // errno still holds the cause for the caller.
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

} // namespace

// Joined to Qt's writable generic data location. The directory is created by save when it is
// missing, not here.
QString VRLFileSecretStore::defaultPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/org.vorel.agent/keychain.json");
}

VRLFileSecretStore::VRLFileSecretStore(QString path) : mPath(std::move(path)) {}

QString VRLFileSecretStore::name() const {
    return QStringLiteral("file ") + mPath;
}

VRLResult<QList<VRLFileSecretStore::Entry>> VRLFileSecretStore::load() {
    const QByteArray nativePath = QFile::encodeName(mPath);
    // O_NOFOLLOW refuses to open a symbolic link at the path. A missing file is not an error and
    // reads as no entries, which is how a first add starts.
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return QList<Entry>();
        return ioError("open", mPath, errno);
    }
    struct stat info {};
    // If fstat fails, the mode check is skipped and reading goes on. A failed fchmod is only
    // logged, and the load still proceeds.
    if (::fstat(fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        // Someone loosened the mode: secrets must never stay readable by others.
        if (::fchmod(fd, ownerOnly) == 0)
            VRLLog("Made %s readable by its owner alone (its mode was %o)", mPath,
                   unsigned(info.st_mode & 0777));
        else
            VRLLog("Could not make %s readable by its owner alone: %s", mPath, systemText(errno));
    }
    QByteArray bytes;
    // The file is read in 16 KiB chunks until read returns 0, and bytes grows with each chunk. An
    // interrupted read is simply retried. Any other read error closes the descriptor and fails the
    // whole load.
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return ioError("read", mPath, error);
        }
        if (got == 0) break;
        bytes.append(buffer, got);
    }
    ::close(fd);

    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // Any parse error, a top level that is not an object, or an "items" value that is absent or
    // not an array all count as unreadable.
    if (parseError.error != QJsonParseError::NoError || !document.isObject() ||
        !document.object().value(QLatin1String("items")).isArray()) {
        // The aside name carries the UTC time to the second. If the rename fails, the error is
        // returned instead of an empty list, so a following save cannot write over the unreadable
        // file.
        const QString aside = mPath + QStringLiteral(".unreadable-") +
                              QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        if (::rename(nativePath.constData(), QFile::encodeName(aside).constData()) != 0)
            return ioError("move aside the unreadable file", mPath, errno);
        VRLLog("The keychain file %s could not be read (%s); moved it to %s and started an empty one", mPath,
               parseError.errorString(), aside);
        // Returning no entries lets the calling operation go on, and its save writes a fresh file
        // at the original path.
        return QList<Entry>();
    }

    QList<Entry> entries;
    // An item that is not an object reads as an empty object. Missing fields read as empty
    // strings, and attribute values that are not strings become empty strings.
    for (const QJsonValue& value : document.object().value(QLatin1String("items")).toArray()) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.id = object.value(QLatin1String("id")).toString();
        entry.label = object.value(QLatin1String("label")).toString();
        const QJsonObject attributes = object.value(QLatin1String("attributes")).toObject();
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            entry.attributes.insert(it.key(), it.value().toString());
        // The secret is stored as base64 text of its bytes. Here it is decoded back to the raw
        // bytes that save encoded.
        entry.secret = QByteArray::fromBase64(object.value(QLatin1String("secret")).toString().toLatin1());
        // Items without an id are dropped, so indexOf can never reach them, and the next save
        // leaves them out of the file.
        if (!entry.id.isEmpty()) entries.append(entry);
    }
    return entries;
}

VRLResult<void> VRLFileSecretStore::save(const QList<Entry>& entries) {
    QJsonArray items;
    for (const Entry& entry : entries) {
        QJsonObject attributes;
        for (auto it = entry.attributes.cbegin(); it != entry.attributes.cend(); ++it)
            attributes.insert(it.key(), it.value());
        items.append(QJsonObject{{QStringLiteral("id"), entry.id},
                                 {QStringLiteral("label"), entry.label},
                                 {QStringLiteral("attributes"), attributes},
                                 {QStringLiteral("secret"), QString::fromLatin1(entry.secret.toBase64())}});
    }
    const QByteArray bytes =
        QJsonDocument(QJsonObject{{QStringLiteral("version"), 1}, {QStringLiteral("items"), items}}).toJson();

    // Missing parent directories are created here. Only the innermost one, the directory of the
    // file, is then set to owner-only.
    const QString directory = QFileInfo(mPath).absolutePath();
    if (!QFileInfo::exists(directory)) {
        if (!QDir().mkpath(directory)) return ioError("create the directory", directory, errno);
        QFile::setPermissions(directory,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // mkstemp creates the file with mode 0600 whatever the umask.
    QByteArray temporary = QFile::encodeName(mPath) + ".XXXXXX";
    // mkstemp replaces the six X characters in place, which is why temporary is a mutable copy.
    // The temporary sits in the same directory as the target, so the rename below stays within one
    // filesystem.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return ioError("create a temporary file beside", mPath, errno);
    ::fchmod(fd, ownerOnly);
    // errno is captured at once because close may overwrite it. If writing or fsync failed, that
    // errno is reported; otherwise close's is.
    const bool written = writeAll(fd, bytes) && ::fsync(fd) == 0;
    const int writeError = errno;
    // On any failure the temporary is unlinked and the existing file is left as it was.
    if (::close(fd) != 0 || !written) {
        const int error = written ? errno : writeError;
        ::unlink(temporary.constData());
        return ioError("write", mPath, error);
    }
    // rename replaces the target in one step, so a reader opening the path sees either the old
    // file or the new one.
    if (::rename(temporary.constData(), QFile::encodeName(mPath).constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return ioError("replace", mPath, error);
    }
    // The rename itself must reach the disk before the change counts as made.
    const int directoryFd =
        ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A failure to open or sync the directory is ignored, and the save still reports success.
    if (directoryFd >= 0) {
        ::fsync(directoryFd);
        ::close(directoryFd);
    }
    return {};
}

// Linear search by id; returns -1 when no entry has that id.
qsizetype VRLFileSecretStore::indexOf(const QList<Entry>& entries, const QString& id) {
    for (qsizetype i = 0; i < entries.size(); ++i)
        if (entries[i].id == id) return i;
    return -1;
}

VRLResult<VRLSecretMatch> VRLFileSecretStore::find(const VRLSecretAttributes& query) {
    // The lock is held from load through the final return. Other calls on this same store object
    // therefore cannot interleave their own load-change-save between these steps.
    QMutexLocker locker(&mLock);
    VRLResult<QList<Entry>> entries = load();
    if (!entries) return entries.error();
    for (const Entry& entry : entries.value())
        if (matches(entry.attributes, query)) return VRLSecretMatch{entry.id, entry.secret};
    return error(VRLSecretStatus::NotFound);
}

VRLResult<QString> VRLFileSecretStore::add(const VRLSecretAttributes& attributes, const QString& label,
                                           const QByteArray& secret) {
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        if (!isKnownAttribute(it.key()))
            return error(VRLSecretStatus::InvalidArgument, QStringLiteral("(attribute %1)").arg(it.key()));
    QMutexLocker locker(&mLock);
    VRLResult<QList<Entry>> entries = load();
    if (!entries) return entries.error();
    // The new attributes serve as the query here. Any existing entry carrying all of them, even
    // with more, is a duplicate: adding {kind, service, account} fails when an entry has those
    // three plus server.
    for (const Entry& entry : entries.value())
        if (matches(entry.attributes, attributes)) return error(VRLSecretStatus::AlreadyExists);
    // The id is a fresh UUID written without braces.
    Entry entry{QUuid::createUuid().toString(QUuid::WithoutBraces), label, attributes, secret};
    entries.value().append(entry);
    // If the save fails, the error is returned instead of the id, and the file is left unchanged.
    const VRLResult<void> saved = save(entries.value());
    if (!saved) return saved.error();
    return entry.id;
}

VRLResult<void> VRLFileSecretStore::replaceSecret(const QString& item, const QByteArray& secret) {
    QMutexLocker locker(&mLock);
    VRLResult<QList<Entry>> entries = load();
    if (!entries) return entries.error();
    const qsizetype index = indexOf(entries.value(), item);
    if (index < 0) return error(VRLSecretStatus::NotFound);
    entries.value()[index].secret = secret;
    return save(entries.value());
}

VRLResult<void> VRLFileSecretStore::changeAttribute(const QString& item, const QString& name,
                                                    const QString& value) {
    // label is accepted here although isKnownAttribute does not list it. It changes the entry's
    // label field, not its attributes.
    const bool isLabel = name == VRLSecretAttribute::label;
    if (!isLabel && !isKnownAttribute(name))
        return error(VRLSecretStatus::InvalidArgument, QStringLiteral("(attribute %1)").arg(name));
    QMutexLocker locker(&mLock);
    VRLResult<QList<Entry>> entries = load();
    if (!entries) return entries.error();
    const qsizetype index = indexOf(entries.value(), item);
    if (index < 0) return error(VRLSecretStatus::NotFound);
    Entry& entry = entries.value()[index];
    if (isLabel) {
        entry.label = value;
    } else {
        VRLSecretAttributes changed = entry.attributes;
        // A null value is stored as an empty string. The attribute therefore stays present and
        // matches queries for "", rather than being dropped.
        changed.insert(name, value.isNull() ? QStringLiteral("") : value);
        // The changed set is checked against every other entry by the same rule as add. This
        // refuses a change after which another item would carry every attribute of this one.
        for (const Entry& other : entries.value())
            if (other.id != item && matches(other.attributes, changed))
                return error(VRLSecretStatus::AlreadyExists);
        entry.attributes = changed;
    }
    return save(entries.value());
}

VRLResult<void> VRLFileSecretStore::remove(const QString& item) {
    QMutexLocker locker(&mLock);
    VRLResult<QList<Entry>> entries = load();
    if (!entries) return entries.error();
    const qsizetype index = indexOf(entries.value(), item);
    if (index < 0) return error(VRLSecretStatus::NotFound);
    // The entry is removed from the list and the whole file is rewritten without it.
    entries.value().removeAt(index);
    return save(entries.value());
}
