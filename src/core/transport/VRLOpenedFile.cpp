// VRLOpenedFile.cpp
//
// Positioned reads from a shared descriptor. Thread: the network thread.
#include "transport/VRLOpenedFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

// fstat records the size and modification time as they are at construction. If fstat fails,
// m_openedSize stays -1, and unchangedSinceOpened then returns false for the whole life of the
// object.
VRLOpenedFile::VRLOpenedFile(int descriptor, qint64 length, QString nameForErrors)
    : m_descriptor(descriptor), m_length(length), m_name(std::move(nameForErrors)) {
    struct stat info;
    if (::fstat(m_descriptor, &info) == 0) {
        m_openedSize = static_cast<qint64>(info.st_size);
        m_openedSeconds = static_cast<qint64>(info.st_mtim.tv_sec);
        m_openedNanoseconds = static_cast<qint64>(info.st_mtim.tv_nsec);
    }
}

VRLOpenedFile::~VRLOpenedFile() {
    if (m_descriptor >= 0) ::close(m_descriptor);
}

qint64 VRLOpenedFile::readAt(qint64 offset, char* buffer, qint64 maxLength) const {
    qint64 done = 0;
    // pread may return fewer bytes than asked for, so the loop repeats until maxLength bytes are
    // in or pread returns 0 at end of file. Each call names its own offset, so the descriptor's
    // file position is neither used nor moved.
    while (done < maxLength) {
        const ssize_t got =
            ::pread(m_descriptor, buffer + done, size_t(maxLength - done), off_t(offset + done));
        if (got < 0) {
            // A read cut short by a signal is retried rather than reported as an error.
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

bool VRLOpenedFile::unchangedSinceOpened() const {
    struct stat info;
    return m_openedSize >= 0 && ::fstat(m_descriptor, &info) == 0 &&
           static_cast<qint64>(info.st_size) == m_openedSize &&
           static_cast<qint64>(info.st_mtim.tv_sec) == m_openedSeconds &&
           static_cast<qint64>(info.st_mtim.tv_nsec) == m_openedNanoseconds;
}
