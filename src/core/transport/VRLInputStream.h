// VRLInputStream.h
//
// Supplies a request body to the network: in-memory pieces and files, read one after another, so
// that a file part of a multipart body is streamed from disk and never held in memory. Every read
// takes part in the process-wide bandwidth limit. A file opened beforehand is read through its
// descriptor, and a file that changes while it is sent ends the body with an error.
// Thread: built on the thread that starts the request, then read on the network thread only.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include "transport/VRLOpenedFile.h"

#include <memory>
#include <vector>

class VRLInputStream {
public:
    // One piece of a body: bytes, `length` bytes of the file at `path`, or of an opened file.
    struct Piece {
        QByteArray bytes;
        QString path;
        qint64 length = 0;
        std::shared_ptr<VRLOpenedFile> opened;
    };

    explicit VRLInputStream(std::vector<Piece> pieces);

    static std::unique_ptr<VRLInputStream> inputStreamWithData(const QByteArray& data);
    static std::unique_ptr<VRLInputStream> inputStreamWithFileAtPath(const QString& path, qint64 length);

    qint64 length() const { return m_length; }
    qint64 bytesRead() const { return m_bytesRead; }

    // Reads at most `maxLength` bytes, fewer under a bandwidth limit (at least 1 while bytes
    // remain). 0 at the end, -1 when a file cannot be read or has shrunk since it was measured.
    qint64 read(char* buffer, qint64 maxLength);
    // Starts again from the first byte (a redirect that keeps the body, a retry).
    bool rewind();

private:
    qint64 readUnthrottled(char* buffer, qint64 maxLength);

    std::vector<Piece> m_pieces;
    qint64 m_length = 0;
    qint64 m_bytesRead = 0;
    size_t m_piece = 0;
    qint64 m_offsetInPiece = 0;
    std::unique_ptr<QFile> m_file; // the file of the current piece, when it is one
};
