// VRLDataCompressor.h
//
// Incremental gzip compression over zlib (default level, deflate, window bits 31, memory level 8),
// for request bodies sent with "Content-Encoding: gzip".
// Thread: one compressor is used by one thread at a time.
#pragma once

#include "platform/VRLResult.h"

#include <QByteArray>
#include <QString>

#include <memory>

class VRLDataCompressor {
public:
    VRLDataCompressor();
    ~VRLDataCompressor();
    VRLDataCompressor(const VRLDataCompressor&) = delete;
    VRLDataCompressor& operator=(const VRLDataCompressor&) = delete;

    // Compresses the next piece of input; `finish` ends the gzip stream.
    VRLResult<QByteArray> compressBytes(const char* bytes, qint64 length, bool finish);

    // The whole of `data` as one gzip stream.
    static VRLResult<QByteArray> compressData(const QByteArray& data);
    // `sourcePath` compressed into a new file at `destinationPath`, read and written in pieces.
    static VRLResult<void> compressDataFromFile(const QString& sourcePath, const QString& destinationPath);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    int m_initResult = 0;
};
