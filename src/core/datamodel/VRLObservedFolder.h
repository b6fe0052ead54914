// VRLObservedFolder.h
//
// The one place that changes the disk below the observed folder: files written or placed, copies,
// renames, folders made, removals and moves to the desktop trash. Every operation walks from a
// descriptor of the folder's root, one component at a time with O_NOFOLLOW | O_DIRECTORY, and acts
// with the *at() calls on the last folder's descriptor, so no symbolic link below the root is ever
// followed, whatever is put in the tree meanwhile. A link (or anything else that is not a folder)
// where a folder is expected is a conflict: nothing is written through it, it is kept, and it is
// logged once per path for the life of the process (callers leave their record as it is, so the
// item is seen again and retried by the next pass, never in a loop of its own).
// Thread: any; each call stands alone.
#pragma once

#include "platform/VRLResult.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

class VRLObservedFolder {
public:
    // `root` is the local path of the observed folder. The root itself may be a link its owner
    // chose; nothing below it is followed.
    explicit VRLObservedFolder(QString root);
    // The observed folder the settings name now.
    static VRLObservedFolder current();

    const QString& root() const { return m_root; }

    static constexpr char kErrorDomain[] = "VRLObservedFolder";
    // Error codes besides errno values.
    static constexpr qint64 kConflict = -1; // a link or a non-folder where a folder is expected
    static constexpr qint64 kOutside = -2;  // the path is not below the root
    static bool isConflict(const VRLError& error) { return error.code == kConflict; }

    // Every `path` is a local path below the root, as VRLFile::localFilePath gives it.

    // Makes the folder and the missing folders above it.
    VRLResult<void> makeFolder(const QString& path) const;
    // Puts the agent's own file at `source` (outside the observed folder) in place of whatever is at
    // `path`, in one step: renamed when on one file system, otherwise copied beside `path` first. The
    // source is gone afterwards. A link at `path` is replaced, never written through.
    VRLResult<void> placeFile(const QString& source, const QString& path, bool makeParents) const;
    // Writes `bytes` beside `path` and renames the result over it.
    VRLResult<void> writeFile(const QString& path, const QByteArray& bytes, bool makeParents) const;
    // Copies the regular file at `source` beside `path` and renames the copy over it. A source
    // below the root is reached the same way as `path`, so it is never read through a link.
    VRLResult<void> copyFile(const QString& source, const QString& path, bool makeParents) const;
    // Renames `from` to `to`; fails with EEXIST rather than replace anything at `to`.
    VRLResult<void> moveAside(const QString& from, const QString& to) const;
    // Removes the item at `path`; a folder goes with everything in it, links are removed themselves.
    VRLResult<void> remove(const QString& path) const;

    // Moves the item at `path` to the desktop trash of its file system (the home trash, or the
    // trash at the top of its volume), where the file manager can restore it. Only when that file
    // system has no trash is the item removed instead.
    enum class Disposal { Trashed, Removed };
    VRLResult<Disposal> moveToTrash(const QString& path) const;

    // What is at `path`, never following a link.
    struct Item {
        enum Kind { Missing, File, Folder, Link, Other } kind = Missing;
        qint64 size = 0;
        QDateTime modified; // UTC, to the millisecond
    };
    VRLResult<Item> inspect(const QString& path) const;
    // The names in the folder at `path` (without "." and "..").
    VRLResult<QStringList> list(const QString& path) const;

    // Logs "what" about the conflict at `path` unless it was logged already in this process.
    static void logConflictOnce(const QString& path, const QString& what);

private:
    QString m_root;
};
