// VRLLogFile.cpp
//
// Thread: main thread.
#include "agent/VRLLogFile.h"

#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

QString VRLLogFile::fileNameForDate(const QDateTime& localTime) {
    return QStringLiteral("vorel %1.log").arg(localTime.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
}

QString VRLLogFile::redirectStandardError(const QDateTime& launchTime) {
    VRLError error;
    const QString folder = findOrCreateDirectory(VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
                                                 QLatin1String(vrlBundleIdentifier), &error);
    if (folder.isNull()) {
        VRLLog("Error getting path: %s", error);
        return {};
    }
    const QString path = QDir(folder).filePath(fileNameForDate(launchTime));
    // Open first and swap the descriptor only on success, so a failure leaves standard error as it was.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        VRLLog("Error getting path: could not open '%s' for appending: %s", path, std::strerror(errno));
        return {};
    }
    std::fflush(stderr);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    return path;
}
