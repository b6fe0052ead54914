// VRLLogFile.h
//
// The per-launch log file "vorel yyyy-MM-dd-HH-mm-ss.log" in $XDG_CACHE_HOME/org.vorel.agent/;
// standard error is reopened onto it in append mode, so every later log line goes there. The file
// is the user's alone (0600), and older log files are pruned to a bounded set each time.
// Thread: main thread at launch; a turn-over runs on the thread whose line passed the size.
#pragma once

#include <QDateTime>
#include <QString>

class VRLLogFile {
public:
    // "vorel 2026-12-12-14-20-53.log" for the given local time.
    static QString fileNameForDate(const QDateTime& localTime);

    // Reopens standard error onto the log file of `launchTime`. Returns the file's path, or null
    // when the folder cannot be had ("Error getting path: ..." is logged to standard error as it was).
    // The older log files are then pruned (see pruneLogFiles). A file that grows past
    // `turnOverBytes` is followed by a new one named for that moment (and the set pruned again), so
    // an agent running for weeks stays within the bounds too.
    static QString redirectStandardError(const QDateTime& launchTime = QDateTime::currentDateTime(),
                                         qint64 turnOverBytes = kTurnOverBytes);

    static constexpr int kKeptFiles = 10;
    static constexpr qint64 kKeptBytes = 50ll * 1024 * 1024;
    static constexpr qint64 kTurnOverBytes = 10ll * 1024 * 1024;

    // Keeps `current` and, newest first by the time in their names, the other log files as long as
    // at most `keptFiles` are kept in all and they total at most `keptBytes`; removes the older
    // ones. Only regular files named as fileNameForDate names them are counted or removed.
    // Returns how many were removed.
    static int pruneLogFiles(const QString& folder, const QString& current, int keptFiles = kKeptFiles,
                             qint64 keptBytes = kKeptBytes);
};
