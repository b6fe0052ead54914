// VRLNoFollowFile.cpp
//
// Component-by-component opens with O_NOFOLLOW, and hashing through the descriptor they give.
// Thread: any.
#include "gcid/VRLNoFollowFile.h"

#include "gcid/VRLGCIDUtils.h"
#include "gcid/VRLHashedFileRegistry.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int VRLNoFollowFile::openFolderBelow(const QString& root, const QString& relative) {
    // No O_NOFOLLOW here: the root path is resolved normally, links included.
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Each component is opened relative to the previous folder's descriptor, so a name replaced by
    // a link between steps is refused rather than resolved. Empty components (leading, doubled or
    // trailing slashes) are skipped, and "/" returns the root itself.
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int next = ::openat(fd, QFile::encodeName(component).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which may overwrite it, so the caller sees why openat
        // failed.
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
    }
    // The caller owns the returned descriptor and must close it.
    return fd;
}

std::optional<VRLNoFollowFile::Identity> VRLNoFollowFile::Identity::ofDescriptor(int fd) {
    struct stat info;
    // A failed fstat gives no identity, which readRegularFileBelow treats as changed content.
    if (::fstat(fd, &info) != 0) return std::nullopt;
    return Identity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino),
                    static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_mtim.tv_sec),
                    static_cast<qint64>(info.st_mtim.tv_nsec)};
}

int VRLNoFollowFile::openRegularFileBelow(const QString& root, const QString& relative, Identity* seen,
                                          QString* error) {
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString name = relative.mid(slash + 1);
    // The relative path must contain a slash and end in a real name. "/A/b.txt" splits into folder
    // "/A" and name "b.txt", and "/b.txt" into the root and "b.txt". "b.txt", "/A/" and "/A/.."
    // are refused.
    if (root.isEmpty() || slash < 0 || name.isEmpty() || name == QLatin1String(".") ||
        name == QLatin1String("..")) {
        *error = QStringLiteral("no local path");
        return -1;
    }
    int fd = openFolderBelow(root, relative.left(slash));
    if (fd >= 0) {
        // O_NONBLOCK: a pipe put in a file's place must not hold the caller's queue.
        const int file =
            ::openat(fd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        // Saved before close so the message below reports why the file open failed. ELOOP here
        // means the name itself is a link.
        const int openError = errno;
        ::close(fd);
        fd = file;
        errno = openError;
    }
    if (fd < 0) {
        *error = errno == ELOOP ? QStringLiteral("a symbolic link is in the way")
                                : QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat info;
    // The type is checked on the open descriptor, not on the path, so it describes exactly what
    // will be read.
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        *error =
            statted ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    // Reads block again: a regular file's reads do not, and callers expect whole reads.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // `seen` may be null and is filled from the same fstat that passed the type check. `error` is
    // written on every failure, so it must not be null.
    if (seen)
        *seen = Identity{static_cast<quint64>(info.st_dev), static_cast<quint64>(info.st_ino),
                         static_cast<qint64>(info.st_size), static_cast<qint64>(info.st_mtim.tv_sec),
                         static_cast<qint64>(info.st_mtim.tv_nsec)};
    return fd;
}

VRLNoFollowFile::Content VRLNoFollowFile::readRegularFileBelow(const QString& root, const QString& relative,
                                                               const QString& nameForLog) {
    Content content;
    Identity before;
    const int fd = openRegularFileBelow(root, relative, &before, &content.error);
    if (fd < 0) return content;
    // The size is set as soon as the file opened as a regular file, even if hashing then fails.
    content.size = before.size;
    // Hashed from the start of the freshly opened descriptor, over the size seen at open.
    content.cidList = VRLGCIDUtils::cidListForFileDescriptor(fd, before.size, nameForLog);
    // Written to while it was read: the CID list may mix two versions.
    if (!content.cidList.isNull() && Identity::ofDescriptor(fd) != before) content.cidList = QByteArray();
    // A short read, a read error and a failed identity check all leave the list absent and give
    // this one message.
    if (content.cidList.isNull())
        content.error = QStringLiteral("its content changed while it was hashed");
    else {
        content.identity = before;
        // Recorded under root + relative, which forms the full path because relative starts with
        // "/". An empty file is recorded too, with the nil GCID.
        VRLHashedFileRegistry::shared().record(root + relative,
                                               VRLGCIDUtils::gcidFromCIDList(content.cidList), before);
    }
    ::close(fd);
    return content;
}
