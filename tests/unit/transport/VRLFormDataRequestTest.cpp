// VRLFormDataRequestTest.cpp
//
// Form bodies as the server receives them, byte for byte: URL-encoded values, the switch to
// multipart, the multipart layout, files streamed from disk, and missing files.
#include "TransportTestServer.h"

#include "VRLTestSupport.h"
#include "transport/VRLFormDataRequest.h"

#include <QFile>
#include <QJsonObject>
#include <QRegularExpression>

using FormTest = TransportTest;

namespace {
// The boundary the request chose, from the content type the server saw.
QByteArray boundaryOf(const QJsonObject& echo) {
    // The Content-Type is read from the echoed request, so the boundary tested is the one that
    // actually reached the server, not one reported by the request object.
    const QString type = echo.value("headers").toObject().value("Content-Type").toString();
    // Everything after "boundary=" up to the end of the header value is taken as the boundary.
    return QRegularExpression("boundary=(.+)$").match(type).captured(1).toLatin1();
}
} // namespace

// Arguments are value first and key second. The expected body shows four rules: a repeated key
// goes to the end with its new value, a null value still sends its key, a null key drops the pair,
// and post values alone make the request a POST.
TEST_F(FormTest, ValuesAreUrlEncodedWithTheFormEscapingSet) {
    auto request = VRLFormDataRequest::requestWithURL(url("/echo"));
    request->setPostValue("password", "grant_type");
    request->setPostValue("me+you@x.org", "username");
    // In the expected body every character here except '-', '.' and '_' is percent-encoded. The
    // space becomes %20 rather than '+', and é is sent as its two UTF-8 bytes %C3%A9.
    request->setPostValue("p&ss=w rd/:?#[]!$'()*,;\"<>%{}|\\^~`é-._", "password");
    request->setPostValue("replaced", "username"); // the last value of a key wins
    // A null QVariant becomes "empty=" at the end of the body.
    request->setPostValue(QVariant(), "empty");
    // A null key drops the pair entirely, so "ignored" never appears in the body.
    request->setPostValue("ignored", QString());
    ASSERT_EQ(run(request), "finished");
    EXPECT_EQ(echo(*request).value("headers").toObject().value("Content-Type").toString(),
              "application/x-www-form-urlencoded; charset=utf-8");
    // The order here is grant_type, password, username, empty, although username was first set
    // before password. Replacing a key removes the old entry and appends the new one in the order
    // of the last set.
    EXPECT_EQ(echoedBody(*request), "grant_type=password&password=p%26ss%3Dw%20rd%2F%3A%3F%23%5B%5D%21%24%27%"
                                    "28%29%2A%2C%3B%22%3C%3E%25%7B%"
                                    "7D%7C%5C%5E%7E%60%C3%A9-._&username=replaced&empty=");
    EXPECT_EQ(echo(*request).value("method").toString(), "POST");
}

// Each part is "--boundary", CRLF, its Content-Disposition, a blank line, the value and CRLF. The
// body ends with "--boundary--" and CRLF, with no separator after the last part.
TEST_F(FormTest, TwoValuesInMultipartHaveOneSeparatorAndTheClosingLine) {
    auto request = VRLFormDataRequest::requestWithURL(url("/echo"));
    request->setPostFormat(VRLFormDataRequest::PostFormat::Multipart);
    request->addPostValue("1", "a");
    request->addPostValue("two", "b");
    ASSERT_EQ(run(request), "finished");
    const QByteArray b = boundaryOf(echo(*request));
    // Only the prefix is fixed, so the expected body below is built from the boundary the server
    // actually saw.
    EXPECT_TRUE(b.startsWith("0xVoReLbOuNdArY-")) << b.constData();
    EXPECT_EQ(echo(*request).value("headers").toObject().value("Content-Type").toString(),
              "multipart/form-data; charset=utf-8; boundary=" + b);
    EXPECT_EQ(echoedBody(*request),
              "--" + b + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n--" + b +
                  "\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\ntwo\r\n--" + b + "--\r\n");
}

// The file name holds a space and quotation marks, to test how filename="..." is escaped.
TEST_F(FormTest, AddingAFileSwitchesToMultipartAndStreamsItFromDisk) {
    const QString path = tempDir() + "/photo \"one\".jpg";
    const QByteArray content = pattern(600000); // larger than one read
    {
        // The inner scope closes the file, so its bytes are on disk before the request reads it.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    auto request = VRLFormDataRequest::requestWithURL(url("/echo"));
    request->setPostValue("v", "key");
    // Plain values alone keep URL encoding.
    EXPECT_EQ(request->postFormat(), VRLFormDataRequest::PostFormat::URLEncoded);
    // Arguments are path, file name (null here, so the name comes from the path), content type and
    // key. Adding the file is what switches the format.
    request->addFile(path, QString(), "application/octet-stream", "file");
    // A null content type for in-memory data is sent as application/octet-stream, as the expected
    // body shows.
    request->addData("raw", "r.bin", QString(), "second");
    EXPECT_EQ(request->postFormat(), VRLFormDataRequest::PostFormat::Multipart);
    ASSERT_EQ(run(request), "finished");
    const QByteArray b = boundaryOf(echo(*request));
    // The quotation marks of the file name cannot end the parameter early.
    const QByteArray expected =
        "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nv\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"photo %22one%22.jpg\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" +
        content + "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"second\"; filename=\"r.bin\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\nraw\r\n--" +
        b + "--\r\n";
    // Comparing with == inside EXPECT_TRUE keeps a failure from printing two bodies of more than
    // 600000 bytes. In the expected name only the quotation marks become %22; the space stays
    // literal.
    EXPECT_TRUE(echoedBody(*request) == expected);
    // postLength counts the whole multipart body, part headers and file bytes included, so it must
    // equal the length of the expected bytes.
    EXPECT_EQ(request->postLength(), quint64(expected.size()));
}

// The given name "given.name" is used in filename=, but the content type is still taken from the
// path's ".txt".
TEST_F(FormTest, ContentTypeComesFromTheExtensionWhenAbsent) {
    const QString path = tempDir() + "/notes.txt";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("hello");
    }
    auto request = VRLFormDataRequest::requestWithURL(url("/echo"));
    // A given file name replaces the path's base name in filename="...".
    request->addFile(path, "given.name", QString(), "f");
    ASSERT_EQ(run(request), "finished");
    EXPECT_TRUE(
        echoedBody(*request).contains("filename=\"given.name\"\r\nContent-Type: text/plain\r\n\r\nhello"));
}

// A path that does not exist and a path that is a directory fail in the same way.
TEST_F(FormTest, MissingFileOrFolderFailsTheRequest) {
    for (const QString& path : {tempDir() + "/nothing-here", tempDir()}) {
        auto request = VRLFormDataRequest::requestWithURL(url("/echo"));
        // The failure shows when the request runs: outcome "failed", code 6, and a description
        // naming the path.
        request->addFile(path, QString(), QString(), "file");
        ASSERT_EQ(run(request), "failed");
        EXPECT_EQ(request->error().code, 6);
        EXPECT_EQ(request->error().description, "No file exists at " + path);
    }
}
