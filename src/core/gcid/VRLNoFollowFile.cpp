// VRLNoFollowFile.cpp
//
// Component-by-component opens with O_NOFOLLOW, and hashing through the descriptor they give.
// Thread: any.
#include "gcid/VRLNoFollowFile.h"

#include "gcid/VRLGCIDUtils.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int VRLNoFollowFile::openFolderBelow(const QString& root, const QString& relative) {
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    for (const QString& component : relative.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const int next = ::openat(fd, QFile::encodeName(component).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        if (next < 0) {
            errno = error;
            return -1;
        }
        fd = next;
    }
    return fd;
}

VRLNoFollowFile::Content VRLNoFollowFile::readRegularFileBelow(const QString& root, const QString& relative,
                                                               const QString& nameForLog) {
    Content content;
    const qsizetype slash = relative.lastIndexOf(QLatin1Char('/'));
    const QString name = relative.mid(slash + 1);
    if (root.isEmpty() || slash < 0 || name.isEmpty()) {
        content.error = QStringLiteral("no local path");
        return content;
    }
    int fd = openFolderBelow(root, relative.left(slash));
    if (fd >= 0) {
        // O_NONBLOCK: a pipe put in a file's place must not hold the caller's queue.
        const int file =
            ::openat(fd, QFile::encodeName(name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int error = errno;
        ::close(fd);
        fd = file;
        errno = error;
    }
    if (fd < 0) {
        content.error = errno == ELOOP ? QStringLiteral("a symbolic link is in the way")
                                       : QString::fromLocal8Bit(std::strerror(errno));
        return content;
    }
    struct stat info;
    const bool statted = ::fstat(fd, &info) == 0;
    if (!statted || !S_ISREG(info.st_mode)) {
        content.error =
            statted ? QStringLiteral("not a regular file") : QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return content;
    }
    content.size = static_cast<qint64>(info.st_size);
    content.cidList = VRLGCIDUtils::cidListForFileDescriptor(fd, *content.size, nameForLog);
    if (content.cidList.isNull()) content.error = QStringLiteral("its content changed while it was hashed");
    ::close(fd);
    return content;
}
