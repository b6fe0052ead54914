// VRLOpenedFile.h
//
// A file a request body is read from through a descriptor opened (and checked) by whoever asked
// for the upload, so that what goes out is the very file that was checked and never whatever a
// path names by the time the bytes are read. Shared by the body's pieces; closed with the last.
// Thread: made on the network thread when the body is built, then read there only.
#pragma once

#include "platform/VRLResult.h"

#include <QString>

#include <functional>
#include <memory>

class VRLOpenedFile {
public:
    // Takes ownership of `descriptor`; `length` bytes from offset 0 are the body's part.
    VRLOpenedFile(int descriptor, qint64 length, QString nameForErrors);
    ~VRLOpenedFile();
    VRLOpenedFile(const VRLOpenedFile&) = delete;
    VRLOpenedFile& operator=(const VRLOpenedFile&) = delete;

    // Opens the file when the body is built (so that queued uploads hold no descriptor), or says
    // why it must not be sent.
    using Opener = std::function<VRLResult<std::shared_ptr<VRLOpenedFile>>()>;

    qint64 length() const { return m_length; }
    const QString& name() const { return m_name; }
    // Up to `maxLength` bytes at `offset`; fewer only at the end of the file, -1 on a read error.
    qint64 readAt(qint64 offset, char* buffer, qint64 maxLength) const;
    // Size and modification time are still those seen when it was opened: bytes read so far
    // belong to one version of the file.
    bool unchangedSinceOpened() const;

private:
    int m_descriptor;
    qint64 m_length;
    QString m_name;
    qint64 m_openedSize = -1;
    qint64 m_openedSeconds = 0;
    qint64 m_openedNanoseconds = 0;
};
