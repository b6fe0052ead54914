// VRLPrivateFolders.cpp
//
// Thread: any.
#include "settings/VRLPrivateFolders.h"

#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

QString folderIn(QStandardPaths::StandardLocation location) {
    const QString base = QStandardPaths::writableLocation(location);
    return base.isEmpty() ? QString() : base + QLatin1Char('/') + QLatin1String(vrlBundleIdentifier);
}

// Tightens the open folder `fd`; `path` only names it in the log.
void tightenFolder(int fd, const QString& path) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || (info.st_mode & kOthers) == 0) return;
    if (::fchmod(fd, VRLPrivateFolders::kFolderMode) == 0)
        VRLLog("Made '%s' private to its owner (its mode was %o)", path, unsigned(info.st_mode & 07777));
    else
        VRLLog("Could not make '%s' private to its owner: %s", path, std::strerror(errno));
}

// The regular file `name` in the folder `fd`, checked without following a link. Only the owner
// can swap it for a link between the check and the change: the folder is already private.
void tightenFileAt(int fd, const char* name, const QString& path, bool report) {
    struct stat info {};
    if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & kOthers) == 0)
        return;
    // The owner's own bits stay as they were (0644 becomes 0600).
    if (::fchmodat(fd, name, info.st_mode & S_IRWXU, 0) == 0) {
        if (report)
            VRLLog("Made '%s' private to its owner (its mode was %o)", path, unsigned(info.st_mode & 07777));
    } else {
        VRLLog("Could not make '%s' private to its owner: %s", path, std::strerror(errno));
    }
}

} // namespace

VRLError VRLPrivateFolders::createPrivateFolder(const QString& path) {
    // The standard folder above as any program makes it; only the agent's own is private.
    if (VRLError error = vrlCreateDirectory(QFileInfo(path).path())) return error;
    return vrlCreateDirectory(path, kFolderMode);
}

QStringList VRLPrivateFolders::folders() {
    return {folderIn(QStandardPaths::GenericConfigLocation), folderIn(QStandardPaths::GenericDataLocation),
            folderIn(QStandardPaths::GenericCacheLocation)};
}

void VRLPrivateFolders::secure() {
    const QStringList paths = folders();
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        if (VRLError error = createPrivateFolder(path)) {
            VRLLog("Could not create '%s': %s", path, error);
            continue;
        }
        secureFolder(path);
    }
    // Created here rather than by SQLite, whose new files follow the umask.
    const QString store = paths.at(1) + QStringLiteral("/vorel.db");
    if (!paths.at(1).isEmpty()) {
        const int fd = ::open(QFile::encodeName(store).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            VRLLog("Could not create '%s': %s", store, std::strerror(errno));
    }
}

void VRLPrivateFolders::secureFolder(const QString& path) {
    // The folder itself may be a link the user made (to another disk): the agent uses it as such.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        VRLLog("Could not open '%s': %s", path, std::strerror(errno));
        return;
    }
    tightenFolder(fd, path);
    const int listing = ::dup(fd);
    DIR* entries = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) ::close(listing);
        ::close(fd);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const QString child = path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat info {};
        if (::fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(info.st_mode)) {
            const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                tightenFolder(sub, child);
                ::close(sub);
            }
        } else {
            tightenFileAt(fd, name, child, true);
        }
    }
    ::closedir(entries);
    ::close(fd);
}

void VRLPrivateFolders::restrictFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    const int slash = native.lastIndexOf('/');
    const QByteArray folder = slash > 0 ? native.left(slash) : QByteArray(slash == 0 ? "/" : ".");
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    tightenFileAt(fd, native.constData() + slash + 1, path, false);
    ::close(fd);
}
