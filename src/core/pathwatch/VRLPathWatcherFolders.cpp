// VRLPathWatcherFolders.cpp
//
// Directory reads with opendir/readdir and lstat, so that links are seen as links. Thread: any.
#include "pathwatch/VRLPathWatcherFolders.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

bool isDotOrDotDot(const char* name) {
    // Only "." and ".." match; hidden names such as ".x" are kept.
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// FNV-1a over a byte range, continuing from `hash`.
quint64 fnv(quint64 hash, const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ULL;
    }
    return hash;
}

constexpr quint64 kFnvBasis = 14695981039346656037ULL;

// Owns the DIR handle and closes it once; it holds null when opendir fails, and copying is
// disabled so closedir cannot run twice.
class Directory {
public:
    explicit Directory(const QString& folder) : m_dir(opendir(QFile::encodeName(folder).constData())) {}
    ~Directory() {
        if (m_dir) closedir(m_dir);
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    DIR* get() const { return m_dir; }

private:
    DIR* m_dir;
};

} // namespace

namespace VRLPathWatcherFolders {

QStringList subfolders(const QString& folder) {
    QStringList result;
    Directory dir(folder);
    // A missing or unreadable folder yields an empty list; only direct children are listed.
    if (!dir.get()) return result;
    const int fd = dirfd(dir.get());
    while (dirent* entry = readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        // Links to folders report DT_LNK and are left out; file systems that report DT_UNKNOWN are
        // checked with fstatat without following links.
        bool folderEntry = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat info;
            folderEntry =
                fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
        }
        if (folderEntry) result.append(folder + QLatin1Char('/') + QFile::decodeName(entry->d_name));
    }
    return result;
}

std::optional<quint64> fingerprint(const QString& folder) {
    Directory dir(folder);
    // No value when the folder cannot be opened or its own stat fails.
    if (!dir.get()) return std::nullopt;
    const int fd = dirfd(dir.get());
    struct stat self;
    if (fstat(fd, &self) != 0) return std::nullopt;
    // Entries are summed, not chained, so that the order readdir gives them in does not matter.
    quint64 sum = fnv(kFnvBasis, &self.st_mtim, sizeof self.st_mtim);
    while (dirent* entry = readdir(dir.get())) {
        if (isDotOrDotDot(entry->d_name)) continue;
        quint64 hash = fnv(kFnvBasis, entry->d_name, std::strlen(entry->d_name));
        struct stat info;
        // An entry whose stat fails still contributes its name hash.
        if (fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            const quint64 fields[] = {
                static_cast<quint64>(info.st_mode),         static_cast<quint64>(info.st_ino),
                static_cast<quint64>(info.st_size),         static_cast<quint64>(info.st_mtim.tv_sec),
                static_cast<quint64>(info.st_mtim.tv_nsec), static_cast<quint64>(info.st_ctim.tv_sec),
                static_cast<quint64>(info.st_ctim.tv_nsec)};
            // The stat fields are hashed as raw bytes, continuing from the name hash, so a change
            // in mode, inode, size or times changes that entry's hash.
            hash = fnv(hash, fields, sizeof fields);
        }
        // Unsigned addition wraps modulo 2^64.
        sum += hash;
    }
    return sum;
}

bool isFolder(const QString& path, bool followLink) {
    struct stat info;
    const QByteArray name = QFile::encodeName(path);
    // A link to a folder counts only with followLink; a missing path gives false.
    const int status = followLink ? stat(name.constData(), &info) : lstat(name.constData(), &info);
    return status == 0 && S_ISDIR(info.st_mode);
}

} // namespace VRLPathWatcherFolders
