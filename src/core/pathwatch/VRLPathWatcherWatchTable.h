// VRLPathWatcherWatchTable.h
//
// Which inotify watch descriptor stands for which folder path, both ways, with the operations a
// folder move or deletion needs (every folder under a path at once).
// Thread: the event stream's reading thread only.
#pragma once

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

class VRLPathWatcherWatchTable {
public:
    // Records that `wd` watches `folder`. A descriptor seen again under another path (a folder that
    // was moved and watched again, which gives back the same descriptor) forgets its old path.
    void insert(int wd, const QString& folder);

    std::optional<QString> folderForWatch(int wd) const;
    std::optional<int> watchForFolder(const QString& folder) const;

    // Removes one descriptor; returns its folder if it was known.
    std::optional<QString> removeWatch(int wd);
    // Removes `folder` and every folder under it; returns their descriptors.
    QList<int> removeTree(const QString& folder);
    // Renames `from` and every folder under it to lie under `to` instead.
    void moveTree(const QString& from, const QString& to);

    // `folder` and every watched folder under it.
    QStringList foldersInTree(const QString& folder) const;
    QList<int> watches() const { return m_folderForWatch.keys(); }
    qsizetype size() const { return m_folderForWatch.size(); }
    void clear();

private:
    // Keys under `folder` ("folder/..."), which sort together.
    QMap<QString, int>::const_iterator beginBelow(const QString& folder) const;

    QHash<int, QString> m_folderForWatch;
    QMap<QString, int> m_watchForFolder; // sorted, so a folder's tree is one range
};

// True when `path` is `folder` or lies under it.
bool vrlPathIsInTree(const QString& path, const QString& folder);
