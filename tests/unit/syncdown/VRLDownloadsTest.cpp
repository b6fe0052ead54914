// VRLDownloadsTest.cpp
//
// Downloads over real HTTP from the reference service into a real folder: one transfer per
// content, verification before placing, resumed transfers, batches of 100, local changes kept.
#include "SyncDownFixture.h"

#include "gcid/VRLGCIDUtils.h"
#include "platform/VRLAppDelegateInterface.h"
#include "settings/VRLSettingsFactory.h"

#include <QFile>

namespace {
// Lines of seed plus index are appended until the size is reached, and the result is cut to
// exactly `size` bytes. For example, content("ab", 7) builds "ab0\nab1\n" (8 bytes) and returns
// "ab0\nab1". Different seeds give different content, and so different GCIDs; a size of 0 gives
// empty bytes.
QByteArray content(const char* seed, int size) {
    QByteArray bytes;
    bytes.reserve(size);
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray(seed) + QByteArray::number(i) + '\n';
    bytes.truncate(size);
    return bytes;
}

// The recent files of the application delegate, as the agent's spine would keep them.
struct RecentFiles : VRLAppDelegateInterface {
    // The object registers itself as the shared delegate for its lifetime and unregisters on
    // destruction, so it must stay in scope while files are placed.
    RecentFiles() { setShared(this); }
    ~RecentFiles() override { setShared(nullptr); }
    void watchChangesInPath(const QString&) override {}
    void addRecentURL(const QUrl& url) override { urls << url.toLocalFile(); }
    void updateFileList() override {}
    QStringList urls;
};
} // namespace

TEST_F(SyncDownTest, SameContentIsDownloadedOnceForEveryRecordWaitingForIt) {
    startService();
    RecentFiles recents;
    QStringList modified;
    // The collaborators read here already hold startService's counting wrapper, so
    // downloadRequests keeps counting after this change.
    VRLDataModel::SyncCollaborators collaborators = model->syncCollaborators();
    collaborators.notifyFileModified = [&modified](const QUrl& url) { modified << url.toLocalFile(); };
    model->setSyncCollaborators(collaborators);
    const QByteArray bytes = content("same", 300000);
    const QByteArray gcid = put("/a.bin", bytes);
    apply({fileEntry("/a.bin", gcid, bytes.size()), fileEntry("/B/b.bin", gcid, bytes.size()),
           fileEntry("/C/D/c.bin", gcid, bytes.size())});
    model->handlePendingDownloads();
    ASSERT_TRUE(waitForState({"/a.bin", "/B/b.bin", "/C/D/c.bin"}, VRLFileStatusDownPendingFSConfirmation));
    for (const char* path : {"/a.bin", "/B/b.bin", "/C/D/c.bin"})
        EXPECT_EQ(readFile(local(QString::fromLatin1(path))), bytes) << path;
    // Three records wait for one GCID, yet the service must answer only once.
    EXPECT_EQ(downloads("200"), 1);
    // The 3 s wait gives the drained queue time to start another batch. The counts must stay at
    // one afterwards.
    vrlRunMainLoopFor(3); // the drained queue's next batch finds nothing to start
    EXPECT_EQ(downloads("200"), 1);
    EXPECT_EQ(downloadRequests, 1);
    // The expected list is in sorted order, where upper-case names come before lower-case ones:
    // "/B…" and "/C…" precede "/a.bin".
    const QStringList placed{local("/B/b.bin"), local("/C/D/c.bin"), local("/a.bin")};
    recents.urls.sort();
    modified.sort();
    EXPECT_EQ(recents.urls, placed);
    EXPECT_EQ(modified, placed);
}

TEST_F(SyncDownTest, CorruptedDownloadIsNeverPlacedAndIsFetchedAgain) {
    startService();
    const QByteArray bytes = content("corrupt", 200000);
    const QByteArray gcid = put("/x.bin", bytes);
    // The fault fires once, so the retry gets intact bytes. Both answers are full 200 answers,
    // hence the check for at least two.
    service.addFault(R"({"route": "/dl/*", "kind": "corrupt", "count": 1})");
    apply({fileEntry("/x.bin", gcid, bytes.size())});
    model->handlePendingDownloads();
    // The corrupted answer must never reach the folder, not even for a moment.
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] {
            if (QFileInfo::exists(local("/x.bin"))) {
                EXPECT_EQ(readFile(local("/x.bin")), bytes);
            }
            return record("/x.bin").statusDown == VRLFileStatusDownPendingFSConfirmation;
        },
        30));
    EXPECT_EQ(readFile(local("/x.bin")), bytes);
    EXPECT_EQ(service.faultFiredCount("/dl/*"), 1);
    EXPECT_GE(downloads("200"), 2);
}

TEST_F(SyncDownTest, DroppedDownloadIsResumed) {
    startService();
    const QByteArray bytes = content("dropped", 3 * 1024 * 1024);
    const QByteArray gcid = put("/big.bin", bytes);
    // The connection is dropped after 1,000,000 of the roughly 3 MiB.
    service.addFault(R"({"route": "/dl/*", "kind": "drop", "after_bytes": 1000000, "count": 1})");
    apply({fileEntry("/big.bin", gcid, bytes.size())});
    model->handlePendingDownloads();
    ASSERT_TRUE(waitForState({"/big.bin"}, VRLFileStatusDownPendingFSConfirmation));
    EXPECT_EQ(readFile(local("/big.bin")), bytes);
    EXPECT_EQ(downloads("206"), 1); // the second request continued the partial file
}

TEST_F(SyncDownTest, BatchesHoldAtMost100Downloads) {
    startService();
    QStringList entries, paths;
    // Each path seeds its own content, so there are 150 distinct GCIDs and no transfer is shared.
    for (int i = 0; i < 150; ++i) {
        const QString path = QStringLiteral("/many/f%1.txt").arg(i);
        const QByteArray bytes = content(qPrintable(path), 64);
        entries << fileEntry(path, put(path, bytes), bytes.size());
        paths << path;
    }
    // Slow answers keep the first batch in flight while it is counted.
    service.addFault(R"({"route": "/dl/*", "kind": "delay", "seconds": 1, "count": 4})");
    apply(entries);
    model->handlePendingDownloads();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return downloadRequests >= 100; }, 20));
    // The extra half second gives any 101st request time to appear before the count is checked.
    vrlRunMainLoopFor(0.5);
    EXPECT_EQ(downloadRequests, 100);
    ASSERT_TRUE(waitForState(paths, VRLFileStatusDownPendingFSConfirmation, 60));
    EXPECT_EQ(downloadRequests, 150);
    EXPECT_EQ(downloads("200"), 150);
}

// A local edit racing a download: the scan has not seen it, so the record still describes the old
// file; the verified download must not replace it without keeping it.
TEST_F(SyncDownTest, LocalEditRacingADownloadIsKept) {
    startService();
    writeLocal("/doc.txt", "version 1");
    recordAsSynced("/doc.txt");
    const QByteArray v2 = content("version 2 ", 50000);
    const QByteArray gcid = put("/doc.txt", v2);
    apply({fileEntry("/doc.txt", gcid, v2.size())});
    // The edit lands after the list was applied but before the download starts. The record still
    // holds the hash of "version 1", so the edit differs from what was recorded.
    writeLocal("/doc.txt", "my edit while the download ran");
    model->handlePendingDownloads();
    ASSERT_TRUE(waitForState({"/doc.txt"}, VRLFileStatusDownPendingFSConfirmation));
    EXPECT_EQ(readFile(local("/doc.txt")), v2);
    EXPECT_EQ(readFile(local("/doc - Conflict.txt")), "my edit while the download ran");
}

TEST_F(SyncDownTest, DownloadWaitsAsideWhileALocalChangeIsPending) {
    startService();
    writeLocal("/plan.txt", "mine");
    recordAsSynced("/plan.txt", VRLFileStatusUpPendingUpdate);
    const QByteArray theirs = content("theirs", 1000);
    const QByteArray gcid = put("/plan.txt", theirs);
    apply({fileEntry("/plan.txt", gcid, theirs.size())});
    model->handlePendingDownloads();
    // A pending local update keeps the finished download out of the folder. It waits in the
    // completed-downloads folder under its upper-case hex GCID.
    ASSERT_TRUE(waitForState({"/plan.txt"}, VRLFileStatusDownFinishedDownloadButNotCopied));
    EXPECT_EQ(readFile(local("/plan.txt")), "mine");
    const QString completed = VRLSettingsFactory::sharedInstance().completedDownloadsPath() + '/' +
                              QString::fromLatin1(gcid.toHex().toUpper());
    EXPECT_EQ(readFile(completed), theirs);

    setStatus("/plan.txt", VRLFileStatusUpNormal, VRLFileStatusDownFinishedDownloadButNotCopied);
    // Once the local change is settled, the next batch places the stored copy without a second
    // transfer, so only one 200 answer is counted.
    model->handlePendingDownloads();
    ASSERT_TRUE(waitForState({"/plan.txt"}, VRLFileStatusDownPendingFSConfirmation));
    EXPECT_EQ(readFile(local("/plan.txt")), theirs);
    EXPECT_EQ(downloads("200"), 1);
}

TEST_F(SyncDownTest, InterruptedDownloadsAreQueuedAgainAfterARestart) {
    startService();
    const QByteArray bytes = content("restart", 4000);
    const QByteArray gcid = put("/R/r.txt", bytes);
    apply({fileEntry("/R/r.txt", gcid, bytes.size())});
    // A record left in the downloading state has no transfer behind it. Removing its folder makes
    // placement recreate the folder.
    setStatus("/R/r.txt", 0, VRLFileStatusDownDownloading); // as a quit left it
    QDir(local("/R")).removeRecursively();                  // and its folder went meanwhile
    // No batch is started here by hand: the test expects resetPendingDownloads alone to lead to
    // the file being placed.
    model->resetPendingDownloads();
    ASSERT_TRUE(waitForState({"/R/r.txt"}, VRLFileStatusDownPendingFSConfirmation));
    EXPECT_EQ(readFile(local("/R/r.txt")), bytes);
}

TEST_F(SyncDownTest, DeleteFromServerCancelsItsDownload) {
    startService();
    ASSERT_TRUE(startHeldBackDownload("/slow.txt", content("slow", 4000)));
    apply({deletedEntry("/slow.txt")});
    // Nothing was placed yet, so there was nothing to remove: the record goes at once.
    EXPECT_FALSE(record("/slow.txt").exists);
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return client->downloadQueue()->operationCount() == 0; }, 10));
    // The 4 s outlast the 3 s hold on the answer, so a late answer would have had time to place a
    // file.
    vrlRunMainLoopFor(4);
    EXPECT_FALSE(QFileInfo::exists(local("/slow.txt")));
    EXPECT_FALSE(record("/slow.txt").exists);
}

TEST_F(SyncDownTest, CancelledTransfersGoBackToTheQueueAndPlaceNothing) {
    startService();
    ASSERT_TRUE(startHeldBackDownload("/c.txt", content("cancelled", 4000)));
    client->cancelAllTransfers(); // log-out
    // The cancelled transfer puts the record back to waiting for a download instead of failing it.
    ASSERT_TRUE(waitForState({"/c.txt"}, VRLFileStatusDownPendingDownload, 10));
    EXPECT_FALSE(QFileInfo::exists(local("/c.txt")));
}

TEST_F(SyncDownTest, DownloadLargerThanTheListAnnouncedIsStoppedAndNeverPlaced) {
    startService();
    // Every failure the transfers report, as the data model hears of them.
    auto failures = std::make_shared<std::vector<VRLError>>();
    VRLDataModel::SyncCollaborators collaborators = model->syncCollaborators();
    collaborators.downloadFile =
        [failures, next = collaborators.downloadFile](const VRLDataModel::DownloadRequest& request,
                                                      VRLDataModel::DownloadHandler handler,
                                                      VRLDataModel::DownloadFailureHandler failureHandler) {
            next(request, std::move(handler),
                 [failures, failureHandler](const QString& path, const VRLError& error) {
                     failures->push_back(error);
                     failureHandler(path, error);
                 });
        };
    model->setSyncCollaborators(collaborators);
    const QByteArray bytes = content("announced", 300000);
    const QByteArray gcid = put("/x.bin", bytes);
    // The list says 1,000 bytes fewer than the service sends: the transfer must stop there, even
    // though the content would match its GCID.
    apply({fileEntry("/x.bin", gcid, bytes.size() - 1000)});
    model->handlePendingDownloads();
    // The wait ends on the first reported failure or on placement. Placement would then fail the
    // assertions that follow.
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] {
            return !failures->empty() ||
                   record("/x.bin").statusDown == VRLFileStatusDownPendingFSConfirmation;
        },
        30));
    ASSERT_FALSE(failures->empty());
    EXPECT_EQ(failures->front().code, 12) << qPrintable(failures->front().toString());
    EXPECT_FALSE(QFileInfo::exists(local("/x.bin")));
}
