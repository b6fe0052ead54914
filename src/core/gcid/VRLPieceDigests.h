// VRLPieceDigests.h
//
// MD5 of every 4096-byte piece of a buffer, written one after another (16 bytes per piece): the
// inner loop of content identity, where nearly all of its time goes.
// Thread: any; no shared state.
#pragma once

#include <cstdint>

class VRLPieceDigests {
public:
    // Number of pieces of a buffer of `length` bytes (length >= 1).
    static uint32_t pieceCount(uint32_t length) { return ((length - 1) >> 12) + 1; }

    // Writes pieceCount(length) × 16 bytes of MD5 digests to `digests`.
    static void compute(const unsigned char* buffer, uint32_t length, unsigned char* digests);

    // The same with OpenSSL only, one piece after another (the reference the fast path is checked against).
    static void computeSerially(const unsigned char* buffer, uint32_t length, unsigned char* digests);
};
