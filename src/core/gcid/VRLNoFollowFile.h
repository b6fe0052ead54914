// VRLNoFollowFile.h
//
// Opening and hashing items below a folder without following any symbolic link below it, so that
// a link put in the observed folder can never lead the watcher or the hashing outside it. Used by
// the folder listings and by local change detection.
// Thread: any; stateless.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class VRLNoFollowFile {
public:
    // Opens the folder `relative` ("/", "/A/b") below the folder `root`. The root itself may be a
    // link its owner chose; no component below it is followed when it is one. -1 with errno set on
    // failure (ELOOP when a link is in the way).
    static int openFolderBelow(const QString& root, const QString& relative);

    // What the regular file at `relative` below `root` holds, read through a descriptor opened
    // the same way (without blocking on a pipe put in its place).
    struct Content {
        QByteArray cidList;         // absent when the file could not be read completely
        std::optional<qint64> size; // absent when it could not be opened as a regular file
        QString error;              // why, when either is absent
    };
    static Content readRegularFileBelow(const QString& root, const QString& relative,
                                        const QString& nameForLog);
};
