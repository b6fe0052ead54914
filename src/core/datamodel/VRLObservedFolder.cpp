// VRLObservedFolder.cpp
//
// Descriptor walks below the observed folder's root and the *at() calls that act on what they find;
// the desktop trash (freedesktop layout: files/ and info/*.trashinfo) reached the same way.
// Thread: any.
#include "datamodel/VRLObservedFolder.h"

#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every folder on a walk is opened with these flags: O_DIRECTORY and O_NOFOLLOW make the open fail
// with ENOTDIR or ELOOP when the name is a file or a symbolic link, and openFolderIn turns either
// into a conflict.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns one descriptor.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : m_fd(fd) {}
    Descriptor(Descriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            m_fd = std::exchange(other.m_fd, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
};

// The message reads as strerror's text with the path in parentheses. The errno value stays the
// error code, which is why callers such as inspect can test it for ENOENT.
VRLError systemError(int code, const QString& path) {
    return VRLError(QString::fromLatin1(VRLObservedFolder::kErrorDomain), code,
                    QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(code)), path));
}

// The offending path goes into userInfo under "path" as well as into the text. logged() reads it
// from there, so a conflict is logged for the component that failed, not for the deeper path that
// was asked for.
VRLError conflictError(const QString& path) {
    return VRLError(
        QString::fromLatin1(VRLObservedFolder::kErrorDomain), VRLObservedFolder::kConflict,
        QStringLiteral("'%1' is a symbolic link or not a folder where a folder is expected").arg(path),
        {{QStringLiteral("path"), path}});
}

QByteArray encoded(const QString& name) {
    return QFile::encodeName(name);
}

// The folder's descriptor and the name of the item in it that a path names.
struct Parent {
    Descriptor folder;
    QString name;
};

// The components of `path` below `root`; empty with `outside` set when it is not below it.
std::optional<QStringList> componentsBelow(const QString& root, const QString& path) {
    const QString base = QDir::cleanPath(root);
    const QString prefix = base == QLatin1String("/") ? base : base + QLatin1Char('/');
    if (root.isEmpty() || !path.startsWith(prefix) || path.size() <= prefix.size()) return std::nullopt;
    const QStringList parts = path.mid(prefix.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    for (const QString& part : parts)
        if (part == QLatin1String(".") || part == QLatin1String("..")) return std::nullopt;
    return parts;
}

// Opens the folder named `name` in `at`, making it first when asked. A link or a non-folder there
// is a conflict (never followed); `made` tells whether the folder was made here.
VRLResult<Descriptor> openFolderIn(int at, const QString& name, bool make, const QString& pathForLog) {
    const QByteArray bytes = encoded(name);
    // There are at most two opens. A missing folder is made and the loop comes round to open it
    // again. If the second open also finds nothing, the loop ends with ENOENT.
    for (int attempt = 0; attempt < 2; ++attempt) {
        Descriptor next(::openat(at, bytes.constData(), kFolderFlags));
        if (next.valid()) return next;
        const int error = errno;
        if (error == ELOOP || error == ENOTDIR) return conflictError(pathForLog);
        if (error != ENOENT || !make) return systemError(error, pathForLog);
        // EEXIST is accepted because the name may have been made by someone else between the
        // failed open and mkdirat. The next open still rejects it if it is a link or a file.
        if (::mkdirat(at, bytes.constData(), 0755) != 0 && errno != EEXIST)
            return systemError(errno, pathForLog);
        // Made (or made by someone else meanwhile): opened again with the same checks.
    }
    return systemError(ENOENT, pathForLog);
}

VRLResult<Descriptor> openRoot(const QString& root) {
    Descriptor fd(::open(encoded(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return systemError(errno, root);
    return fd;
}

// Walks to the folder that holds the item `path` names.
VRLResult<Parent> openParent(const QString& root, const QString& path, bool makeParents) {
    const std::optional<QStringList> parts = componentsBelow(root, path);
    if (!parts)
        return VRLError(QString::fromLatin1(VRLObservedFolder::kErrorDomain), VRLObservedFolder::kOutside,
                        QStringLiteral("'%1' is not below the observed folder").arg(path));
    VRLResult<Descriptor> folder = openRoot(root);
    if (!folder) return folder.error();
    Descriptor current = std::move(folder).value();
    // `walked` exists only for messages: the path down to the folder being opened.
    QString walked = QDir::cleanPath(root);
    for (qsizetype i = 0; i + 1 < parts->size(); ++i) {
        walked += QLatin1Char('/') + parts->at(i);
        VRLResult<Descriptor> next = openFolderIn(current.get(), parts->at(i), makeParents, walked);
        if (!next) return next.error();
        current = std::move(next).value();
    }
    return Parent{std::move(current), parts->last()};
}

// Only conflicts are logged, each path once per process. Every other error passes back unlogged
// for the caller to report, and the result is returned unchanged either way.
VRLResult<void> logged(VRLResult<void> result, const QString& path) {
    if (!result && VRLObservedFolder::isConflict(result.error()))
        VRLObservedFolder::logConflictOnce(
            result.error().userInfo.value(QStringLiteral("path"), path).toString(),
            result.error().description);
    return result;
}

// Copies everything from `input` to the new file `name` in `folder`.
VRLResult<void> copyInto(int input, int folder, const QString& name, const QString& pathForLog) {
    const QByteArray bytes = encoded(name);
    ::unlinkat(folder, bytes.constData(), 0); // a leftover of an earlier attempt (a link goes itself)
    Descriptor output(
        ::openat(folder, bytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!output.valid()) return systemError(errno, pathForLog);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(input, buffer, sizeof buffer);
        // A read or write interrupted by a signal is retried. write may accept only part of the
        // buffer, so the inner loop continues from `done` until all `got` bytes are out.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::unlinkat(folder, bytes.constData(), 0);
            return systemError(error, pathForLog);
        }
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(output.get(), buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) {
                const int error = errno;
                ::unlinkat(folder, bytes.constData(), 0);
                return systemError(error, pathForLog);
            }
            done += put;
        }
    }
    // fsync comes before close so the copy is on disk before writeBeside renames it over the
    // destination. On any failure the partial copy is unlinked.
    if (::fsync(output.get()) != 0 || ::close(output.release()) != 0) {
        const int error = errno;
        ::unlinkat(folder, bytes.constData(), 0);
        return systemError(error, pathForLog);
    }
    return {};
}

// The one "write beside, then rename over": `fill` writes the new file beside `parent.name`, which
// is then renamed over it, so the item there is either the old one or the whole new one.
template <typename Fill>
VRLResult<void> writeBeside(const Parent& parent, const QString& path, const Fill& fill) {
    // The copy is made in the destination's own folder, so the renameat below stays within one
    // file system and replaces the old item in one step. Example: "b.txt" is written as
    // "b.txt.vorel-copy". If the rename fails, that copy is removed.
    const QString beside = parent.name + QStringLiteral(".vorel-copy");
    if (VRLResult<void> written = fill(parent.folder.get(), beside); !written) return written;
    if (::renameat(parent.folder.get(), encoded(beside).constData(), parent.folder.get(),
                   encoded(parent.name).constData()) != 0) {
        const int error = errno;
        ::unlinkat(parent.folder.get(), encoded(beside).constData(), 0);
        return systemError(error, path);
    }
    return {};
}

VRLResult<void> removeIn(int folder, const QString& name, const QString& pathForLog) {
    const QByteArray bytes = encoded(name);
    struct stat info;
    // AT_SYMLINK_NOFOLLOW makes a link at the name count as a non-folder. The link itself is
    // unlinked and its target is left alone.
    if (::fstatat(folder, bytes.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return systemError(errno, pathForLog);
    if (S_ISDIR(info.st_mode)) {
        Descriptor inner(::openat(folder, bytes.constData(), kFolderFlags));
        if (!inner.valid()) return systemError(errno, pathForLog);
        DIR* listing = ::fdopendir(inner.get());
        if (!listing) return systemError(errno, pathForLog);
        const int innerFd = inner.release(); // owned by the listing now
        // All names are read before anything is removed, so deleting entries never disturbs the
        // listing being read.
        QStringList names;
        while (const dirent* entry = ::readdir(listing)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
            names << QFile::decodeName(entry->d_name);
        }
        // The first failure is kept, but the remaining children are still tried. The folder is
        // removed only when every child went; otherwise that first error is returned.
        VRLResult<void> result;
        for (const QString& child : names)
            if (VRLResult<void> removed = removeIn(innerFd, child, pathForLog + QLatin1Char('/') + child);
                !removed && result)
                result = removed;
        ::closedir(listing);
        if (!result) return result;
        if (::unlinkat(folder, bytes.constData(), AT_REMOVEDIR) != 0) return systemError(errno, pathForLog);
        return {};
    }
    if (::unlinkat(folder, bytes.constData(), 0) != 0) return systemError(errno, pathForLog);
    return {};
}

// --- the trash ---------------------------------------------------------------------------------

struct Trash {
    Descriptor files;
    Descriptor info;
    // For a volume trash, .trashinfo paths are written relative to this top directory (see
    // trashInfo).
    QString topDirectory; // empty for the home trash (its entries name absolute paths)
};

// Opens (making when missing, 0700) `base`/files and `base`/info; `base` must be a real folder.
std::optional<Trash> openTrash(const QString& base, dev_t device, const QString& topDirectory) {
    const QByteArray basePath = encoded(base);
    ::mkdir(basePath.constData(), 0700);
    Descriptor folder(::open(basePath.constData(), kFolderFlags));
    struct stat info;
    // The trash must be on the item's device so the later renameat cannot fail with EXDEV, and it
    // must belong to the current user. Otherwise nullopt, and the caller removes the item instead.
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0 || info.st_dev != device) return std::nullopt;
    if (info.st_uid != ::getuid()) return std::nullopt;
    Trash trash;
    for (const char* part : {"files", "info"}) {
        ::mkdirat(folder.get(), part, 0700);
        Descriptor inner(::openat(folder.get(), part, kFolderFlags));
        if (!inner.valid()) return std::nullopt;
        (std::strcmp(part, "files") == 0 ? trash.files : trash.info) = std::move(inner);
    }
    trash.topDirectory = topDirectory;
    return trash;
}

// The trash for items on `device`: the home trash when it is on that device, else the trash at
// the top of the volume ($top/.Trash/$uid when $top/.Trash is a sticky folder, else $top/.Trash-$uid).
std::optional<Trash> trashFor(dev_t device, const QString& itemPath) {
    // The home trash is "<GenericDataLocation>/Trash" and is used only when that location is on
    // the item's device.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!dataHome.isEmpty()) {
        QDir().mkpath(dataHome);
        struct stat home;
        if (::stat(encoded(dataHome).constData(), &home) == 0 && home.st_dev == device)
            if (auto trash = openTrash(dataHome + QStringLiteral("/Trash"), device, {})) return trash;
    }
    const QString top = QStorageInfo(itemPath).rootPath();
    if (top.isEmpty()) return std::nullopt;
    const QString uid = QString::number(::getuid());
    const QString shared = QDir(top).filePath(QStringLiteral(".Trash"));
    struct stat sharedInfo;
    // lstat keeps a link named .Trash from qualifying. The shared folder is used only when it is a
    // real folder with the sticky bit; otherwise the per-user ".Trash-<uid>" at the top of the
    // volume is tried.
    if (::lstat(encoded(shared).constData(), &sharedInfo) == 0 && S_ISDIR(sharedInfo.st_mode) &&
        (sharedInfo.st_mode & S_ISVTX))
        if (auto trash = openTrash(shared + QLatin1Char('/') + uid, device, top)) return trash;
    return openTrash(QDir(top).filePath(QStringLiteral(".Trash-") + uid), device, top);
}

// Example: top "/mnt/d" and path "/mnt/d/Sync/a b.txt" give "Path=Sync/a%20b.txt". With the home
// trash (empty top) the absolute path is kept. Percent-encoding leaves "/" as is. DeletionDate is
// local time without a zone.
QByteArray trashInfo(const QString& path, const QString& topDirectory) {
    QString named = path;
    if (!topDirectory.isEmpty()) {
        const QString top = QDir::cleanPath(topDirectory);
        const QString prefix = top == QLatin1String("/") ? top : top + QLatin1Char('/');
        if (path.startsWith(prefix)) named = path.mid(prefix.size());
    }
    return QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(named, "/") +
           QByteArrayLiteral("\nDeletionDate=") +
           QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss")).toLatin1() + '\n';
}

// Moves `parent.name` into the trash under a free name, its .trashinfo written first (the info
// file's exclusive creation is what reserves the name).
VRLResult<void> moveInto(Trash& trash, const Parent& parent, const QString& path) {
    const QString leaf = parent.name;
    // Names tried are "leaf", then "leaf.2", "leaf.3" and so on up to "leaf.9999". A name is
    // skipped when files/ already holds it, or when its .trashinfo already exists. After the last
    // try the result is EEXIST.
    for (int counter = 1; counter < 10000; ++counter) {
        const QString name = counter == 1 ? leaf : QStringLiteral("%1.%2").arg(leaf).arg(counter);
        const QByteArray infoName = encoded(name + QStringLiteral(".trashinfo"));
        struct stat existing;
        if (::fstatat(trash.files.get(), encoded(name).constData(), &existing, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // The exclusive create of the info file is what claims the name, so two movers cannot both
        // take it.
        Descriptor info(::openat(trash.info.get(), infoName.constData(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!info.valid()) {
            if (errno == EEXIST) continue;
            return systemError(errno, path);
        }
        const QByteArray text = trashInfo(path, trash.topDirectory);
        // A short write counts as a failure and is reported as EIO.
        const bool written = ::write(info.get(), text.constData(), size_t(text.size())) == text.size();
        info.reset();
        if (written && ::renameat(parent.folder.get(), encoded(leaf).constData(), trash.files.get(),
                                  encoded(name).constData()) == 0)
            return {};
        // When the write or the rename fails, the info file is unlinked so no entry is left
        // describing an item that never reached files/.
        const int error = written ? errno : EIO;
        ::unlinkat(trash.info.get(), infoName.constData(), 0);
        return systemError(error, path);
    }
    return systemError(EEXIST, path);
}

} // namespace

// The root is stored cleaned: componentsBelow and openParent build their prefix from it and from
// m_root passed back in.
VRLObservedFolder::VRLObservedFolder(QString root) : m_root(QDir::cleanPath(root)) {}

VRLObservedFolder VRLObservedFolder::current() {
    // The observed path is read from the settings at every call, so a changed setting takes effect
    // at the next call.
    return VRLObservedFolder(VRLSettingsFactory::sharedInstance().observedPath());
}

// The mutex and set are process-wide and the set never shrinks, so each path is logged at most
// once per run. The lock is released before the log line is written.
void VRLObservedFolder::logConflictOnce(const QString& path, const QString& what) {
    static QMutex lock;
    static QSet<QString> logged;
    {
        QMutexLocker locker(&lock);
        if (logged.contains(path)) return;
        logged.insert(path);
    }
    VRLLog("CONFLICT ::: %s: nothing is written through it and it is kept as it is; move it away or "
           "replace it with a folder to let this path sync",
           what);
}

VRLResult<void> VRLObservedFolder::makeFolder(const QString& path) const {
    // makeParents is true, and the last component is made too. An existing folder counts as
    // success, while a link or file there comes back as a logged conflict.
    VRLResult<Parent> parent = openParent(m_root, path, true);
    if (!parent) return logged(parent.error(), path);
    VRLResult<Descriptor> made = openFolderIn(parent->folder.get(), parent->name, true, path);
    if (!made) return logged(made.error(), path);
    return {};
}

VRLResult<void> VRLObservedFolder::placeFile(const QString& source, const QString& path,
                                             bool makeParents) const {
    VRLResult<Parent> parent = openParent(m_root, path, makeParents);
    if (!parent) return logged(parent.error(), path);
    // On the same file system a plain rename moves the file in and replaces whatever is at the
    // destination.
    if (::renameat(AT_FDCWD, encoded(source).constData(), parent->folder.get(),
                   encoded(parent->name).constData()) == 0)
        return {};
    if (errno != EXDEV) return systemError(errno, path);
    // Another file system: copied beside the destination, then renamed over it.
    Descriptor input(::open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input.valid()) return systemError(errno, source);
    VRLResult<void> placed = writeBeside(*parent, path, [&](int folder, const QString& beside) {
        return copyInto(input.get(), folder, beside, path);
    });
    // The source is unlinked only after the copy has replaced the destination, so a failed copy
    // leaves the source in place.
    if (placed) ::unlink(encoded(source).constData());
    return placed;
}

VRLResult<void> VRLObservedFolder::writeFile(const QString& path, const QByteArray& bytes,
                                             bool makeParents) const {
    VRLResult<Parent> parent = openParent(m_root, path, makeParents);
    if (!parent) return logged(parent.error(), path);
    // The new contents go through writeBeside, so a failed write leaves the old file untouched.
    return writeBeside(*parent, path, [&](int folder, const QString& beside) -> VRLResult<void> {
        const QByteArray name = encoded(beside);
        ::unlinkat(folder, name.constData(), 0);
        Descriptor output(
            ::openat(folder, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!output.valid()) return systemError(errno, path);
        // An empty array writes nothing but still produces an empty file. A write that stores
        // fewer than all the bytes is a failure, reported as EIO.
        const bool written =
            bytes.isEmpty() || ::write(output.get(), bytes.constData(), size_t(bytes.size())) == bytes.size();
        if (!written || ::fsync(output.get()) != 0 || ::close(output.release()) != 0) {
            const int error = written ? errno : EIO;
            ::unlinkat(folder, name.constData(), 0);
            return systemError(error, path);
        }
        return {};
    });
}

VRLResult<void> VRLObservedFolder::copyFile(const QString& source, const QString& path,
                                            bool makeParents) const {
    Descriptor input;
    // A source inside the observed folder is reached by the same descriptor walk as destinations.
    // A source elsewhere is opened by path, still refusing a link as the last component.
    if (componentsBelow(m_root, source)) {
        VRLResult<Parent> from = openParent(m_root, source, false);
        if (!from) return logged(from.error(), source);
        // O_NONBLOCK keeps the open from waiting when the name is a FIFO. The fstat check below
        // then rejects anything that is not a regular file with EINVAL.
        input = Descriptor(::openat(from->folder.get(), encoded(from->name).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    } else {
        input =
            Descriptor(::open(encoded(source).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!input.valid()) return systemError(errno, source);
    struct stat info;
    if (::fstat(input.get(), &info) != 0 || !S_ISREG(info.st_mode)) return systemError(EINVAL, source);
    VRLResult<Parent> parent = openParent(m_root, path, makeParents);
    if (!parent) return logged(parent.error(), path);
    return writeBeside(*parent, path, [&](int folder, const QString& beside) {
        return copyInto(input.get(), folder, beside, path);
    });
}

VRLResult<void> VRLObservedFolder::moveAside(const QString& from, const QString& to) const {
    // Neither walk makes folders: both parents must already exist.
    VRLResult<Parent> source = openParent(m_root, from, false);
    if (!source) return logged(source.error(), from);
    VRLResult<Parent> target = openParent(m_root, to, false);
    if (!target) return logged(target.error(), to);
    // A rename that may replace nothing: whatever appeared at `to` meanwhile is never lost.
    if (::renameat2(source->folder.get(), encoded(source->name).constData(), target->folder.get(),
                    encoded(target->name).constData(), RENAME_NOREPLACE) == 0)
        return {};
    // EINVAL or ENOSYS means the file system or kernel lacks RENAME_NOREPLACE. Between the
    // existence check and the renameat below, something new at `to` can be replaced.
    if (errno != EINVAL && errno != ENOSYS) return systemError(errno, to);
    // A file system without the flag: checked, then renamed.
    struct stat existing;
    if (::fstatat(target->folder.get(), encoded(target->name).constData(), &existing, AT_SYMLINK_NOFOLLOW) ==
        0)
        return systemError(EEXIST, to);
    if (::renameat(source->folder.get(), encoded(source->name).constData(), target->folder.get(),
                   encoded(target->name).constData()) != 0)
        return systemError(errno, to);
    return {};
}

VRLResult<void> VRLObservedFolder::remove(const QString& path) const {
    VRLResult<Parent> parent = openParent(m_root, path, false);
    if (!parent) return logged(parent.error(), path);
    return removeIn(parent->folder.get(), parent->name, path);
}

VRLResult<VRLObservedFolder::Disposal> VRLObservedFolder::moveToTrash(const QString& path) const {
    VRLResult<Parent> parent = openParent(m_root, path, false);
    // The walk error is logged as a conflict when it is one and still returned to the caller.
    if (!parent) {
        logged(parent.error(), path);
        return parent.error();
    }
    struct stat info;
    // The item's own device (nofollow, so a link's own) selects the trash.
    if (::fstatat(parent->folder.get(), encoded(parent->name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return systemError(errno, path);
    if (std::optional<Trash> trash = trashFor(info.st_dev, path)) {
        VRLResult<void> moved = moveInto(*trash, *parent, path);
        if (!moved) return moved.error();
        return Disposal::Trashed;
    }
    // With no usable trash on that device the item is deleted for good, and Disposal::Removed
    // tells the caller it cannot be recovered.
    VRLResult<void> removed = removeIn(parent->folder.get(), parent->name, path);
    if (!removed) return removed.error();
    return Disposal::Removed;
}

VRLResult<VRLObservedFolder::Item> VRLObservedFolder::inspect(const QString& path) const {
    VRLResult<Parent> parent = openParent(m_root, path, false);
    if (!parent) {
        // A missing folder on the way or a missing item both give the default Item rather than an
        // error. A conflict on the way is returned as an error.
        if (parent.error().code == ENOENT) return Item{};
        return parent.error();
    }
    struct stat info;
    if (::fstatat(parent->folder.get(), encoded(parent->name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Item{};
        return systemError(errno, path);
    }
    Item item;
    item.kind = S_ISREG(info.st_mode)   ? Item::File
                : S_ISDIR(info.st_mode) ? Item::Folder
                : S_ISLNK(info.st_mode) ? Item::Link
                                        : Item::Other;
    item.size = qint64(info.st_size);
    // Nanoseconds are cut to milliseconds. Example: tv_sec 10 and tv_nsec 123456789 give 10123 ms
    // since the epoch, in UTC.
    item.modified = QDateTime::fromMSecsSinceEpoch(
        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
    return item;
}

VRLResult<QStringList> VRLObservedFolder::list(const QString& path) const {
    VRLResult<Parent> parent = openParent(m_root, path, false);
    if (!parent) return parent.error();
    // The listed folder is opened with the same no-follow checks as the folders above it, so a
    // link at `path` is a conflict. It is returned without being logged.
    VRLResult<Descriptor> folder = openFolderIn(parent->folder.get(), parent->name, false, path);
    if (!folder) return folder.error();
    DIR* listing = ::fdopendir(folder->get());
    if (!listing) return systemError(errno, path);
    // fdopendir now owns the descriptor and closes it in closedir. Releasing it keeps the
    // Descriptor from closing it a second time.
    std::move(folder).value().release(); // owned by the listing now
    QStringList names;
    // The names come in readdir order, which is unsorted, with "." and ".." left out.
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names << QFile::decodeName(entry->d_name);
    }
    ::closedir(listing);
    return names;
}
