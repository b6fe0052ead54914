// VRLLogFile.h
//
// The per-launch log file "vorel yyyy-MM-dd-HH-mm-ss.log" in $XDG_CACHE_HOME/org.vorel.agent/;
// standard error is reopened onto it in append mode, so every later log line goes there.
// Thread: main thread, at launch.
#pragma once

#include <QDateTime>
#include <QString>

class VRLLogFile {
public:
    // "vorel 2026-12-12-14-20-53.log" for the given local time.
    static QString fileNameForDate(const QDateTime& localTime);

    // Reopens standard error onto the log file of `launchTime`. Returns the file's path, or null
    // when the folder cannot be had ("Error getting path: ..." is logged to standard error as it was).
    static QString redirectStandardError(const QDateTime& launchTime = QDateTime::currentDateTime());
};
