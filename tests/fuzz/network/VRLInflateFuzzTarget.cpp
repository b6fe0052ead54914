// VRLInflateFuzzTarget.cpp
//
// The gzip inflater and its ceiling. Whatever the bytes: no crash, never more output than the
// ceiling, the same result whatever the ceiling as long as it is not reached, and the same bytes
// inflated piece by piece as at once.
#include "VRLFuzzCheck.h"
#include "transport/VRLDataDecompressor.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    constexpr qint64 smallCeiling = 16 * 1024, largeCeiling = 1024 * 1024;
    const VRLResult<QByteArray> small = VRLDataDecompressor::uncompressData(input, smallCeiling);
    const VRLResult<QByteArray> large = VRLDataDecompressor::uncompressData(input, largeCeiling);
    if (small) VRL_FUZZ_CHECK(small->size() <= smallCeiling, "output past the ceiling");
    if (large) VRL_FUZZ_CHECK(large->size() <= largeCeiling, "output past the ceiling");
    if (small) VRL_FUZZ_CHECK(large && *large == *small, "result depends on an unreached ceiling");
    if (large && large->size() <= smallCeiling)
        VRL_FUZZ_CHECK(small && *small == *large, "ceiling refused too early");

    // Piece by piece with a bounded output per piece, as downloads are inflated.
    VRLDataDecompressor pieces;
    QByteArray joined;
    bool failed = false;
    const qint64 step = 1 + (size % 97);
    for (qint64 offset = 0; offset < input.size() && !pieces.finished(); offset += step) {
        const VRLResult<QByteArray> piece = pieces.uncompressBytes(
            input.constData() + offset, qMin(step, input.size() - offset), largeCeiling - joined.size());
        if (!piece) {
            failed = true;
            break;
        }
        VRL_FUZZ_CHECK(piece->size() <= largeCeiling - joined.size(), "piece past its limit");
        joined.append(*piece);
    }
    if (large)
        VRL_FUZZ_CHECK(!failed && pieces.finished() && joined == *large, "pieces differ from the whole");
    return 0;
}
