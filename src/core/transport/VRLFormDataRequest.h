// VRLFormDataRequest.h
//
// A request whose body is a form: URL-encoded for plain values, multipart as soon as one file or
// data part is added. File parts are streamed from disk when the body is sent, never read whole.
// Thread: configured on one thread before it starts; runs like any request (network thread,
// callbacks on the main thread).
#pragma once

#include "transport/VRLHTTPRequest.h"
#include "transport/VRLOpenedFile.h"

#include <QVariant>

#include <vector>

class VRLFormDataRequest;
using VRLFormDataRequestPtr = std::shared_ptr<VRLFormDataRequest>;

class VRLFormDataRequest : public VRLHTTPRequest {
public:
    enum class PostFormat { URLEncoded, Multipart };
    static constexpr const char* BoundaryPrefix = "0xVoReLbOuNdArY-";

    static VRLFormDataRequestPtr requestWithURL(const QUrl& url);

    // Adds a pair; the value is sent as its text form, an absent value as the empty text, and an
    // absent key adds nothing.
    void addPostValue(const QVariant& value, const QString& key);
    // Removes every pair with `key`, then adds this one.
    void setPostValue(const QVariant& value, const QString& key);

    // A file part read from `filePath` when the body is sent. An empty file name is the last path
    // component; an empty content type is the type of the file's extension, else
    // "application/octet-stream". A missing file or a folder fails the request when it starts,
    // with code 6 "No file exists at <path>".
    void addFile(const QString& filePath, const QString& fileName, const QString& contentType,
                 const QString& key);
    void setFile(const QString& filePath, const QString& fileName, const QString& contentType,
                 const QString& key);
    // A file part read through the descriptor `opener` gives when the body is built; when it
    // gives an error instead, the request fails with it and nothing is sent.
    void addOpenedFile(VRLOpenedFile::Opener opener, const QString& fileName, const QString& contentType,
                       const QString& key);
    // A part made of bytes held in memory.
    void addData(const QByteArray& data, const QString& fileName, const QString& contentType,
                 const QString& key);

    void setPostFormat(PostFormat format);
    PostFormat postFormat() const;
    // The IANA name of the text encoding, sent in the content type ("utf-8").
    static QString stringEncodingName() { return QStringLiteral("utf-8"); }

    // `text` percent-encoded for a form: everything but letters, digits, '-', '.' and '_'.
    static QByteArray encodeURL(const QString& text);

protected:
    explicit VRLFormDataRequest(const QUrl& url);
    VRLError buildPostBody() override;

private:
    struct Entry {
        QString key;
        QString value;    // value entries
        QByteArray data;  // file entries held in memory
        QString filePath; // file entries read from disk
        QString fileName;
        QString contentType;
        VRLOpenedFile::Opener opener; // file entries opened when the body is built
    };
    void buildURLEncodedBody();
    VRLError buildMultipartBody();

    std::vector<Entry> m_postData;
    std::vector<Entry> m_fileData;
    PostFormat m_postFormat = PostFormat::URLEncoded;
};
