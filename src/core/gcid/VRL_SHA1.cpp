// VRL_SHA1.cpp
//
// One-shot digests over OpenSSL's EVP interface. Thread: any.
#include "gcid/VRL_SHA1.h"

#include <openssl/evp.h>

namespace {

// Sizes the output to the algorithm's digest length (20 bytes for SHA-1, 16 for MD5) and hashes
// the whole array in one EVP_Digest call with the default engine.
QByteArray digest(const EVP_MD* md, const QByteArray& data) {
    QByteArray out(EVP_MD_get_size(md), Qt::Uninitialized);
    unsigned int length = 0;
    EVP_Digest(data.constData(), static_cast<size_t>(data.size()),
               reinterpret_cast<unsigned char*>(out.data()), &length, md, nullptr);
    // Keeps exactly the number of bytes EVP_Digest reports having written.
    out.truncate(static_cast<qsizetype>(length));
    return out;
}

} // namespace

QByteArray vrl_SHA1(const QByteArray& data) {
    return digest(EVP_sha1(), data);
}

QByteArray vrl_MD5(const QByteArray& data) {
    return digest(EVP_md5(), data);
}
