// VRLHashedFileRegistry.cpp
//
// The process-wide record of hashed versions. Thread: any.
#include "gcid/VRLHashedFileRegistry.h"

VRLHashedFileRegistry& VRLHashedFileRegistry::shared() {
    static VRLHashedFileRegistry registry;
    return registry;
}

void VRLHashedFileRegistry::record(const QString& path, const QByteArray& gcid,
                                   const VRLNoFollowFile::Identity& identity) {
    // Inserting replaces any earlier entry for the path and stamps it with the next generation, so
    // a path's age is that of its latest hash.
    std::lock_guard guard(m_lock);
    m_entries.insert(path, Entry{gcid, identity, ++m_generation});
    if (m_entries.size() <= kCapacity) return;
    // Each live entry has its own generation and the newest is m_generation. Keeping only those
    // above m_generation - 10000 therefore leaves at most 10000 entries. Example: with 20001
    // entries numbered 1..20001, generations 1..10001 are removed.
    const quint64 oldest = m_generation - quint64(kCapacity / 2);
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->generation <= oldest ? m_entries.erase(it) : std::next(it);
}

std::optional<VRLNoFollowFile::Identity> VRLHashedFileRegistry::identityFor(const QString& path,
                                                                            const QByteArray& gcid) const {
    std::lock_guard guard(m_lock);
    const auto found = m_entries.constFind(path);
    // Only the latest hash of a path counts. An absent GCID, an unknown path or a GCID from an
    // earlier version gives no identity.
    if (found == m_entries.constEnd() || gcid.isNull() || found->gcid != gcid) return std::nullopt;
    return found->identity;
}
