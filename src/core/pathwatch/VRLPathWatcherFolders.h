// VRLPathWatcherFolders.h
//
// The few directory reads the event stream needs: the subfolders of a folder (never through a
// symbolic link) and a cheap fingerprint of a folder's entries, used to notice changes in folders
// that cannot be watched.
// Thread: any (pure functions over the file system).
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace VRLPathWatcherFolders {

// Full paths of the direct subfolders of `folder`; symbolic links are not subfolders, whatever
// they point to. Empty when the folder cannot be read.
QStringList subfolders(const QString& folder);

// A fingerprint of `folder` and its direct entries (names, kinds, sizes, modification and change
// times, inode numbers); it changes whenever an entry is created, removed, renamed, written or has
// its attributes changed. Nothing when the folder cannot be read.
std::optional<quint64> fingerprint(const QString& folder);

// True when `path` names a folder. A symbolic link to a folder counts only with `followLink`
// (the watched folder itself may be a link its owner chose; links inside it are never followed).
bool isFolder(const QString& path, bool followLink = false);

} // namespace VRLPathWatcherFolders
