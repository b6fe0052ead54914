// VRLDataDecompressor.h
//
// Incremental decompression of gzip (or zlib) data over zlib (window bits 47: header detected),
// for answers that arrive with "Content-Encoding: gzip". Output is bounded by a ceiling so that a
// small hostile answer cannot inflate into all of memory or disk.
// Thread: one decompressor is used by one thread at a time.
#pragma once

#include "platform/VRLResult.h"

#include <QByteArray>
#include <QString>

#include <memory>

class VRLDataDecompressor {
public:
    // Answers held in memory never inflate past this many bytes.
    static constexpr qint64 DefaultMemoryCeiling = 256LL * 1024 * 1024;

    VRLDataDecompressor();
    ~VRLDataDecompressor();
    VRLDataDecompressor(const VRLDataDecompressor&) = delete;
    VRLDataDecompressor& operator=(const VRLDataDecompressor&) = delete;

    // Inflates the next piece of input. `finished()` tells when the gzip stream has ended. With
    // `outputLimit` (>= 0) it fails with code 11 as soon as the piece would inflate past it.
    VRLResult<QByteArray> uncompressBytes(const char* bytes, qint64 length, qint64 outputLimit = -1);
    bool finished() const { return m_finished; }

    // The whole of `data` inflated; fails with code 11 past `ceiling` bytes of output.
    static VRLResult<QByteArray> uncompressData(const QByteArray& data,
                                                qint64 ceiling = DefaultMemoryCeiling);
    // `sourcePath` inflated into a new file at `destinationPath`; fails with code 11 past
    // `ceiling` bytes of output (-1: the disk is the limit). A failed write is reported.
    static VRLResult<void> uncompressDataFromFile(const QString& sourcePath, const QString& destinationPath,
                                                  qint64 ceiling = -1);

private:
    struct Stream;
    std::unique_ptr<Stream> m_stream;
    int m_initResult = 0;
    bool m_finished = false;
};
