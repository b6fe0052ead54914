// VRLInputStream.cpp
//
// Request bodies read piece by piece under the bandwidth limit. Thread: the network thread.
#include "transport/VRLInputStream.h"

#include "transport/VRLBandwidthThrottle.h"

#include <cstring>

// Lengths are fixed once, here. An opened file takes its length from the file itself, a bytes
// piece from its size, and a path piece keeps the length it was given, which later reads hold the
// file to.
VRLInputStream::VRLInputStream(std::vector<Piece> pieces) : m_pieces(std::move(pieces)) {
    for (Piece& piece : m_pieces) {
        if (piece.opened)
            piece.length = piece.opened->length();
        else if (piece.path.isEmpty())
            piece.length = piece.bytes.size();
        // m_length is the sum of all piece lengths, so length() is known before the first read.
        m_length += piece.length;
    }
}

std::unique_ptr<VRLInputStream> VRLInputStream::inputStreamWithData(const QByteArray& data) {
    std::vector<Piece> pieces;
    pieces.push_back(Piece{data, {}, data.size(), nullptr});
    return std::make_unique<VRLInputStream>(std::move(pieces));
}

std::unique_ptr<VRLInputStream> VRLInputStream::inputStreamWithFileAtPath(const QString& path,
                                                                          qint64 length) {
    std::vector<Piece> pieces;
    pieces.push_back(Piece{{}, path, length, nullptr});
    return std::make_unique<VRLInputStream>(std::move(pieces));
}

qint64 VRLInputStream::read(char* buffer, qint64 maxLength) {
    // The throttle may shrink the request. Only bytes actually read are charged against the
    // allowance, so a read that fails (-1) or hits the end (0) uses none.
    const qint64 length = VRLBandwidthThrottle::uploadReadLength(maxLength);
    const qint64 got = readUnthrottled(buffer, length);
    if (got > 0) VRLBandwidthThrottle::incrementBandwidthUsedInLastSecond(got);
    return got;
}

qint64 VRLInputStream::readUnthrottled(char* buffer, qint64 maxLength) {
    // The loop only skips pieces that are used up or have zero length. Each call returns data from
    // at most one piece, so a single read never spans two pieces.
    while (m_piece < m_pieces.size()) {
        const Piece& piece = m_pieces[m_piece];
        const qint64 left = piece.length - m_offsetInPiece;
        if (left <= 0) {
            ++m_piece;
            m_offsetInPiece = 0;
            // Dropping the file when moving on makes each path piece open its own file on its
            // first read.
            m_file.reset();
            continue;
        }
        const qint64 want = qMin(left, maxLength);
        qint64 got = 0;
        if (piece.opened) {
            got = piece.opened->readAt(m_offsetInPiece, buffer, want);
            // Short, unreadable, or changed since it was opened: never send a body made of two versions.
            if (got <= 0 || !piece.opened->unchangedSinceOpened()) return -1;
        } else if (piece.path.isEmpty()) {
            // want never exceeds the bytes left in the piece, so the copy stays within it.
            std::memcpy(buffer, piece.bytes.constData() + m_offsetInPiece, size_t(want));
            got = want;
        } else {
            if (!m_file) {
                m_file = std::make_unique<QFile>(piece.path);
                // The file is opened on the first read of this piece and positioned where the
                // piece was left off; after rewind that is offset 0.
                if (!m_file->open(QIODevice::ReadOnly) || !m_file->seek(m_offsetInPiece)) return -1;
            }
            got = m_file->read(buffer, want);
            if (got <= 0) return -1; // the file shrank after its length was taken: never send a short body
        }
        m_offsetInPiece += got;
        m_bytesRead += got;
        return got;
    }
    // Once all pieces are used up, 0 marks the end of the body, and every later call returns 0
    // until rewind.
    return 0;
}

bool VRLInputStream::rewind() {
    // Only positions are reset; piece lengths and opened files stay as they were, so a second pass
    // sends the same number of bytes.
    m_piece = 0;
    m_offsetInPiece = 0;
    m_bytesRead = 0;
    m_file.reset();
    return true;
}
