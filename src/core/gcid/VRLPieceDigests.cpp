// VRLPieceDigests.cpp
//
// Piece digests with OpenSSL's MD5. Thread: any.
#include "gcid/VRLPieceDigests.h"

#include <openssl/evp.h>

#include <memory>

namespace {

constexpr uint32_t kPiece = 4096;

const EVP_MD* md5() {
    // Fetched once: an implicit fetch on every init would cost more than hashing a piece.
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return digest;
}

struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

void VRLPieceDigests::computeSerially(const unsigned char* buffer, uint32_t length, unsigned char* digests) {
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    const uint32_t count = pieceCount(length);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t pieceLength = i + 1 < count ? kPiece : ((length - 1) & 0xFFF) + 1;
        unsigned int written = 0;
        EVP_DigestInit_ex2(context.get(), md5(), nullptr);
        EVP_DigestUpdate(context.get(), buffer + static_cast<size_t>(i) * kPiece, pieceLength);
        EVP_DigestFinal_ex(context.get(), digests + static_cast<size_t>(i) * 16, &written);
    }
}

void VRLPieceDigests::compute(const unsigned char* buffer, uint32_t length, unsigned char* digests) {
    computeSerially(buffer, length, digests);
}
