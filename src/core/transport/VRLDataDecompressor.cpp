// VRLDataDecompressor.cpp
//
// gzip decompression over zlib. Thread: the caller's.
#include "transport/VRLDataDecompressor.h"

#include "transport/VRLHTTPRequestError.h"

#include <QFile>

#include <zlib.h>

struct VRLDataDecompressor::Stream {
    z_stream z{};
};

VRLDataDecompressor::VRLDataDecompressor() : m_stream(std::make_unique<Stream>()) {
    // Window bits 47 (32 + 15) lets zlib detect a gzip or zlib header and use a 32 KiB window.
    m_initResult = inflateInit2(&m_stream->z, 47);
}

VRLDataDecompressor::~VRLDataDecompressor() {
    if (m_initResult == Z_OK) inflateEnd(&m_stream->z);
}

VRLResult<QByteArray> VRLDataDecompressor::uncompressBytes(const char* bytes, qint64 length,
                                                           qint64 outputLimit) {
    if (m_initResult != Z_OK) return VRLHTTPRequestErrors::decompressionFailed(m_initResult);
    // Empty input, or any input after the stream has ended, yields empty output, so trailing bytes
    // are ignored.
    if (length <= 0 || m_finished) return QByteArray();
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z.avail_in = static_cast<uInt>(length);
    // The step is twice the input, kept between 16 KiB and 4 MiB. Example: a 16 KiB slice grows by
    // 32 KiB, and 100 bytes grow by 16 KiB.
    const qint64 step = qBound<qint64>(qint64(16) * 1024, length * 2, qint64(4) * 1024 * 1024);
    QByteArray out;
    qint64 produced = 0;
    while (z.avail_in > 0 && !m_finished) {
        if (outputLimit >= 0 && produced > outputLimit)
            return VRLHTTPRequestErrors::inflatedTooLarge(outputLimit);
        if (out.size() - produced < 1) {
            // Never more room than the limit allows plus one byte, which tells that it was passed.
            qint64 grown = out.size() + step;
            // Example: a limit of 1000 caps the buffer at 1001 bytes. Filling it makes produced
            // 1001, which the check above rejects on the next round.
            if (outputLimit >= 0) grown = qMin(grown, outputLimit + 1);
            out.resize(grown);
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const uInt before = z.avail_out;
        const int status = inflate(&z, Z_NO_FLUSH);
        produced += before - z.avail_out;
        // Z_BUF_ERROR with a full buffer only means more room is needed, and the loop grows the
        // buffer. Any other status that is not Z_OK fails.
        if (status == Z_STREAM_END)
            m_finished = true;
        else if (status != Z_OK && !(status == Z_BUF_ERROR && z.avail_out == 0))
            return VRLHTTPRequestErrors::decompressionFailed(status);
    }
    // This catches output that reached limit + 1 in the loop's final round.
    if (outputLimit >= 0 && produced > outputLimit)
        return VRLHTTPRequestErrors::inflatedTooLarge(outputLimit);
    out.truncate(produced);
    return out;
}

VRLResult<QByteArray> VRLDataDecompressor::uncompressData(const QByteArray& data, qint64 ceiling) {
    VRLDataDecompressor decompressor;
    QByteArray out;
    // Inflate in slices, each bounded by what is left of the ceiling: a bomb stops at the ceiling.
    constexpr qint64 slice = 64 * 1024;
    // Each slice gets what is left of the ceiling, and the loop stops at stream end, so input
    // after the gzip trailer is never read.
    for (qint64 offset = 0; offset < data.size() && !decompressor.finished(); offset += slice) {
        auto piece = decompressor.uncompressBytes(data.constData() + offset,
                                                  qMin(slice, data.size() - offset), ceiling - out.size());
        if (!piece) {
            // The error names the slice's remaining limit, so it is made again with the whole
            // ceiling.
            if (piece.error().userInfo.contains(QStringLiteral("VRLInflateCeiling")))
                return VRLHTTPRequestErrors::inflatedTooLarge(ceiling);
            return piece.error();
        }
        out.append(*piece);
    }
    // Input that ran out before the gzip trailer counts as corrupt data.
    if (!decompressor.finished()) return VRLHTTPRequestErrors::decompressionFailed(Z_DATA_ERROR);
    return out;
}

VRLResult<void> VRLDataDecompressor::uncompressDataFromFile(const QString& sourcePath,
                                                            const QString& destinationPath, qint64 ceiling) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) return VRLHTTPRequestErrors::fileAttributes(sourcePath);
    QFile destination(destinationPath);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return VRLHTTPRequestErrors::writeFailed(destinationPath);
    VRLDataDecompressor decompressor;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 written = 0;
    while (!decompressor.finished()) {
        const qint64 got = source.read(buffer.data(), buffer.size());
        if (got < 0) return VRLHTTPRequestErrors::fileAttributes(sourcePath);
        // End of file before stream end means the gzip stream is truncated.
        if (got == 0) return VRLHTTPRequestErrors::decompressionFailed(Z_DATA_ERROR);
        // Inflate in slices: one slice of compressed input can inflate a thousandfold.
        constexpr qint64 slice = 16 * 1024;
        for (qint64 offset = 0; offset < got && !decompressor.finished(); offset += slice) {
            auto piece = decompressor.uncompressBytes(buffer.constData() + offset, qMin(slice, got - offset),
                                                      ceiling >= 0 ? ceiling - written : -1);
            if (!piece) {
                if (piece.error().userInfo.contains(QStringLiteral("VRLInflateCeiling")))
                    return VRLHTTPRequestErrors::inflatedTooLarge(ceiling);
                return piece.error();
            }
            if (destination.write(*piece) != piece->size())
                return VRLHTTPRequestErrors::writeFailed(destinationPath);
            // written shrinks the limit passed to the following slices.
            written += piece->size();
        }
    }
    if (!destination.flush()) return VRLHTTPRequestErrors::writeFailed(destinationPath);
    return {};
}
