// VRLLogFile.cpp
//
// Thread: main thread.
#include "agent/VRLLogFile.h"

#include "platform/VRLLog.h"
#include "settings/VRLDirectoryLocations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <vector>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The fixed-width, year-first fields make the order of the names the order of the times, and
// pruneLogFiles relies on that when it sorts by name.
QString VRLLogFile::fileNameForDate(const QDateTime& localTime) {
    return QStringLiteral("vorel %1.log").arg(localTime.toString(QStringLiteral("yyyy-MM-dd-HH-mm-ss")));
}

int VRLLogFile::pruneLogFiles(const QString& folder, const QString& current, int keptFiles,
                              qint64 keptBytes) {
    static const QRegularExpression ours(
        QStringLiteral("^vorel [0-9]{4}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}-[0-9]{2}\\.log$"));
    // The folder is opened once so that fstatat and unlinkat act on names in that same directory.
    // If the folder cannot be opened, nothing is removed and the result is 0.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    const QString currentName = QFileInfo(current).fileName();
    struct Log {
        QString name;
        qint64 size;
    };
    std::vector<Log> logs;
    qint64 keptSize = 0;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& name : names) {
        if (!ours.match(name).hasMatch()) continue;
        struct stat info {};
        // With AT_SYMLINK_NOFOLLOW, a link that carries a log's name is examined as the link
        // itself, fails S_ISREG and is skipped.
        if (::fstatat(fd, QFile::encodeName(name).constData(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(info.st_mode))
            continue;
        // The current file never enters `logs`, so it is never removed, but its size still counts
        // against `keptBytes`.
        if (name == currentName)
            keptSize += info.st_size; // always kept, and it counts
        else
            logs.push_back({name, info.st_size});
    }
    // The names carry the launch time, year first: newest first is the reverse order of the names.
    std::sort(logs.begin(), logs.end(), [](const Log& a, const Log& b) { return a.name > b.name; });
    int kept = names.contains(currentName) ? 1 : 0;
    int removed = 0;
    qint64 removedBytes = 0;
    for (const Log& log : logs) {
        // Each file is judged on its own, so an older, smaller file can still be kept after a
        // larger one was removed. For example, with 50 MiB allowed, a 4 MiB current file and the
        // others at 20, 20, 8 and 3 MiB newest first, the 8 MiB file is removed and the 3 MiB file
        // is kept (47 MiB).
        if (kept < keptFiles && keptSize + log.size <= keptBytes) {
            ++kept;
            keptSize += log.size;
            continue;
        }
        // Removing a name never follows a link, and the check above found a regular file.
        if (::unlinkat(fd, QFile::encodeName(log.name).constData(), 0) == 0) {
            ++removed;
            removedBytes += log.size;
        } else {
            VRLLog("Could not remove the old log file '%s': %s", log.name, std::strerror(errno));
        }
    }
    ::close(fd);
    if (removed > 0)
        VRLLog("Removed %d old log files (%lld bytes); %d kept", removed,
               static_cast<long long>(removedBytes), kept);
    return removed;
}

namespace {
// This is atomic because a turn-over runs on whichever thread wrote past the size; it carries the
// same limit into each new file.
std::atomic<qint64> g_turnOverBytes{0};

// This starts a new file named for the current time, which also prunes the set again.
void turnOver() {
    VRLLogFile::redirectStandardError(QDateTime::currentDateTime(), g_turnOverBytes.load());
}
} // namespace

QString VRLLogFile::redirectStandardError(const QDateTime& launchTime, qint64 turnOverBytes) {
    VRLError error;
    const QString folder = findOrCreateDirectory(VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
                                                 QLatin1String(vrlBundleIdentifier), &error);
    if (folder.isNull()) {
        VRLLog("Error getting path: %s", error);
        return {};
    }
    const QString path = QDir(folder).filePath(fileNameForDate(launchTime));
    // Open first and swap the descriptor only on success, so a failure leaves standard error as it was.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        VRLLog("Error getting path: could not open '%s' for appending: %s", path, std::strerror(errno));
        return {};
    }
    // A file of the same second left by an older agent keeps its mode otherwise.
    struct stat info {};
    // Only the owner's bits are kept, so a leftover file at 0644 becomes 0600.
    if (::fstat(fd, &info) == 0 && (info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        ::fchmod(fd, info.st_mode & S_IRWXU);
    // Text still buffered in stderr is flushed first, so it goes to the old target.
    std::fflush(stderr);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    pruneLogFiles(folder, path);
    g_turnOverBytes = turnOverBytes;
    // A `turnOverBytes` of zero or less passes no callback, so the file never turns over.
    vrl_log_detail::setLogTurnOver(turnOverBytes, turnOverBytes > 0 ? turnOver : nullptr);
    return path;
}
