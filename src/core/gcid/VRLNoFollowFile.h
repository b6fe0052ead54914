// VRLNoFollowFile.h
//
// Opening and hashing items below a folder without following any symbolic link below it, so that
// a link put in the observed folder can never lead the watcher or the hashing outside it. Used by
// the folder listings, by local change detection and by uploads, which send only the very file
// that was hashed.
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

    // Which file a descriptor reads, and which version of it: two opens that give the same
    // identity read the same bytes (a rewrite changes the modification time, a replacement the
    // inode).
    struct Identity {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modifiedSeconds = 0;
        qint64 modifiedNanoseconds = 0;
        bool operator==(const Identity&) const = default;
        static std::optional<Identity> ofDescriptor(int fd);
    };

    // Opens the regular file at `relative` below `root` for reading, without following a link
    // below the root and without blocking on a pipe put in its place; its identity in `seen`.
    // -1 with `error` set when it cannot be opened or is not a regular file.
    static int openRegularFileBelow(const QString& root, const QString& relative, Identity* seen,
                                    QString* error);

    // What the regular file at `relative` below `root` holds, read through a descriptor opened
    // the same way (without blocking on a pipe put in its place).
    struct Content {
        QByteArray cidList;               // absent when the file could not be read completely
        std::optional<qint64> size;       // absent when it could not be opened as a regular file
        QString error;                    // why, when either is absent
        std::optional<Identity> identity; // the version hashed, with the CID list
    };
    static Content readRegularFileBelow(const QString& root, const QString& relative,
                                        const QString& nameForLog);
};
