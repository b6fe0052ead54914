// VRLDataCompressor.cpp
//
// gzip compression over zlib. Thread: the caller's.
#include "transport/VRLDataCompressor.h"

#include "transport/VRLHTTPRequestError.h"

#include <QFile>

#include <zlib.h>

// Value-initialisation leaves zalloc, zfree and opaque null, which makes zlib use its default
// allocator.
struct VRLDataCompressor::Stream {
    z_stream z{};
};

VRLDataCompressor::VRLDataCompressor() : m_stream(std::make_unique<Stream>()) {
    // Window bits 31 (15 + 16) selects the gzip wrapper. A failed init is kept and reported by the
    // first compressBytes call.
    m_initResult = deflateInit2(&m_stream->z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
}

VRLDataCompressor::~VRLDataCompressor() {
    // deflateEnd is called only for a stream whose init succeeded.
    if (m_initResult == Z_OK) deflateEnd(&m_stream->z);
}

VRLResult<QByteArray> VRLDataCompressor::compressBytes(const char* bytes, qint64 length, bool finish) {
    if (m_initResult != Z_OK) return VRLHTTPRequestErrors::compressionFailed(m_initResult);
    z_stream& z = m_stream->z;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
    z.avail_in = static_cast<uInt>(length);
    // Output starts at half the input and grows by the same amount.
    const qint64 step = qMax<qint64>(length / 2, 1024);
    QByteArray out;
    qint64 produced = 0;
    int status = Z_OK;
    do {
        // The buffer grows only when the previous round filled it completely.
        if (out.size() - produced < 1) out.resize(out.size() + step);
        z.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        z.avail_out = static_cast<uInt>(out.size() - produced);
        const uInt before = z.avail_out;
        status = deflate(&z, finish ? Z_FINISH : Z_NO_FLUSH);
        // The drop in avail_out is what this round wrote.
        produced += before - z.avail_out;
        if (status == Z_STREAM_ERROR) return VRLHTTPRequestErrors::compressionFailed(status);
    } while (z.avail_out == 0 || (finish && status != Z_STREAM_END) || z.avail_in > 0);
    // The unused tail of the last growth step is cut off.
    out.truncate(produced);
    return out;
}

VRLResult<QByteArray> VRLDataCompressor::compressData(const QByteArray& data) {
    VRLDataCompressor compressor;
    return compressor.compressBytes(data.constData(), data.size(), true);
}

VRLResult<void> VRLDataCompressor::compressDataFromFile(const QString& sourcePath,
                                                        const QString& destinationPath) {
    QFile source(sourcePath);
    if (!source.open(QIODevice::ReadOnly)) return VRLHTTPRequestErrors::fileAttributes(sourcePath);
    QFile destination(destinationPath);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return VRLHTTPRequestErrors::writeFailed(destinationPath);
    VRLDataCompressor compressor;
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    for (;;) {
        const qint64 got = source.read(buffer.data(), buffer.size());
        if (got < 0) return VRLHTTPRequestErrors::fileAttributes(sourcePath);
        // An empty file still goes through one finishing call, which writes a gzip header and
        // trailer with no data.
        const bool last = got == 0 || source.atEnd();
        auto piece = compressor.compressBytes(buffer.constData(), got, last);
        if (!piece) return piece.error();
        // A short write is reported as a write failure rather than producing a truncated gzip
        // file.
        if (destination.write(*piece) != piece->size())
            return VRLHTTPRequestErrors::writeFailed(destinationPath);
        if (last) break;
    }
    if (!destination.flush()) return VRLHTTPRequestErrors::writeFailed(destinationPath);
    return {};
}
