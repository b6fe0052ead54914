// VRLFormDataRequest.cpp
//
// URL-encoded and multipart form bodies. Thread: setters on the configuring thread (under the
// request lock); the body is built on the network thread when the request starts.
#include "transport/VRLFormDataRequest.h"

#include "transport/VRLHTTPRequestError.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

namespace {
// A name inside a quoted header parameter: a quotation mark or a line break would end the
// parameter or the header and let a file name write its own headers.
QByteArray quotedParameter(const QString& text) {
    // Example: a name of a"b becomes a%22b.
    QByteArray bytes = text.toUtf8();
    bytes.replace("\"", "%22").replace("\r", "%0D").replace("\n", "%0A");
    return bytes;
}
} // namespace

// The constructor is protected, so the factory is the only way to get the shared pointer requests
// are handled by.
VRLFormDataRequestPtr VRLFormDataRequest::requestWithURL(const QUrl& url) {
    return VRLFormDataRequestPtr(new VRLFormDataRequest(url));
}

VRLFormDataRequest::VRLFormDataRequest(const QUrl& url) : VRLHTTPRequest(url) {}

QByteArray VRLFormDataRequest::encodeURL(const QString& text) {
    // Leaves only the unreserved letters, digits, '-', '.', '_'; '~' is encoded as well.
    return QUrl::toPercentEncoding(text, QByteArray(), QByteArrayLiteral("~"));
}

void VRLFormDataRequest::addPostValue(const QVariant& value, const QString& key) {
    // Only a null key is ignored; an empty but non-null key is still added.
    if (key.isNull()) return;
    std::lock_guard guard(m_lock);
    // An invalid QVariant gives a null QString, which encodes as empty text.
    m_postData.push_back(Entry{key, value.isValid() ? value.toString() : QString(), {}, {}, {}, {}, {}});
}

void VRLFormDataRequest::setPostValue(const QVariant& value, const QString& key) {
    {
        std::lock_guard guard(m_lock);
        // The lock is released before addPostValue because that method takes the same
        // non-recursive mutex.
        std::erase_if(m_postData, [&key](const Entry& entry) { return entry.key == key; });
    }
    addPostValue(value, key);
}

void VRLFormDataRequest::addFile(const QString& filePath, const QString& fileName, const QString& contentType,
                                 const QString& key) {
    std::lock_guard guard(m_lock);
    const QFileInfo info(filePath);
    // Nothing is added and the format stays as it was. The error is recorded to fail the request
    // when it starts.
    if (!info.exists() || info.isDir()) {
        setErrorBeforeStart(VRLHTTPRequestErrors::noFileAtPath(filePath));
        return;
    }
    QString type = contentType;
    if (type.isEmpty()) {
        // The type is found by file name only. The generic default type counts as unknown.
        const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
        type = mime.isValid() && !mime.isDefault() ? mime.name() : QStringLiteral("application/octet-stream");
    }
    m_fileData.push_back(
        Entry{key, {}, {}, filePath, fileName.isEmpty() ? info.fileName() : fileName, type, {}});
    // Any file part forces multipart; buildPostBody also picks multipart whenever file entries
    // exist, whatever the format.
    m_postFormat = PostFormat::Multipart;
}

void VRLFormDataRequest::setFile(const QString& filePath, const QString& fileName, const QString& contentType,
                                 const QString& key) {
    {
        std::lock_guard guard(m_lock);
        // As in setPostValue, the lock must be released before addFile takes it again.
        std::erase_if(m_fileData, [&key](const Entry& entry) { return entry.key == key; });
    }
    addFile(filePath, fileName, contentType, key);
}

void VRLFormDataRequest::addData(const QByteArray& data, const QString& fileName, const QString& contentType,
                                 const QString& key) {
    std::lock_guard guard(m_lock);
    m_fileData.push_back(
        Entry{key,
              {},
              data,
              {},
              fileName.isEmpty() ? QStringLiteral("file") : fileName,
              contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType,
              {}});
    m_postFormat = PostFormat::Multipart;
}

void VRLFormDataRequest::addOpenedFile(VRLOpenedFile::Opener opener, const QString& fileName,
                                       const QString& contentType, const QString& key) {
    std::lock_guard guard(m_lock);
    // The opener is only stored; it is called when the body is built.
    m_fileData.push_back(
        Entry{key,
              {},
              {},
              {},
              fileName.isEmpty() ? QStringLiteral("file") : fileName,
              contentType.isEmpty() ? QStringLiteral("application/octet-stream") : contentType,
              std::move(opener)});
    m_postFormat = PostFormat::Multipart;
}

void VRLFormDataRequest::setPostFormat(PostFormat format) {
    std::lock_guard guard(m_lock);
    m_postFormat = format;
}

VRLFormDataRequest::PostFormat VRLFormDataRequest::postFormat() const {
    std::lock_guard guard(m_lock);
    return m_postFormat;
}

VRLError VRLFormDataRequest::buildPostBody() {
    // With no entries, the body step is left entirely to the base class.
    if (!m_postData.empty() || !m_fileData.empty()) {
        // A URL-encoded body is built only when there are no file entries and the format asks for
        // it.
        if (m_fileData.empty() && m_postFormat == PostFormat::URLEncoded)
            buildURLEncodedBody();
        else if (VRLError error = buildMultipartBody())
            return error;
    }
    return VRLHTTPRequest::buildPostBody();
}

void VRLFormDataRequest::buildURLEncodedBody() {
    addRequestHeaderLocked(
        QStringLiteral("Content-Type"),
        QStringLiteral("application/x-www-form-urlencoded; charset=%1").arg(stringEncodingName()));
    QByteArray body;
    for (size_t i = 0; i < m_postData.size(); ++i) {
        // Example: key "a b" and value "x&y" give a%20b=x%26y, with '&' between pairs.
        body += encodeURL(m_postData[i].key) + '=' + encodeURL(m_postData[i].value);
        if (i + 1 < m_postData.size()) body += '&';
    }
    appendBodyPiece(BodyPiece{body, {}, nullptr});
}

VRLError VRLFormDataRequest::buildMultipartBody() {
    // Each body gets a new boundary: the prefix followed by an upper-case UUID without braces.
    const QByteArray boundary =
        QByteArray(BoundaryPrefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
    addRequestHeaderLocked(QStringLiteral("Content-Type"),
                           QStringLiteral("multipart/form-data; charset=%1; boundary=%2")
                               .arg(stringEncodingName(), QString::fromLatin1(boundary)));
    // The leading CRLF ends the previous part's content before the next boundary line.
    const QByteArray separator = "\r\n--" + boundary + "\r\n";
    QByteArray text = "--" + boundary + "\r\n";
    for (size_t i = 0; i < m_postData.size(); ++i) {
        text += "Content-Disposition: form-data; name=\"" + quotedParameter(m_postData[i].key) + "\"\r\n\r\n";
        text += m_postData[i].value.toUtf8();
        // No separator follows the last value when no file parts come after it.
        if (i + 1 < m_postData.size() || !m_fileData.empty()) text += separator;
    }
    for (size_t i = 0; i < m_fileData.size(); ++i) {
        const Entry& file = m_fileData[i];
        text += "Content-Disposition: form-data; name=\"" + quotedParameter(file.key) + "\"; filename=\"" +
                quotedParameter(file.fileName) + "\"\r\n";
        text += "Content-Type: " + file.contentType.toUtf8() + "\r\n\r\n";
        if (file.opener) {
            // The opener runs now, and its error is returned as is.
            VRLResult<std::shared_ptr<VRLOpenedFile>> opened = file.opener();
            if (!opened) return opened.error();
            // The header text so far becomes its own piece ahead of the descriptor piece, which
            // keeps the parts in order.
            appendBodyPiece(BodyPiece{text, {}, nullptr});
            appendBodyPiece(BodyPiece{{}, {}, *opened});
            text.clear();
        } else if (file.filePath.isEmpty()) {
            // In-memory data is inlined into the text piece.
            text += file.data;
        } else {
            // The file's bytes are read from disk while the body goes out.
            appendBodyPiece(BodyPiece{text, {}, nullptr});
            appendBodyPiece(BodyPiece{{}, file.filePath, nullptr});
            text.clear();
        }
        if (i + 1 < m_fileData.size()) text += separator;
    }
    // The closing boundary ends with "--", which marks the last part.
    text += "\r\n--" + boundary + "--\r\n";
    // Whatever text remains, at least the closing boundary, goes out as the final piece.
    appendBodyPiece(BodyPiece{text, {}, nullptr});
    return {};
}
