// VRLHashedFileRegistry.h
//
// What the hashing of local files saw: for each path, the GCID it computed and the identity
// (device, inode, size, modification time) of the version it read. An upload sends a file only
// when the descriptor it opens has the identity recorded for the GCID its commit announced, so a
// file swapped for a link or rewritten after it was hashed is never sent as that content.
// Kept in memory and bounded: a path it no longer knows is hashed again before its upload.
// Thread: any; one lock.
#pragma once

#include "gcid/VRLNoFollowFile.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>
#include <optional>

class VRLHashedFileRegistry {
public:
    static VRLHashedFileRegistry& shared();

    // The file at `path` (absolute, as hashed) had `gcid` in the version with `identity`.
    void record(const QString& path, const QByteArray& gcid, const VRLNoFollowFile::Identity& identity);
    // The identity of the version of `path` last hashed, when that hash gave `gcid`.
    std::optional<VRLNoFollowFile::Identity> identityFor(const QString& path, const QByteArray& gcid) const;

    // The most paths remembered; past it the oldest half is forgotten.
    static constexpr qsizetype kCapacity = 20000;

private:
    struct Entry {
        QByteArray gcid;
        VRLNoFollowFile::Identity identity;
        quint64 generation = 0;
    };
    mutable std::mutex m_lock;
    QHash<QString, Entry> m_entries;
    quint64 m_generation = 0;
};
