// VRLJSONDocument.cpp
//
// Arena of decoded JSON storage. Thread: filled by one reader, then read-only from any thread.
#include "json/VRLJSONDocument.h"

#include <algorithm>

namespace {
constexpr std::size_t alignment = alignof(VRLJSONNode);
constexpr std::size_t firstBlockSize = 4096;
constexpr std::size_t largestBlockSize = std::size_t(16) << 20;
} // namespace

VRLJSONDocument::VRLJSONDocument(QByteArray input) : m_input(std::move(input)) {
    // A list answer needs roughly as many bytes of nodes as it has bytes of text; starting near
    // that size saves most of the block hops without wasting much on small answers.
    m_nextBlockSize = std::clamp<std::size_t>(std::size_t(m_input.size()), firstBlockSize, largestBlockSize);
}

void* VRLJSONDocument::allocate(std::size_t bytes) {
    bytes = (bytes + alignment - 1) & ~(alignment - 1);
    if (bytes > m_left) {
        const std::size_t blockSize = std::max(bytes, m_nextBlockSize);
        m_blocks.push_back(std::make_unique_for_overwrite<char[]>(blockSize));
        m_cursor = m_blocks.back().get();
        m_left = blockSize;
        m_nextBlockSize = std::min(m_nextBlockSize * 2, largestBlockSize);
    }
    void* result = m_cursor;
    m_cursor += bytes;
    m_left -= bytes;
    return result;
}
