// VRLCommitTest.cpp
//
// Commits and uploads against the reference service: the action objects, the upload the service
// asks for followed by the accepted commit, accepted deletes (and an item created again meanwhile),
// conflicts renamed aside, the numbered errors, retries, the unknown list hash, results the
// store could not keep, and uploads that send only the file that was hashed.
#include "SyncUpFixture.h"

#include "datamodel/VRLSQLite.h"
#include "gcid/VRLGCIDUtils.h"
#include "platform/VRLAppDelegateInterface.h"
#include "settings/VRLSettingsFactory.h"
#include "json/VRLJSONWriter.h"

#include <QDir>
#include <QFile>
#include <QMutex>

namespace {
const QString kCommitRoute = QStringLiteral("POST /api/0/commit_actions");
const QString kUploadRoute = QStringLiteral("POST /upload/0/optimized_upload");
const QString kListRoute = QStringLiteral("GET /api/0/extended_list");

QString hexOf(const QByteArray& gcid) {
    return VRLGCIDUtils::stringWithGCID(gcid);
}
} // namespace

TEST_F(SyncUpTest, ActionObjectsCarryWhatTheServiceChecks) {
    writeLocal("/a.txt", "alpha");
    QDir().mkpath(local("/Folder"));
    record("/a.txt", VRLFileStatusUpPendingUpdate, QByteArray(20, '\x11'));
    record("/Folder", VRLFileStatusUpPendingUpdateNew);
    const QString gcid = hexOf(gcidOfFile(local("/a.txt")));
    const QString old = hexOf(QByteArray(20, '\x11'));
    const QString nil = VRLGCIDUtils::nilGCIDString();

    struct Case {
        const char* path;
        int status;
        const char* json;
    };
    const QString cid =
        VRLGCIDUtils::stringArrayWithCIDList(VRLGCIDUtils::cidListForPath(local("/a.txt"))).first();
    for (
        const Case& c : {
            Case{
                "/a.txt", 11,
                R"({"cidList":["%CID"],"fileSize":5,"fullPath":"/a.txt","gcid":"%G","isFolder":false,"oldGcid":"","type":"new"})"},
            Case{
                "/a.txt", 10,
                R"({"cidList":["%CID"],"fileSize":5,"fullPath":"/a.txt","gcid":"%G","isFolder":false,"oldGcid":"%OLD","type":"update"})"},
            Case{
                "/a.txt", 12,
                R"({"fileSize":5,"fullPath":"/a.txt","gcid":"%G","isFolder":false,"oldGcid":"%G","type":"delete"})"},
            Case{
                "/Folder", 11,
                R"({"fileSize":0,"fullPath":"/Folder","gcid":"%NIL","isFolder":true,"oldGcid":"%NIL","type":"new"})"},
            Case{
                "/Folder", 12,
                R"({"fileSize":0,"fullPath":"/Folder","gcid":"%NIL","isFolder":true,"oldGcid":"%NIL","type":"delete"})"},
        }) {
        QByteArray written;
        read([&](VRLContext& context) {
            VRLFile* file = VRLFile::fileWithPath(QString::fromUtf8(c.path), context, false);
            ASSERT_TRUE(file);
            written = *VRLJSONWriter::write(
                QVariant(VRLExtendedAPIClient::dictionaryForUpdatingFileChanges(file, c.status)));
        });
        QString expected = QString::fromUtf8(c.json);
        expected.replace("%CID", cid).replace("%OLD", old).replace("%NIL", nil).replace("%G", gcid);
        EXPECT_EQ(QString::fromUtf8(written), expected) << c.path << " " << c.status;
    }
}

TEST_F(SyncUpTest, NewFilesAreUploadedWhenAskedAndThenAccepted) {
    takeServiceHash();
    QDir().mkpath(local("/Docs"));
    writeLocal("/Docs/report.txt", "quarterly figures");
    writeLocal("/Docs/empty.txt", "");
    record("/Docs", VRLFileStatusUpPendingUpdateNew);
    record("/Docs/report.txt", VRLFileStatusUpPendingUpdateNew);
    record("/Docs/empty.txt", VRLFileStatusUpPendingUpdateNew);

    ASSERT_TRUE(commitUntil([&] {
        return state("/Docs").statusUp == 0 && state("/Docs/report.txt").statusUp == 0 &&
               state("/Docs/empty.txt").statusUp == 0;
    }));
    const QMap<QString, QString> tree = serviceTree();
    EXPECT_EQ(tree.value("/Docs/report.txt"), hexOf(gcidOfFile(local("/Docs/report.txt"))));
    EXPECT_EQ(tree.value("/Docs/empty.txt"), VRLGCIDUtils::nilGCIDString());
    EXPECT_TRUE(tree.contains("/Docs"));
    EXPECT_EQ(requests(kUploadRoute), 1); // the empty file needs no bytes
    // The hash advances only after the results are saved, to the service's newest revision.
    EXPECT_TRUE(vrlRunMainLoopUntil(
        [&] { return VRLSettingsFactory::sharedInstance().latestHash() == serviceHash(); }, 10));
}

TEST_F(SyncUpTest, AcceptedDeleteRemovesTheRecordAndTheServiceCopy) {
    const QString gcid = put("/old.txt", "obsolete");
    takeServiceHash();
    recordDeleted("/old.txt", QByteArray::fromHex(gcid.toLatin1()), 8);
    ASSERT_TRUE(commitUntil([&] { return !state("/old.txt").exists; }));
    EXPECT_FALSE(serviceTree().contains("/old.txt"));
}

// The results of a commit are recorded in one write task; when the store cannot keep them the
// records still say what was sent, so the list hash stays where it was, and the same actions go
// again (the service takes them again as already done) until their results are kept.
TEST_F(SyncUpTest, CommitResultsTheStoreCouldNotKeepLeaveTheListHash) {
    const QString gcid = put("/old.txt", "obsolete");
    takeServiceHash();
    const QString before = VRLSettingsFactory::sharedInstance().latestHash();
    recordDeleted("/old.txt", QByteArray::fromHex(gcid.toLatin1()), 8);
    const char* refuse =
        "CREATE TEMP TRIGGER refuse BEFORE DELETE ON VRLFile BEGIN SELECT RAISE(ABORT, 'refused'); END";
    ASSERT_TRUE(write([&](VRLContext& context) { ASSERT_TRUE(context.connection().exec(refuse)); }));

    ASSERT_TRUE(commitUntil([&] { return !serviceTree().contains("/old.txt"); }));
    ASSERT_TRUE(write([](VRLContext&) {})); // after the task that applied the results
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().latestHash(), before);
    EXPECT_EQ(state("/old.txt").statusUp, VRLFileStatusUpPendingDelete);

    ASSERT_TRUE(write(
        [](VRLContext& context) { ASSERT_TRUE(context.connection().exec("DROP TRIGGER temp.refuse")); }));
    EXPECT_TRUE(commitUntil([&] { return !state("/old.txt").exists; }));
}

TEST_F(SyncUpTest, AcceptedDeleteKeepsAnItemCreatedAgainMeanwhile) {
    const QString gcid = put("/notes.txt", "first version");
    takeServiceHash();
    recordDeleted("/notes.txt", QByteArray::fromHex(gcid.toLatin1()), 13);
    // The user writes the file again while the delete is on its way (the service holds the delete
    // back until then).
    service.addFault(R"({"route": "/api/0/commit_actions", "kind": "delay", "seconds": 1})");
    client->commitPendingActions();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return client->isPerformingOperation(); }, 5));
    writeLocal("/notes.txt", "written again");
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle() && state("/notes.txt").statusUp != 12; }, 20));

    const RecordState kept = state("/notes.txt");
    ASSERT_TRUE(kept.exists);
    EXPECT_EQ(kept.statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(kept.gcid, gcidOfFile(local("/notes.txt")));
    EXPECT_EQ(readFile(local("/notes.txt")), "written again");
    // The next commit sends it as new content.
    ASSERT_TRUE(commitUntil([&] { return state("/notes.txt").statusUp == 0; }));
    EXPECT_EQ(serviceTree().value("/notes.txt"), hexOf(gcidOfFile(local("/notes.txt"))));
}

// A folder made again while its delete travels goes up as new, and the watcher is asked to examine
// it at its place on disk, so what is put into it gets records too.
TEST_F(SyncUpTest, AcceptedDeleteKeepsAFolderCreatedAgainMeanwhileAndWatchesIt) {
    struct WatchedFolders : VRLAppDelegateInterface {
        WatchedFolders() { setShared(this); }
        ~WatchedFolders() override { setShared(nullptr); }
        void watchChangesInPath(const QString& path) override {
            QMutexLocker locker(&lock);
            paths << path;
        }
        void addRecentURL(const QUrl&) override {}
        void updateFileList() override {}
        QStringList watched() {
            QMutexLocker locker(&lock);
            return paths;
        }
        QMutex lock;
        QStringList paths;
    } delegate;
    takeServiceHash();
    ASSERT_TRUE(QDir().mkpath(local("/Folder")));
    record("/Folder", VRLFileStatusUpPendingUpdateNew);
    ASSERT_TRUE(commitUntil([&] { return state("/Folder").statusUp == 0; }));
    ASSERT_TRUE(QDir(local("/Folder")).removeRecursively());
    ASSERT_TRUE(write([](VRLContext& context) {
        VRLFile::fileWithPath(QStringLiteral("/Folder"), context, false)
            ->setFileStatusUp(VRLFileStatusUpPendingDelete);
    }));
    service.addFault(R"({"route": "/api/0/commit_actions", "kind": "delay", "seconds": 1})");
    client->commitPendingActions();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return client->isPerformingOperation(); }, 5));
    ASSERT_TRUE(QDir().mkpath(local("/Folder")));
    writeLocal("/Folder/inside.txt", "put into the folder made again");
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle() && state("/Folder").statusUp != 12; }, 20));

    EXPECT_EQ(state("/Folder").statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_TRUE(state("/Folder").isFolder);
    EXPECT_EQ(delegate.watched(), QStringList{local("/Folder")});
}

// A commit sent while the service holds changes not listed here gets its own list hash back; the
// list is asked for at once, so the echo of the commit comes before much can happen here. A commit
// from an agent that is up to date asks for nothing more.
TEST_F(SyncUpTest, ACommitFromBehindAsksForTheListAtOnce) {
    takeServiceHash();
    put("/elsewhere.txt", "changed by another client");
    writeLocal("/mine.txt", "made here");
    record("/mine.txt", VRLFileStatusUpPendingUpdateNew);
    const int before = listFetches;
    ASSERT_TRUE(commitUntil([&] { return state("/mine.txt").statusUp == 0 && listFetches > before; }));
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] { return idle() && VRLSettingsFactory::sharedInstance().latestHash() == serviceHash(); }, 20));

    writeLocal("/up-to-date.txt", "made here too");
    record("/up-to-date.txt", VRLFileStatusUpPendingUpdateNew);
    const int listed = listFetches;
    ASSERT_TRUE(commitUntil([&] {
        return state("/up-to-date.txt").statusUp == 0 &&
               VRLSettingsFactory::sharedInstance().latestHash() == serviceHash();
    }));
    EXPECT_EQ(listFetches, listed);
}

TEST_F(SyncUpTest, ConflictingEditMovesTheLocalFileToAFreeConflictName) {
    const QString original = put("/Report.txt", "v1");
    takeServiceHash();
    put("/Report.txt", "v2 from elsewhere");
    writeLocal("/Report - Conflict.txt", "an older conflict");
    writeLocal("/Report.txt", "v2 from here");
    record("/Report.txt", VRLFileStatusUpPendingUpdate, QByteArray::fromHex(original.toLatin1()));

    ASSERT_TRUE(commitUntil([&] { return state("/Report.txt").statusUp == 0; }));
    EXPECT_FALSE(QFile::exists(local("/Report.txt")));
    EXPECT_EQ(readFile(local("/Report - Conflict (1).txt")), "v2 from here");
    EXPECT_EQ(readFile(local("/Report - Conflict.txt")), "an older conflict");
}

TEST_F(SyncUpTest, ConflictingDeleteReturnsTheRecordToNormal) {
    const QString original = put("/shared.txt", "v1");
    takeServiceHash();
    put("/shared.txt", "changed elsewhere");
    recordDeleted("/shared.txt", QByteArray::fromHex(original.toLatin1()), 2);
    ASSERT_TRUE(commitUntil([&] { return state("/shared.txt").statusUp == 0; }));
    EXPECT_TRUE(serviceTree().contains("/shared.txt"));
}

TEST_F(SyncUpTest, ConflictNamesKeepTheExtensionAndCount) {
    QDir().mkpath(observedPath + "/d");
    writeLocal("/d/a - Conflict.txt", "x");
    struct Case {
        const char* file;
        const char* expected;
    };
    for (const Case& c :
         {Case{"/d/a.txt", "/d/a - Conflict (1).txt"}, Case{"/d/Makefile", "/d/Makefile - Conflict"},
          Case{"/d/b.tar.gz", "/d/b.tar - Conflict.gz"}}) {
        const QUrl url = VRLExtendedAPIClient::newURLForConflictedFile(QUrl::fromLocalFile(local(c.file)));
        EXPECT_EQ(url.toLocalFile(), local(c.expected)) << c.file;
    }
}

TEST_F(SyncUpTest, RefusedIdentityIsRecomputedFromTheFile) {
    takeServiceHash();
    writeLocal("/x.bin", "some bytes");
    record("/x.bin", VRLFileStatusUpPendingUpdateNew);
    ASSERT_TRUE(write([](VRLContext& context) {
        VRLFile::fileWithPath("/x.bin", context, false)->setGcid(QByteArray(20, '\x22'));
    }));
    client->commitPendingActions();
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] { return idle() && state("/x.bin").gcid == gcidOfFile(local("/x.bin")); }, 20));
    EXPECT_EQ(state("/x.bin").statusUp, VRLFileStatusUpPendingUpdateNew); // sent again next time
    ASSERT_TRUE(commitUntil([&] { return state("/x.bin").statusUp == 0; }));
}

TEST_F(SyncUpTest, RefusedFolderDeleteRecreatesTheFolder) {
    put("/Kept/inside.txt", "still here on the service");
    takeServiceHash();
    ASSERT_TRUE(write([](VRLContext& context) {
        VRLFile* folder = VRLFile::fileWithPath("/Kept", context, true);
        folder->setIsFolder(true);
        folder->setGcid(VRLGCIDUtils::nilGCID());
        folder->setFileStatusUp(VRLFileStatusUpPendingDelete);
    }));
    client->commitPendingActions();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle() && QFileInfo(local("/Kept")).isDir(); }, 20));
    EXPECT_EQ(state("/Kept").statusUp, VRLFileStatusUpPendingDelete); // left for the next pass
}

TEST_F(SyncUpTest, FailedCommitIsSentAgainAfterItsBackoff) {
    takeServiceHash();
    writeLocal("/retry.txt", "patience");
    record("/retry.txt", VRLFileStatusUpPendingUpdateNew);
    service.addFault(R"({"route": "/api/0/commit_actions", "kind": "status", "status": 500, "count": 2})");
    ASSERT_TRUE(commitUntil([&] { return state("/retry.txt").statusUp == 0; }));
    EXPECT_EQ(service.faultFiredCount("/api/0/commit_actions"), 2);
    EXPECT_TRUE(serviceTree().contains("/retry.txt"));
}

TEST_F(SyncUpTest, UnknownListHashAsksForTheWholeListInsteadOfRetrying) {
    VRLSettingsFactory::sharedInstance().setLatestHash("never-issued");
    writeLocal("/w.txt", "w");
    record("/w.txt", VRLFileStatusUpPendingUpdateNew);
    service.admin("DELETE", "/_admin/stats");
    ASSERT_TRUE(commitUntil([&] { return state("/w.txt").statusUp == 0; }));
    // Refused once, then a list without the unknown hash, then the commit goes through (asking
    // for the bytes once): no loop of refused lists and commits.
    EXPECT_EQ(requests(kListRoute), 1);
    EXPECT_EQ(requests(kCommitRoute), 3);
    EXPECT_TRUE(vrlRunMainLoopUntil(
        [&] { return VRLSettingsFactory::sharedInstance().latestHash() == serviceHash(); }, 10));
}

TEST_F(SyncUpTest, WithoutListHashOrPendingWorkNothingIsSent) {
    writeLocal("/later.txt", "later");
    record("/later.txt", VRLFileStatusUpPendingUpdateNew);
    service.admin("DELETE", "/_admin/stats");
    client->commitPendingActions(); // no hash yet: deferred
    EXPECT_TRUE(client->isCommitScheduled());
    EXPECT_FALSE(client->isPerformingOperation());

    takeServiceHash(); // the fetch is followed by the deferred commit
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle() && state("/later.txt").statusUp == 0; }, 20));
    const int commits = requests(kCommitRoute);
    client->commitPendingActions(); // nothing pending any more
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle(); }, 10));
    EXPECT_EQ(requests(kCommitRoute), commits);
}

TEST_F(SyncUpTest, OneUploadPerRecordAndUploadingFilesStayOutOfTheBatch) {
    takeServiceHash();
    writeLocal("/big.bin", QByteArray(200000, 'b'));
    record("/big.bin", VRLFileStatusUpPendingUpdateNew);
    service.addFault(R"({"route": "/upload/0/optimized_upload", "kind": "delay", "seconds": 2})");
    qint64 id = 0;
    read([&](VRLContext& context) { id = VRLFile::fileWithPath("/big.bin", context, false)->objectID(); });
    client->uploadFile("/big.bin");
    client->uploadFile("/big.bin");
    EXPECT_EQ(client->currentlyUploadingFilePaths(), QStringList{"/big.bin"});
    EXPECT_TRUE(client->isUploadingFile(id));
    client->uploadFile("/not-in-the-store.txt");
    EXPECT_EQ(client->currentlyUploadingFilePaths().size(), 1);

    service.admin("DELETE", "/_admin/stats");
    // The drained upload queue commits, and the commit then holds the file.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle() && state("/big.bin").statusUp == 0; }, 30));
    EXPECT_EQ(requests(kUploadRoute), 1);
    EXPECT_EQ(requests(kCommitRoute), 1); // no "uploadneeded" round: the content was there
}

TEST_F(SyncUpTest, AFileThatCannotBeUploadedDoesNotSpinTheCommitLoop) {
    takeServiceHash();
    writeLocal("/vanishing.txt", "here for a moment");
    record("/vanishing.txt", VRLFileStatusUpPendingUpdateNew);
    ASSERT_TRUE(QFile::remove(local("/vanishing.txt"))); // the upload will find nothing to send
    service.admin("DELETE", "/_admin/stats");
    client->commitPendingActions();
    vrlRunMainLoopFor(2.5);
    // Asked for the bytes, failed, and commits again about once a second, not back to back.
    EXPECT_GE(requests(kCommitRoute), 2);
    EXPECT_LE(requests(kCommitRoute), 4);
    EXPECT_EQ(state("/vanishing.txt").statusUp, VRLFileStatusUpPendingUpdateNew);
}

namespace {
// Hashes the file as the folder scan does (a listing entry handed to the comparison), so that
// the record holds what the scan saw.
void hashAsTheScanDoes(VRLDataModel& model, const QString& observed, const QString& folder,
                       const QString& name) {
    const QString path = observed + folder + QLatin1Char('/') + name;
    VRLListingEntry entry;
    entry.name = name;
    entry.isDirectory = false;
    entry.fileSize = QFileInfo(path).size();
    entry.contentModificationDate = vrlContentModificationDate(path);
    bool done = false;
    model.compareFolderContents({entry}, folder, true, [&](bool) { done = true; });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 30));
}
} // namespace

// Between the hashing and the upload the file is swapped: for a link to a secret elsewhere, for
// another file of the same size, or rewritten in place. None of those bytes may reach the service;
// the file as it was hashed goes up.
TEST_F(SyncUpTest, UploadsSendOnlyTheFileThatWasHashed) {
    takeServiceHash();
    struct Case {
        const char* name;
        std::function<void(const QString& file, const QByteArray& other)> swap;
    };
    const Case cases[] = {
        {"untouched", [](const QString&, const QByteArray&) {}},
        {"link to a secret",
         [this](const QString& file, const QByteArray& other) {
             const QString secret = root + QStringLiteral("/secret.txt");
             QFile out(secret);
             ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
             out.write(other);
             out.close();
             ASSERT_TRUE(QFile::remove(file));
             ASSERT_TRUE(QFile::link(secret, file));
         }},
        {"same size, other inode",
         [](const QString& file, const QByteArray& other) {
             QFile out(file + QStringLiteral(".new"));
             ASSERT_TRUE(out.open(QIODevice::WriteOnly));
             out.write(other);
             out.close();
             ASSERT_EQ(
                 ::rename(QFile::encodeName(out.fileName()).constData(), QFile::encodeName(file).constData()),
                 0);
         }},
        {"same size, same inode, later date",
         [](const QString& file, const QByteArray& other) {
             QFile out(file);
             ASSERT_TRUE(out.open(QIODevice::ReadWrite)); // no truncation: the inode stays
             out.write(other);
             out.close();
             ASSERT_TRUE(out.open(QIODevice::ReadWrite));
             ASSERT_TRUE(out.setFileTime(QDateTime::currentDateTimeUtc().addSecs(60),
                                         QFileDevice::FileModificationTime));
         }},
    };
    int index = 0;
    for (const Case& c : cases) {
        const QString folder = QStringLiteral("/case%1").arg(index++);
        const QByteArray hashed = QByteArray("hashed content #") + folder.toLatin1();
        const QByteArray other = QByteArray("SECRET bytes!! #") + folder.toLatin1();
        ASSERT_EQ(hashed.size(), other.size());
        QDir().mkpath(local(folder));
        writeLocal(folder + "/report.txt", hashed);
        hashAsTheScanDoes(*model, observedPath, folder, "report.txt");
        const QByteArray hashedGCID = gcidOfFile(local(folder + "/report.txt"));
        ASSERT_EQ(state(folder + "/report.txt").gcid, hashedGCID) << c.name;
        const QString otherFile = root + QStringLiteral("/other.bin");
        {
            QFile out(otherFile);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(other);
        }
        const QByteArray otherGCID = gcidOfFile(otherFile);
        c.swap(local(folder + "/report.txt"), other);

        service.admin("DELETE", "/_admin/stats");
        client->commitPendingActions();
        const bool untouched = index == 1;
        ASSERT_TRUE(vrlRunMainLoopUntil(
            [&] {
                return untouched ? idle() && state(folder + "/report.txt").statusUp == 0
                                 : requests(kCommitRoute) >= 2;
            },
            30))
            << c.name;
        // What the service stores, asked where any client would fetch it.
        EXPECT_EQ(VRLServiceFixture::http("GET", service.baseURL() + "/dl/" + hexOf(otherGCID)).status, 404)
            << c.name;
        if (untouched) {
            EXPECT_EQ(serviceTree().value(folder + "/report.txt"), hexOf(hashedGCID));
        } else {
            EXPECT_EQ(requests(kUploadRoute), 0) << c.name;
            EXPECT_FALSE(serviceTree().contains(folder + "/report.txt")) << c.name;
            // Dropped, not forgotten: the record still waits for the next look at its folder.
            EXPECT_EQ(state(folder + "/report.txt").statusUp, VRLFileStatusUpPendingUpdateNew) << c.name;
        }
        // Quiet before the next case: nothing of this one is still retrying.
        ASSERT_TRUE(write([&](VRLContext& context) {
            VRLFile::fileWithPath(folder + "/report.txt", context, false)->setFileStatusUp(0);
            VRLFile::fileWithPath(folder, context, false)->setFileStatusUp(0);
        }));
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return idle(); }, 30));
    }
}
