// VRLGCIDUtils.h
//
// Content identity: the CID list (one 20-byte hash per 4 MB block of a file) and the GCID derived
// from it, their text forms, the nil GCID and the equality rules every sync decision relies on.
// A file is hashed one block at a time: one 4 MiB block buffer and its 16 KiB digest buffer at most.
// "Absent" values are null QByteArrays (QByteArray().isNull()).
// Thread: any; stateless apart from the nil GCID, which is made once and never changes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

// Text form of the nil GCID: an empty file, a folder, or an absent value.
inline constexpr char vrlNilGCIDString[] = "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

class VRLGCIDUtils {
public:
    static constexpr int kSize4KB = 4096;
    static constexpr int kSize4MB = 4194304;
    static constexpr int kGCIDLength = 20;

    // 20 bytes of 0xFF; the same object every time.
    static const QByteArray& nilGCID();
    static QString nilGCIDString();

    // SHA-1 of the MD5 digests of the buffer's 4096-byte pieces. `length` must be at least 1.
    static QByteArray cidForBuffer(const char* buffer, uint32_t length);

    // The CID list of a file, or absent: silently when its size cannot be read (or it is not a
    // regular file), with a log line when it cannot be opened or read. An empty file's list is the
    // nil GCID. Only the bytes covered by the size read first are hashed.
    static QByteArray cidListForURL(const QUrl& fileURL);
    static QByteArray cidListForPath(const QString& path);
    // The CID list of the first `size` bytes of an open file, read from its current position. When
    // fewer bytes can be read (the file shrank while being hashed) the result is absent: the
    // content is in flux and the next file-system event brings it back for another look.
    static QByteArray cidListForFileDescriptor(int fd, qint64 size, const QString& nameForLog);

    // The list itself when it is exactly one CID long, otherwise its SHA-1; absent for an absent list.
    static QByteArray gcidFromCIDList(const QByteArray& cidList);
    static QByteArray gcidForURL(const QUrl& fileURL);
    static QByteArray gcidForPath(const QString& path);

    // 40 upper-case hex characters; the nil GCID string for an absent GCID.
    static QString stringWithGCID(const QByteArray& gcid);
    // One text per whole 20-byte CID, in order; for an absent list, just the nil GCID string.
    static QStringList stringArrayWithCIDList(const QByteArray& cidList);

    // Equality in which an absent value and the nil GCID are the same value.
    static bool gcidIsEqualToGCID(const QByteArray& gcid, const QByteArray& other);
    // Decodes the text and compares bytes exactly (so letter case does not matter); an absent GCID
    // never matches, not even the nil GCID string.
    static bool gcidIsEqualToGCIDString(const QByteArray& gcid, const QString& text);
};
