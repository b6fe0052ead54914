// VRLPathWatcherWatchTable.cpp
//
// The two maps of the watch table. Thread: the event stream's reading thread.
#include "pathwatch/VRLPathWatcherWatchTable.h"

// Prefix test with a boundary: /a/b is in /a and in /a/b, /a/bc is not; the trailing-slash case
// lets "/" hold every absolute path.
bool vrlPathIsInTree(const QString& path, const QString& folder) {
    if (!path.startsWith(folder)) return false;
    return path.size() == folder.size() || path.at(folder.size()) == QLatin1Char('/') || folder.endsWith('/');
}

// Keeps both maps one-to-one: drops the descriptor's old path and any other descriptor on this
// path, e.g. wd 5 on /a, then insert(5, "/b") forgets /a.
void VRLPathWatcherWatchTable::insert(int wd, const QString& folder) {
    const auto old = m_folderForWatch.constFind(wd);
    if (old != m_folderForWatch.constEnd() && *old != folder) m_watchForFolder.remove(*old);
    const auto previous = m_watchForFolder.constFind(folder);
    if (previous != m_watchForFolder.constEnd() && *previous != wd) m_folderForWatch.remove(*previous);
    m_folderForWatch.insert(wd, folder);
    m_watchForFolder.insert(folder, wd);
}

std::optional<QString> VRLPathWatcherWatchTable::folderForWatch(int wd) const {
    const auto it = m_folderForWatch.constFind(wd);
    if (it == m_folderForWatch.constEnd()) return std::nullopt;
    return *it;
}

std::optional<int> VRLPathWatcherWatchTable::watchForFolder(const QString& folder) const {
    const auto it = m_watchForFolder.constFind(folder);
    if (it == m_watchForFolder.constEnd()) return std::nullopt;
    return *it;
}

std::optional<QString> VRLPathWatcherWatchTable::removeWatch(int wd) {
    const auto it = m_folderForWatch.find(wd);
    if (it == m_folderForWatch.end()) return std::nullopt;
    QString folder = *it;
    m_folderForWatch.erase(it);
    m_watchForFolder.remove(folder);
    return folder;
}

// Every key under the folder starts with folder + "/", and such keys are contiguous in the sorted
// map from this bound.
QMap<QString, int>::const_iterator VRLPathWatcherWatchTable::beginBelow(const QString& folder) const {
    return m_watchForFolder.lowerBound(folder == QLatin1String("/") ? folder : folder + QLatin1Char('/'));
}

QStringList VRLPathWatcherWatchTable::foldersInTree(const QString& folder) const {
    QStringList result;
    if (m_watchForFolder.contains(folder)) result.append(folder);
    const QString below = folder == QLatin1String("/") ? folder : folder + QLatin1Char('/');
    // Stops at the first key without the prefix; the key != folder test matters only for "/",
    // whose prefix equals the folder itself.
    for (auto it = beginBelow(folder); it != m_watchForFolder.constEnd() && it.key().startsWith(below); ++it)
        if (it.key() != folder) result.append(it.key());
    return result;
}

QList<int> VRLPathWatcherWatchTable::removeTree(const QString& folder) {
    QList<int> removed;
    for (const QString& path : foldersInTree(folder)) {
        const int wd = m_watchForFolder.take(path);
        m_folderForWatch.remove(wd);
        removed.append(wd);
    }
    return removed;
}

// Collects every renamed path before inserting, so no insert meets a path still to be moved; e.g.
// /a/b moved from /a to /c becomes /c/b. insert then overwrites the old path in m_folderForWatch.
void VRLPathWatcherWatchTable::moveTree(const QString& from, const QString& to) {
    QList<QPair<QString, int>> moved;
    for (const QString& path : foldersInTree(from))
        moved.append({to + path.mid(from.size()), m_watchForFolder.take(path)});
    for (const auto& [path, wd] : moved)
        insert(wd, path);
}

void VRLPathWatcherWatchTable::clear() {
    m_folderForWatch.clear();
    m_watchForFolder.clear();
}
