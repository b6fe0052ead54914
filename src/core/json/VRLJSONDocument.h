// VRLJSONDocument.h
//
// The storage behind decoded JSON values: the input bytes (strings without escapes are views into
// them), an arena that holds every container's items and every string that had escapes, and the
// root node. The reader fills it; afterwards it is never changed, so any thread may read it, and
// every VRLJSONValue taken from it shares ownership of it.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

enum class VRLJSONKind : quint8 { Absent, Null, Bool, Int64, UInt64, Double, String, Array, Dictionary };

// One decoded value in 16 bytes. Containers point at their items in the arena: an array at `size`
// nodes, a dictionary at `size` (key, value) node pairs, followed, for large dictionaries
// (flag `Indexed`), by `size` quint32 member numbers sorted by key for binary search.
struct VRLJSONNode {
    union {
        qint64 i;
        quint64 u; // also a boolean (0 or 1)
        double d;
        const char* s;
        const VRLJSONNode* items;
    };
    quint32 size; // bytes of a string, elements of an array, members of a dictionary
    VRLJSONKind kind;
    quint8 flags;

    enum : quint8 { Indexed = 1 };
    // Dictionaries up to this many members are searched linearly; larger ones carry an index.
    static constexpr quint32 linearSearchLimit = 16;

    const quint32* keyIndex() const { return reinterpret_cast<const quint32*>(items + 2 * size); }
};
static_assert(sizeof(VRLJSONNode) == 16, "nodes are kept small so that large lists stay compact");

// The order of a dictionary's key index: by length first, then bytes. Any total order serves
// binary search; this one rejects most keys on their length alone.
inline bool vrlJSONKeyLess(QByteArrayView a, QByteArrayView b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return std::memcmp(a.data(), b.data(), size_t(a.size())) < 0;
}

// Keys are short: a plain loop beats a call into the C library for each comparison.
inline bool vrlJSONSameBytes(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

class VRLJSONDocument {
public:
    explicit VRLJSONDocument(QByteArray input);
    VRLJSONDocument(const VRLJSONDocument&) = delete;
    VRLJSONDocument& operator=(const VRLJSONDocument&) = delete;

    // Uninitialised memory aligned for nodes; lives as long as the document.
    void* allocate(std::size_t bytes);

    const QByteArray& input() const { return m_input; }

    VRLJSONNode root{};

private:
    QByteArray m_input;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    char* m_cursor = nullptr;
    std::size_t m_left = 0;
    std::size_t m_nextBlockSize;
};
