// VRL_SHA1.h
//
// SHA-1 and MD5 digests of byte arrays (OpenSSL EVP).
// Thread: any; no shared state.
#pragma once

#include <QByteArray>

// The 20-byte SHA-1 digest of the data.
QByteArray vrl_SHA1(const QByteArray& data);

// The 16-byte MD5 digest of the data.
QByteArray vrl_MD5(const QByteArray& data);
