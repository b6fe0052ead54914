// VRLGCIDUtils.cpp
//
// CID list and GCID of files and buffers. Thread: any.
#include "gcid/VRLGCIDUtils.h"

#include "gcid/VRLHexExtensions.h"
#include "gcid/VRLPieceDigests.h"
#include "gcid/VRL_SHA1.h"
#include "platform/VRLLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Reads up to `length` bytes, going on after short reads; fewer only at end of file or on error.
qint64 readFully(int fd, char* buffer, qint64 length) {
    // Each read asks only for the bytes still missing, so after a short read `done` moves on and
    // the loop asks again.
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, buffer + done, static_cast<size_t>(length - done));
        // A read interrupted by a signal is retried instead of being treated as an error.
        if (n < 0 && errno == EINTR) continue;
        // End of file (0) or an error returns the count read so far. -1 comes back only when an
        // error happens before any byte arrived, so an error part-way through reaches the caller
        // as a short count.
        if (n <= 0) return n < 0 && done == 0 ? -1 : done;
        done += n;
    }
    return done;
}

// The errno message in the local encoding, for log lines.
QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

const QByteArray& VRLGCIDUtils::nilGCID() {
    // Built on first use and kept for the life of the process, so every caller gets a reference to
    // the same bytes.
    static const QByteArray nil = vrlDataWithHexBytes(QString::fromLatin1(vrlNilGCIDString));
    return nil;
}

QString VRLGCIDUtils::nilGCIDString() {
    return QString::fromLatin1(vrlNilGCIDString);
}

QByteArray VRLGCIDUtils::cidForBuffer(const char* buffer, uint32_t length) {
    // An empty buffer has no pieces and gives an absent CID.
    if (length == 0) return {};
    // 16 bytes per piece, room for one MD5 digest of each 4096-byte piece. The last piece may be
    // shorter.
    std::vector<unsigned char> digests(static_cast<size_t>(VRLPieceDigests::pieceCount(length)) * 16);
    VRLPieceDigests::compute(reinterpret_cast<const unsigned char*>(buffer), length, digests.data());
    // fromRawData wraps the digest vector without copying it. The vector stays alive until the
    // SHA-1 call returns.
    return vrl_SHA1(QByteArray::fromRawData(reinterpret_cast<const char*>(digests.data()),
                                            static_cast<qsizetype>(digests.size())));
}

QByteArray VRLGCIDUtils::cidListForURL(const QUrl& fileURL) {
    // Only file URLs are hashed; any other scheme gives an absent list.
    if (!fileURL.isLocalFile()) return {};
    return cidListForPath(fileURL.toLocalFile());
}

QByteArray VRLGCIDUtils::cidListForPath(const QString& path) {
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat info;
    // The size is taken from this stat, before the file is opened. Directories, devices and
    // missing paths give absent with no log line.
    if (::stat(nativePath.constData(), &info) != 0 || !S_ISREG(info.st_mode)) return {};
    // An empty file is never opened; its list is a fresh copy of the nil GCID.
    if (info.st_size == 0) return QByteArray(nilGCID().constData(), nilGCID().size());
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        VRLLog("Error opening file handle for URL '%s' :: %s", QUrl::fromLocalFile(path), errnoText(errno));
        return {};
    }
    // The descriptor is closed whatever the hashing returned.
    QByteArray list = cidListForFileDescriptor(fd, info.st_size, path);
    ::close(fd);
    return list;
}

QByteArray VRLGCIDUtils::cidListForFileDescriptor(int fd, qint64 size, const QString& nameForLog) {
    if (size <= 0) return size == 0 ? QByteArray(nilGCID().constData(), nilGCID().size()) : QByteArray();
    // Number of 4 MiB blocks, rounded up: for 10 MiB (10485760 bytes), (10485759 >> 22) + 1 = 3.
    const qint64 blocks = ((size - 1) >> 22) + 1;
    QByteArray list;
    list.reserve(blocks * kGCIDLength);
    // One buffer is reused for every block; a file under 4 MiB needs only its own size.
    const qint64 bufferSize = size < kSize4MB ? size : kSize4MB;
    std::unique_ptr<char[]> block(new char[static_cast<size_t>(bufferSize)]);
    for (qint64 i = 0; i < blocks; ++i) {
        // Every block but the last is 4 MiB and the last holds the rest. For 10 MiB that is
        // (10485759 & 0x3FFFFF) + 1 = 2097152 bytes; for exactly 4194304 bytes the single block is
        // 4194304.
        const qint64 length = i + 1 < blocks ? kSize4MB : ((size - 1) & 0x3FFFFF) + 1;
        const qint64 got = readFully(fd, block.get(), length);
        if (got < 0) {
            VRLLog("Error reading file '%s' :: %s", nameForLog, errnoText(errno));
            return {};
        }
        // Fewer bytes than the size promised means the file got shorter. A partial list would
        // describe no real version, so nothing is returned.
        if (got < length) {
            VRLLog("File '%s' shrank while being hashed (%lld of %lld bytes); not hashed", nameForLog,
                   static_cast<long long>(i * kSize4MB + got), static_cast<long long>(size));
            return {};
        }
        list.append(cidForBuffer(block.get(), static_cast<uint32_t>(length)));
    }
    return list;
}

QByteArray VRLGCIDUtils::gcidFromCIDList(const QByteArray& cidList) {
    if (cidList.isNull()) return {};
    // A single-CID list is its own GCID, copied: a file of at most 4 MiB, or the nil GCID of an
    // empty file. A longer list is hashed once more; three blocks give 60 bytes into SHA-1.
    if (cidList.size() == kGCIDLength) return QByteArray(cidList.constData(), cidList.size());
    return vrl_SHA1(cidList);
}

QByteArray VRLGCIDUtils::gcidForURL(const QUrl& fileURL) {
    return gcidFromCIDList(cidListForURL(fileURL));
}

QByteArray VRLGCIDUtils::gcidForPath(const QString& path) {
    return gcidFromCIDList(cidListForPath(path));
}

QString VRLGCIDUtils::stringWithGCID(const QByteArray& gcid) {
    return gcid.isNull() ? nilGCIDString() : vrlHexString(gcid);
}

QStringList VRLGCIDUtils::stringArrayWithCIDList(const QByteArray& cidList) {
    if (cidList.isNull()) return {nilGCIDString()};
    QStringList texts;
    // Trailing bytes that do not make a whole CID are skipped, so a 45-byte list gives two texts.
    texts.reserve(cidList.size() / kGCIDLength);
    for (qsizetype offset = 0; offset + kGCIDLength <= cidList.size(); offset += kGCIDLength)
        texts.append(vrlHexString(cidList.mid(offset, kGCIDLength)));
    return texts;
}

bool VRLGCIDUtils::gcidIsEqualToGCID(const QByteArray& gcid, const QByteArray& other) {
    // Both sides are normalised, so null against the nil GCID is equal, while a real GCID never
    // equals null.
    const auto isNilOrAbsent = [](const QByteArray& value) { return value.isNull() || value == nilGCID(); };
    if (isNilOrAbsent(gcid)) return isNilOrAbsent(other);
    return !other.isNull() && gcid == other;
}

bool VRLGCIDUtils::gcidIsEqualToGCIDString(const QByteArray& gcid, const QString& text) {
    // Text that is not hex still decodes, with each bad character read as 0, and the comparison
    // uses whatever bytes that gives.
    return !gcid.isNull() && gcid == vrlDataWithHexBytes(text);
}
