// VRLPieceDigests.cpp
//
// Piece digests. The pieces of a block are independent MD5 messages, so on processors with AVX2
// eight of them are hashed side by side, one per 32-bit lane (the same published algorithm, run
// eight times at once); what does not fill a group of eight, and every machine without AVX2, goes
// through OpenSSL one piece after another. Thread: any.
#include "gcid/VRLPieceDigests.h"

#include <openssl/evp.h>

#include <memory>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Defined only for GCC-compatible compilers on x86-64, where the AVX2 intrinsics and
// __builtin_cpu_supports exist. Elsewhere only the serial path is built.
#define VRL_HAVE_AVX2_PATH 1
#endif

namespace {

// Piece size; each piece of a block is hashed as its own MD5 message.
constexpr uint32_t kPiece = 4096;

const EVP_MD* md5() {
    // Fetched once: an implicit fetch on every init would cost more than hashing a piece.
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return digest;
}

struct ContextDeleter {
    // Lets unique_ptr free an EVP_MD_CTX with EVP_MD_CTX_free.
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

#ifdef VRL_HAVE_AVX2_PATH

#define VRL_ADD(x, y) _mm256_add_epi32((x), (y))
// Rotates each 32-bit lane left using two shifts and an OR, since AVX2 has no 32-bit rotate. s
// lies between 4 and 23 in every use, so neither shift count is 0 or 32.
#define VRL_ROTL(x, s) _mm256_or_si256(_mm256_slli_epi32((x), (s)), _mm256_srli_epi32((x), 32 - (s)))
// F in select form, d ^ (b & (c ^ d)): it takes c's bit where b has a 1 and d's bit where b has a
// 0.
#define VRL_F(b, c, d) _mm256_xor_si256((d), _mm256_and_si256((b), _mm256_xor_si256((c), (d))))
// G in the same select form: b's bit where d has a 1, c's bit where d has a 0.
#define VRL_G(b, c, d) _mm256_xor_si256((c), _mm256_and_si256((d), _mm256_xor_si256((b), (c))))
#define VRL_H(b, c, d) _mm256_xor_si256(_mm256_xor_si256((b), (c)), (d))
#define VRL_I(b, c, d) _mm256_xor_si256((c), _mm256_or_si256((b), _mm256_xor_si256((d), ones)))
// One step in all eight lanes at once: a becomes b + rotl(a + f(b, c, d) + word + k, s), with the
// constant broadcast to every lane.
#define VRL_STEP(f, a, b, c, d, word, k, s)                                                                  \
    a = VRL_ADD(                                                                                             \
        b,                                                                                                   \
        VRL_ROTL(VRL_ADD(VRL_ADD(a, f(b, c, d)), VRL_ADD(word, _mm256_set1_epi32(static_cast<int>(k)))), s))

// Words w..w+7 of one 64-byte chunk of eight pieces, turned so that vector i holds word w+i of
// every piece (lane k = piece k).
__attribute__((target("avx2"))) inline void loadTransposed(const unsigned char* chunk, __m256i* out) {
    // r[k] holds words w..w+7 of piece k. Pieces sit kPiece bytes apart, so the eight pieces must
    // be consecutive in memory.
    __m256i r[8];
    for (int k = 0; k < 8; ++k)
        r[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + static_cast<size_t>(k) * kPiece));
    // 32-bit interleave within each 128-bit half: t0 is r0w0 r1w0 r0w1 r1w1 | r0w4 r1w4 r0w5 r1w5.
    // t1 is the same for words 2, 3 | 6, 7.
    const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    // 64-bit interleave: u0 is r0w0 r1w0 r2w0 r3w0 | r0w4 r1w4 r2w4 r3w4, word 0 of pieces 0..3
    // below and word 4 above. u1 carries words 1 and 5, u2 words 2 and 6, u3 words 3 and 7. u4..u7
    // do the same for pieces 4..7.
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // 0x20 joins the low halves of both arguments and 0x31 the high halves. So out[0] is word w of
    // pieces 0..7 and out[4] is word w+4.
    out[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    out[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    out[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    out[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    out[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    out[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    out[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    out[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// MD5 of eight consecutive whole pieces starting at `first`; 8 × 16 digest bytes to `digests`.
__attribute__((target("avx2"))) void md5EightPieces(const unsigned char* first, unsigned char* digests) {
    // All bits set, used by VRL_I.
    const __m256i ones = _mm256_set1_epi32(-1);
    // Every lane starts from the same MD5 initial state.
    __m256i a = _mm256_set1_epi32(0x67452301), b = _mm256_set1_epi32(static_cast<int>(0xefcdab89u));
    __m256i c = _mm256_set1_epi32(static_cast<int>(0x98badcfeu)), d = _mm256_set1_epi32(0x10325476);
    // 64 data chunks of 64 bytes per piece; the loop runs once more for the padding chunk.
    constexpr int kChunks = kPiece / 64;
    for (int chunk = 0; chunk <= kChunks; ++chunk) {
        __m256i m[16];
        if (chunk < kChunks) {
            // Bytes 0..31 of the chunk give message words 0..7 and bytes 32..63 give words 8..15,
            // with lane k always taken from piece k.
            loadTransposed(first + chunk * 64, m);
            loadTransposed(first + chunk * 64 + 32, m + 8);
        } else {
            // Every piece here is 4096 bytes long, so they share one padding chunk: 0x80, zeros,
            // and the length in bits.
            for (int w = 0; w < 16; ++w)
                m[w] = _mm256_setzero_si256();
            // Words are little-endian, so 0x80 in word 0 is the chunk's first byte. Word 14 holds
            // the low 32 bits of the bit length, 32768, and word 15 its high half, 0.
            m[0] = _mm256_set1_epi32(0x80);
            m[14] = _mm256_set1_epi32(static_cast<int>(kPiece * 8));
        }
        // The state before this chunk, added back after its 64 steps.
        const __m256i aa = a, bb = b, cc = c, dd = d;
        // Round 1: F, message words 0 to 15 in order.
        VRL_STEP(VRL_F, a, b, c, d, m[0], 0xd76aa478u, 7);
        VRL_STEP(VRL_F, d, a, b, c, m[1], 0xe8c7b756u, 12);
        VRL_STEP(VRL_F, c, d, a, b, m[2], 0x242070dbu, 17);
        VRL_STEP(VRL_F, b, c, d, a, m[3], 0xc1bdceeeu, 22);
        VRL_STEP(VRL_F, a, b, c, d, m[4], 0xf57c0fafu, 7);
        VRL_STEP(VRL_F, d, a, b, c, m[5], 0x4787c62au, 12);
        VRL_STEP(VRL_F, c, d, a, b, m[6], 0xa8304613u, 17);
        VRL_STEP(VRL_F, b, c, d, a, m[7], 0xfd469501u, 22);
        VRL_STEP(VRL_F, a, b, c, d, m[8], 0x698098d8u, 7);
        VRL_STEP(VRL_F, d, a, b, c, m[9], 0x8b44f7afu, 12);
        VRL_STEP(VRL_F, c, d, a, b, m[10], 0xffff5bb1u, 17);
        VRL_STEP(VRL_F, b, c, d, a, m[11], 0x895cd7beu, 22);
        VRL_STEP(VRL_F, a, b, c, d, m[12], 0x6b901122u, 7);
        VRL_STEP(VRL_F, d, a, b, c, m[13], 0xfd987193u, 12);
        VRL_STEP(VRL_F, c, d, a, b, m[14], 0xa679438eu, 17);
        VRL_STEP(VRL_F, b, c, d, a, m[15], 0x49b40821u, 22);
        // Round 2: G, words starting at 1 and advancing by 5 mod 16.
        VRL_STEP(VRL_G, a, b, c, d, m[1], 0xf61e2562u, 5);
        VRL_STEP(VRL_G, d, a, b, c, m[6], 0xc040b340u, 9);
        VRL_STEP(VRL_G, c, d, a, b, m[11], 0x265e5a51u, 14);
        VRL_STEP(VRL_G, b, c, d, a, m[0], 0xe9b6c7aau, 20);
        VRL_STEP(VRL_G, a, b, c, d, m[5], 0xd62f105du, 5);
        VRL_STEP(VRL_G, d, a, b, c, m[10], 0x02441453u, 9);
        VRL_STEP(VRL_G, c, d, a, b, m[15], 0xd8a1e681u, 14);
        VRL_STEP(VRL_G, b, c, d, a, m[4], 0xe7d3fbc8u, 20);
        VRL_STEP(VRL_G, a, b, c, d, m[9], 0x21e1cde6u, 5);
        VRL_STEP(VRL_G, d, a, b, c, m[14], 0xc33707d6u, 9);
        VRL_STEP(VRL_G, c, d, a, b, m[3], 0xf4d50d87u, 14);
        VRL_STEP(VRL_G, b, c, d, a, m[8], 0x455a14edu, 20);
        VRL_STEP(VRL_G, a, b, c, d, m[13], 0xa9e3e905u, 5);
        VRL_STEP(VRL_G, d, a, b, c, m[2], 0xfcefa3f8u, 9);
        VRL_STEP(VRL_G, c, d, a, b, m[7], 0x676f02d9u, 14);
        VRL_STEP(VRL_G, b, c, d, a, m[12], 0x8d2a4c8au, 20);
        // Round 3: H, words starting at 5 and advancing by 3 mod 16.
        VRL_STEP(VRL_H, a, b, c, d, m[5], 0xfffa3942u, 4);
        VRL_STEP(VRL_H, d, a, b, c, m[8], 0x8771f681u, 11);
        VRL_STEP(VRL_H, c, d, a, b, m[11], 0x6d9d6122u, 16);
        VRL_STEP(VRL_H, b, c, d, a, m[14], 0xfde5380cu, 23);
        VRL_STEP(VRL_H, a, b, c, d, m[1], 0xa4beea44u, 4);
        VRL_STEP(VRL_H, d, a, b, c, m[4], 0x4bdecfa9u, 11);
        VRL_STEP(VRL_H, c, d, a, b, m[7], 0xf6bb4b60u, 16);
        VRL_STEP(VRL_H, b, c, d, a, m[10], 0xbebfbc70u, 23);
        VRL_STEP(VRL_H, a, b, c, d, m[13], 0x289b7ec6u, 4);
        VRL_STEP(VRL_H, d, a, b, c, m[0], 0xeaa127fau, 11);
        VRL_STEP(VRL_H, c, d, a, b, m[3], 0xd4ef3085u, 16);
        VRL_STEP(VRL_H, b, c, d, a, m[6], 0x04881d05u, 23);
        VRL_STEP(VRL_H, a, b, c, d, m[9], 0xd9d4d039u, 4);
        VRL_STEP(VRL_H, d, a, b, c, m[12], 0xe6db99e5u, 11);
        VRL_STEP(VRL_H, c, d, a, b, m[15], 0x1fa27cf8u, 16);
        VRL_STEP(VRL_H, b, c, d, a, m[2], 0xc4ac5665u, 23);
        // Round 4: I, words starting at 0 and advancing by 7 mod 16.
        VRL_STEP(VRL_I, a, b, c, d, m[0], 0xf4292244u, 6);
        VRL_STEP(VRL_I, d, a, b, c, m[7], 0x432aff97u, 10);
        VRL_STEP(VRL_I, c, d, a, b, m[14], 0xab9423a7u, 15);
        VRL_STEP(VRL_I, b, c, d, a, m[5], 0xfc93a039u, 21);
        VRL_STEP(VRL_I, a, b, c, d, m[12], 0x655b59c3u, 6);
        VRL_STEP(VRL_I, d, a, b, c, m[3], 0x8f0ccc92u, 10);
        VRL_STEP(VRL_I, c, d, a, b, m[10], 0xffeff47du, 15);
        VRL_STEP(VRL_I, b, c, d, a, m[1], 0x85845dd1u, 21);
        VRL_STEP(VRL_I, a, b, c, d, m[8], 0x6fa87e4fu, 6);
        VRL_STEP(VRL_I, d, a, b, c, m[15], 0xfe2ce6e0u, 10);
        VRL_STEP(VRL_I, c, d, a, b, m[6], 0xa3014314u, 15);
        VRL_STEP(VRL_I, b, c, d, a, m[13], 0x4e0811a1u, 21);
        VRL_STEP(VRL_I, a, b, c, d, m[4], 0xf7537e82u, 6);
        VRL_STEP(VRL_I, d, a, b, c, m[11], 0xbd3af235u, 10);
        VRL_STEP(VRL_I, c, d, a, b, m[2], 0x2ad7d2bbu, 15);
        VRL_STEP(VRL_I, b, c, d, a, m[9], 0xeb86d391u, 21);
        a = VRL_ADD(a, aa);
        b = VRL_ADD(b, bb);
        c = VRL_ADD(c, cc);
        d = VRL_ADD(d, dd);
    }
    // Aligned to 32 bytes because _mm256_store_si256 needs an aligned address.
    alignas(32) uint32_t words[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[0]), a);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[1]), b);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[2]), c);
    _mm256_store_si256(reinterpret_cast<__m256i*>(words[3]), d);
    // Each lane's digest is a, b, c, d in that order, each word least significant byte first, 16
    // bytes per lane at lane * 16.
    for (int lane = 0; lane < 8; ++lane)
        for (int word = 0; word < 4; ++word)
            for (int byte = 0; byte < 4; ++byte)
                digests[lane * 16 + word * 4 + byte] =
                    static_cast<unsigned char>(words[word][lane] >> (8 * byte));
}

bool hasAVX2() {
    // Checked once at run time and cached, so the AVX2 code runs only on processors that have it.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

#endif // VRL_HAVE_AVX2_PATH

} // namespace

void VRLPieceDigests::computeSerially(const unsigned char* buffer, uint32_t length, unsigned char* digests) {
    // One context serves every piece; EVP_DigestInit_ex2 resets it before each one.
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    const uint32_t count = pieceCount(length);
    for (uint32_t i = 0; i < count; ++i) {
        // Whole pieces are 4096 bytes and the last one holds the rest. For length 10000 it is
        // (9999 & 0xFFF) + 1 = 1808 bytes after two whole pieces; a multiple of 4096 gives a full
        // last piece.
        const uint32_t pieceLength = i + 1 < count ? kPiece : ((length - 1) & 0xFFF) + 1;
        unsigned int written = 0;
        EVP_DigestInit_ex2(context.get(), md5(), nullptr);
        EVP_DigestUpdate(context.get(), buffer + static_cast<size_t>(i) * kPiece, pieceLength);
        // Each digest goes to offset i * 16, so `digests` needs room for 16 bytes per piece.
        EVP_DigestFinal_ex(context.get(), digests + static_cast<size_t>(i) * 16, &written);
    }
}

void VRLPieceDigests::compute(const unsigned char* buffer, uint32_t length, unsigned char* digests) {
    uint32_t done = 0; // whole pieces already hashed
#ifdef VRL_HAVE_AVX2_PATH
    if (hasAVX2()) {
        // Only groups of eight whole pieces go through AVX2; 40000 bytes hold 9 whole pieces, so
        // one group of 8.
        const uint32_t groups = (length / kPiece) / 8;
        for (uint32_t g = 0; g < groups; ++g)
            md5EightPieces(buffer + static_cast<size_t>(g) * 8 * kPiece,
                           digests + static_cast<size_t>(g) * 8 * 16);
        // `done` counts pieces; for a full 4 MiB block all 1024 pieces are done here and nothing
        // is left.
        done = groups * 8;
    }
#endif
    // Whatever remains is hashed serially, with buffer and digests shifted by `done` pieces. For
    // 40000 bytes that is 7232 bytes, as pieces of 4096 and 3136. Without AVX2, `done` is 0 and
    // the whole buffer goes this way. The multiply is widened to 64 bits before the comparison.
    if (static_cast<uint64_t>(done) * kPiece < length)
        computeSerially(buffer + static_cast<size_t>(done) * kPiece, length - done * kPiece,
                        digests + static_cast<size_t>(done) * 16);
}
