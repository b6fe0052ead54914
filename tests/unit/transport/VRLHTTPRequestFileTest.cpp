// VRLHTTPRequestFileTest.cpp
//
// Downloads to a file through a temporary file: the move into place, resume with "Range",
// gzip answers inflated file to file, partial files after a cancel, and missing directories.
#include "TransportTestServer.h"

#include "VRLTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// An unreadable or missing file yields an empty array, so checks against non-empty patterns fail
// as a plain comparison.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // ASSERT_TRUE in a void helper only returns from the helper; the calling test carries on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}
} // namespace

using DownloadTest = TransportTest;

TEST_F(DownloadTest, AnswerIsMovedFromTemporaryFileToDestination) {
    const QString dir = tempDir();
    // A destination that already exists is replaced by the downloaded bytes.
    write(dir + "/dest", "old content that is replaced");
    auto request = VRLHTTPRequest::requestWithURL(url("/file?size=700000"));
    request->setDownloadDestinationPath(dir + "/dest");
    request->setTemporaryFileDownloadPath(dir + "/partial");
    ASSERT_EQ(run(request), "finished");
    EXPECT_EQ(readAll(dir + "/dest"), pattern(700000));
    // After the move the temporary file no longer exists.
    EXPECT_FALSE(QFileInfo::exists(dir + "/partial"));
    EXPECT_TRUE(request->responseData().isEmpty()); // written to the file, not held
    // totalBytesRead still counts the 700000 bytes even though responseData is empty.
    EXPECT_EQ(request->totalBytesRead(), 700000u);

    // Without a temporary path the engine picks one and leaves nothing behind.
    auto plain = VRLHTTPRequest::requestWithURL(url("/file?size=5000"));
    plain->setDownloadDestinationPath(dir + "/plain");
    ASSERT_EQ(run(plain), "finished");
    EXPECT_EQ(readAll(dir + "/plain"), pattern(5000));
}

TEST_F(DownloadTest, ResumeAppendsOnlyWhenTheAnswerHasContentRange) {
    struct Case {
        const char* path;
        bool serverHonoursRange;
    };
    // The second case asks the server to ignore Range and answer with the whole file.
    for (const Case& c : {Case{"/file?size=50000", true}, Case{"/file?size=50000&norange=1", false}}) {
        const QString dir = tempDir();
        // 1000 bytes already sit in the temporary file, so the resume starts at offset 1000 and
        // sends "bytes=1000-".
        write(dir + "/partial", pattern(1000));
        // Removes any destination left behind, so the final check sees only this run's result.
        QFile::remove(dir + "/dest");
        auto request = VRLHTTPRequest::requestWithURL(url(c.path));
        request->setDownloadDestinationPath(dir + "/dest");
        request->setTemporaryFileDownloadPath(dir + "/partial");
        request->setAllowResumeForFileDownloads(true);
        ASSERT_EQ(run(request), "finished") << c.path;
        EXPECT_EQ(request->requestHeaders().value("Range"), "bytes=1000-");
        EXPECT_EQ(request->partialDownloadSize(), 1000u);
        // 206 means the server honoured the range; 200 means it sent the whole file.
        EXPECT_EQ(request->responseStatusCode(), c.serverHonoursRange ? 206 : 200);
        // With 206, 49000 new bytes are appended to the 1000 already kept. With 200, all 50000
        // arrive and the kept 1000 are dropped. Either way the destination holds the 50000-byte
        // pattern once.
        EXPECT_EQ(request->totalBytesRead(), c.serverHonoursRange ? 49000u : 50000u);
        EXPECT_EQ(readAll(dir + "/dest"), pattern(50000)) << c.path; // never the partial bytes twice
    }
}

TEST_F(DownloadTest, GzipAnswerIsInflatedIntoTheDestination) {
    const QString dir = tempDir();
    auto request = VRLHTTPRequest::requestWithURL(url("/gzip?size=300000"));
    request->setDownloadDestinationPath(dir + "/dest");
    request->setTemporaryFileDownloadPath(dir + "/partial");
    ASSERT_EQ(run(request), "finished");
    EXPECT_EQ(readAll(dir + "/dest"), pattern(300000));
    EXPECT_FALSE(QFileInfo::exists(dir + "/partial"));
    // Only "dest" remains in the directory, so inflating leaves no extra file behind.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({"dest"}));
}

TEST_F(DownloadTest, CancelLeavesThePartialFileForResume) {
    const QString dir = tempDir();
    // The test below expects the temporary file to stop at 100000 of the 200000 bytes before the
    // answer goes quiet.
    auto request = VRLHTTPRequest::requestWithURL(url("/stall?size=200000"));
    request->setDownloadDestinationPath(dir + "/dest");
    request->setTemporaryFileDownloadPath(dir + "/partial");
    request->setAllowResumeForFileDownloads(true);
    bool failed = false;
    request->setFailedBlock([&] { failed = true; });
    request->startAsynchronous();
    // Cancelling only after the file reaches 100000 bytes makes the kept content exact.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return QFileInfo(dir + "/partial").size() == 100000; }));
    request->cancel();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return failed; }));
    // Code 4 is the cancellation error, also seen in the cancel test of the request engine.
    EXPECT_EQ(request->error().code, 4);
    // After a cancel the temporary file is kept and nothing is moved to the destination.
    EXPECT_EQ(readAll(dir + "/partial"), pattern(100000));
    EXPECT_FALSE(QFileInfo::exists(dir + "/dest"));

    // A later request continues from where it stopped.
    auto resumed = VRLHTTPRequest::requestWithURL(url("/file?size=200000"));
    resumed->setDownloadDestinationPath(dir + "/dest");
    resumed->setTemporaryFileDownloadPath(dir + "/partial");
    resumed->setAllowResumeForFileDownloads(true);
    ASSERT_EQ(run(resumed), "finished");
    // Only the missing 100000 bytes are read, and the destination still ends up with the full
    // 200000.
    EXPECT_EQ(resumed->totalBytesRead(), 100000u);
    EXPECT_EQ(readAll(dir + "/dest"), pattern(200000));
}

TEST_F(DownloadTest, MissingDirectoriesFailWithCodeEightAndMoveNothing) {
    const QString dir = tempDir();
    auto noDestination = VRLHTTPRequest::requestWithURL(url("/file?size=3000"));
    noDestination->setDownloadDestinationPath(dir + "/missing/dest");
    noDestination->setTemporaryFileDownloadPath(dir + "/partial");
    // The download completes, but the final move into a missing directory fails with code 8.
    ASSERT_EQ(run(noDestination), "failed");
    EXPECT_EQ(noDestination->error().code, 8);
    // The description names both the source and the target path of the failed move.
    EXPECT_EQ(noDestination->error().description,
              QString("Failed to move file from '%1' to '%2'").arg(dir + "/partial", dir + "/missing/dest"));
    EXPECT_FALSE(QFileInfo::exists(dir + "/missing/dest"));

    auto noTemporary = VRLHTTPRequest::requestWithURL(url("/file?size=3000"));
    noTemporary->setDownloadDestinationPath(dir + "/dest");
    // A temporary path in a missing directory also fails with code 8, and no destination is
    // created.
    noTemporary->setTemporaryFileDownloadPath(dir + "/gone/partial");
    ASSERT_EQ(run(noTemporary), "failed");
    EXPECT_EQ(noTemporary->error().code, 8);
    EXPECT_FALSE(QFileInfo::exists(dir + "/dest"));
}

TEST_F(DownloadTest, DownloadsStopAtTheAnnouncedSize) {
    const QString dir = tempDir();
    struct Case {
        const char* path;
        qint64 announced;
        const char* outcome;
        int errorCode;
        qint64 mostRead;
    };
    // mostRead is an upper bound on totalBytesRead. It is 0 when the answer's length already
    // passes the announced size, so no body is taken, and 8192 for the gzip cases. Code 12 marks
    // bytes received past the size; code 11 marks inflated output past it.
    const Case cases[] = {
        {"/file?size=700000", 700000, "finished", 0, 700000},
        {"/gzip?size=200000", 200000, "finished", 0, 200000},
        {"/file?size=700000", 500000, "failed", 12, 0},    // the answer says so in its length
        {"/endless", 1000000, "failed", 12, 1000000},      // stopped the moment it passes
        {"/gzipbomb", 1400, "failed", 12, 8192},           // more gzip than 1,400 bytes can take
        {"/gzip?size=200000", 100000, "failed", 11, 8192}, // inflates past the announced size
    };
    int n = 0;
    for (const Case& c : cases) {
        // Numbering each case's files keeps leftovers from one case out of the next.
        const QString dest = dir + QString("/dest%1").arg(++n), partial = dir + QString("/partial%1").arg(n);
        auto request = VRLHTTPRequest::requestWithURL(url(c.path));
        request->setDownloadDestinationPath(dest);
        request->setTemporaryFileDownloadPath(partial);
        // Resume is allowed here, so the check that the temporary file is removed matters: a kept
        // partial file would otherwise stay for a later resume.
        request->setAllowResumeForFileDownloads(true);
        request->setExpectedDownloadSize(c.announced);
        // The larger limit leaves room for the endless and gzip cases. The error text is printed
        // if the outcome differs.
        ASSERT_EQ(run(request, 60), c.outcome) << c.path << " " << qPrintable(request->error().toString());
        EXPECT_EQ(request->error().code, c.errorCode) << c.path;
        EXPECT_LE(request->totalBytesRead(), quint64(c.mostRead)) << c.path;
        // The destination exists exactly when the case ends without an error.
        EXPECT_EQ(QFileInfo::exists(dest), c.errorCode == 0) << c.path;
        // What passed the size is no start for a resume either.
        EXPECT_FALSE(QFileInfo::exists(partial)) << c.path;
        // Checks that no leftover file whose name contains "vrlpart" remains in the directory.
        EXPECT_FALSE(QDir(dir).entryList(QDir::Files).join(" ").contains("vrlpart")) << c.path;
    }
}

TEST_F(DownloadTest, ErrorAnswersAreNeverWrittenAsTheFile) {
    const QString dir = tempDir();
    for (const char* path : {"/status/404", "/status/500", "/status/503"}) {
        // The temporary file is rewritten before each status, so every case starts with the same
        // partial bytes.
        write(dir + "/partial", "the first bytes of the real file");
        auto request = VRLHTTPRequest::requestWithURL(url(path));
        request->setDownloadDestinationPath(dir + "/dest");
        request->setTemporaryFileDownloadPath(dir + "/partial");
        request->setAllowResumeForFileDownloads(true);
        ASSERT_EQ(run(request), "failed") << path;
        // Code 14 marks an error status answer to a file download, unlike in-memory requests,
        // where 404 and 500 finish.
        EXPECT_EQ(request->error().code, 14) << path;
        // section('/', 2) of "/status/404" is "404", the third piece after splitting at '/', so
        // the expected status comes from the path.
        EXPECT_EQ(request->responseStatusCode(), QString(path).section('/', 2).toInt());
        EXPECT_FALSE(QFileInfo::exists(dir + "/dest")) << path;
        EXPECT_EQ(readAll(dir + "/partial"), "the first bytes of the real file") << path; // kept for resume
    }
    // Without a temporary path set, a 404 still writes no destination file.
    auto plain = VRLHTTPRequest::requestWithURL(url("/status/404"));
    plain->setDownloadDestinationPath(dir + "/plain");
    ASSERT_EQ(run(plain), "failed");
    EXPECT_FALSE(QFileInfo::exists(dir + "/plain"));
}
