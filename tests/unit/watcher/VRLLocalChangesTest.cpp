// VRLLocalChangesTest.cpp
//
// Local change detection on real files and a real store: what a folder comparison makes of each
// difference between a listing and the records, when files are (and are not) read, placed
// downloads, vanished folders, and items that come back before their deletion is sent.
#include "WatcherFixture.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {
const QByteArray kBogusGCID(20, '\x11');
} // namespace

TEST_F(WatcherTest, AListingEqualToItsRecordsChangesNothingAndReadsNothing) {
    makeFolder(at("A"));
    write(at("A/a.txt"), "alpha");
    makeFolder(at("A/sub"));
    makeRecord("/A");
    makeRecord("/A/a.txt");
    makeRecord("/A/sub");
    // Had the file been read, this GCID would not match and the record would become an update.
    editRecord("/A/a.txt", [](VRLFile& file) { file.setGcid(kBogusGCID); });
    compare("/A");
    const auto state = record("/A/a.txt");
    EXPECT_EQ(state->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(state->gcid, kBogusGCID);
    EXPECT_EQ(record("/A/sub")->statusUp, VRLFileStatusUpNormal);
}

TEST_F(WatcherTest, ANewFileDeletedBeforeTheCommitLeavesNoRecord) {
    write(at("n.txt"), "new");
    compare("/");
    ASSERT_EQ(record("/n.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);
    ASSERT_TRUE(QFile::remove(at("n.txt")));
    compare("/");
    EXPECT_FALSE(record("/n.txt").has_value());
}

TEST_F(WatcherTest, AnEntryWithTheBusyCreationDateIsLeftAloneUntilItChanges) {
    write(at("copying.bin"), "partial");
    write(at("known.txt"), "before");
    makeRecord("/known.txt");
    write(at("known.txt"), "after, longer");
    auto listing = *watcher->enumerateFilesInPath(QUrl::fromLocalFile(root));
    for (VRLListingEntry& entry : listing)
        entry.creationDate = VRLSettingsFactory::sharedInstance().magicalFinderBusyCreationDate();
    compareListing(listing, "/");
    EXPECT_FALSE(record("/copying.bin").has_value());
    EXPECT_EQ(record("/known.txt")->statusUp, VRLFileStatusUpNormal);

    compare("/"); // the copy has finished: real creation dates
    EXPECT_EQ(record("/copying.bin")->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(record("/known.txt")->statusUp, VRLFileStatusUpPendingUpdate);
}

TEST_F(WatcherTest, ANewDateOnTheSameBytesKeepsTheRecordAsItIs) {
    write(at("same.txt"), "unchanged");
    makeRecord("/same.txt");
    setModified(at("same.txt"), 1400000000);
    compare("/");
    const auto state = record("/same.txt");
    EXPECT_EQ(state->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(state->gcid, VRLGCIDUtils::gcidForPath(at("same.txt")));
    EXPECT_TRUE(state->oldGCID.isNull());
}

TEST_F(WatcherTest, ChangedContentBecomesAnUpdateWhoseOldGCIDIsWhatTheServiceHolds) {
    write(at("doc.txt"), "version 0");
    makeRecord("/doc.txt");
    const QByteArray served = record("/doc.txt")->gcid;
    write(at("doc.txt"), "version 1, longer");
    compare("/");
    auto state = record("/doc.txt");
    EXPECT_EQ(state->statusUp, VRLFileStatusUpPendingUpdate);
    EXPECT_EQ(state->oldGCID, served);
    EXPECT_EQ(state->gcid, VRLGCIDUtils::gcidForPath(at("doc.txt")));
    EXPECT_EQ(state->fileSize, 17);

    // A second change before the commit: the service still holds version 0.
    write(at("doc.txt"), "version 2");
    compare("/");
    state = record("/doc.txt");
    EXPECT_EQ(state->statusUp, VRLFileStatusUpPendingUpdate);
    EXPECT_EQ(state->oldGCID, served);
    EXPECT_EQ(state->gcid, VRLGCIDUtils::gcidForPath(at("doc.txt")));
}

TEST_F(WatcherTest, ANewFileChangedAgainBeforeItsCommitStaysNewWithItsLatestContent) {
    write(at("fresh.txt"), "first");
    compare("/");
    const QByteArray first = record("/fresh.txt")->gcid;
    write(at("fresh.txt"), "second, longer");
    compare("/");
    const auto state = record("/fresh.txt");
    EXPECT_EQ(state->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(state->oldGCID, first);
    EXPECT_EQ(state->gcid, VRLGCIDUtils::gcidForPath(at("fresh.txt")));
    EXPECT_EQ(state->fileSize, 14);
}

TEST_F(WatcherTest, APlacedDownloadIsConfirmedFromItsBytes) {
    write(at("dl.bin"), "downloaded content");
    const QByteArray expected = VRLGCIDUtils::gcidForPath(at("dl.bin"));
    makeRecord("/dl.bin", VRLFileStatusUpNormal, VRLFileStatusDownPendingFSConfirmation);
    editRecord("/dl.bin", [&](VRLFile& file) {
        file.setGcid(QByteArray());
        file.setFileSize(0);
        file.setPendingGCID(expected);
        file.setPendingFileSize(18);
    });
    compare("/");
    const auto state = record("/dl.bin");
    EXPECT_EQ(state->statusDown, VRLFileStatusDownNormal);
    EXPECT_EQ(state->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(state->gcid, expected);
    EXPECT_EQ(state->fileSize, 18);
}

// Placing is an atomic rename, so whatever a scan finds at a placed download's path other than
// its content is the user's: an edit or a delete made in the seconds before the scan confirmed it.
// The download counts as confirmed and the change goes up like any other, also after a restart.
TEST_F(WatcherTest, AnEditOrDeleteRightAfterAPlacedDownloadIsSent) {
    const auto placed = [&](const QString& remotePath, const QByteArray& serviceContent) {
        write(at(remotePath.mid(1)), serviceContent);
        const QByteArray gcid = VRLGCIDUtils::gcidForPath(at(remotePath.mid(1)));
        makeRecord(remotePath, VRLFileStatusUpNormal, VRLFileStatusDownPendingFSConfirmation);
        editRecord(remotePath, [&](VRLFile& file) {
            file.setGcid(kBogusGCID); // what the record held before this download
            file.setPendingGCID(gcid);
            file.setPendingFileSize(serviceContent.size());
        });
        return gcid;
    };
    const QByteArray edited = placed("/edited.txt", "from the service");
    const QByteArray emptied = placed("/empty-then-written.txt", "");
    placed("/deleted.txt", "from the service");
    makeFolder(at("F"));
    makeRecord("/F");
    placed("/F/inner.txt", "from the service");
    write(at("kept.txt"), "kept");
    makeRecord("/kept.txt");

    write(at("edited.txt"), "edited by the user at once");
    write(at("empty-then-written.txt"), "written into the empty file");
    ASSERT_TRUE(QFile::remove(at("deleted.txt")));
    ASSERT_TRUE(QDir(at("F")).removeRecursively());
    compare("/");

    for (const auto& [path, serviceGCID] :
         {std::pair{"/edited.txt", edited}, std::pair{"/empty-then-written.txt", emptied}}) {
        const auto state = record(path);
        EXPECT_EQ(state->statusDown, VRLFileStatusDownNormal) << path;
        EXPECT_EQ(state->statusUp, VRLFileStatusUpPendingUpdate) << path;
        EXPECT_EQ(state->oldGCID, serviceGCID) << path; // what the service holds
        EXPECT_EQ(state->gcid, VRLGCIDUtils::gcidForPath(root + path)) << path;
    }
    for (const char* path : {"/deleted.txt", "/F", "/F/inner.txt"}) {
        EXPECT_EQ(record(path)->statusDown, VRLFileStatusDownNormal) << path;
        EXPECT_EQ(record(path)->statusUp, VRLFileStatusUpPendingDelete) << path;
    }

    // A listing taken before a placing lacks the placed file: that is no delete.
    const auto before = watcher->enumerateFilesInPath(QUrl::fromLocalFile(root));
    ASSERT_TRUE(before.has_value());
    placed("/late.txt", "placed after the listing was taken");
    compareListing(*before, "/");
    EXPECT_EQ(record("/late.txt")->statusDown, VRLFileStatusDownPendingFSConfirmation);
    EXPECT_EQ(record("/late.txt")->statusUp, VRLFileStatusUpNormal);
    compare("/");
    EXPECT_EQ(record("/late.txt")->statusDown, VRLFileStatusDownNormal);
}

TEST_F(WatcherTest, RecordsAwaitingTheirDownloadAreNeverMarkedWhenMissing) {
    for (int down : {1, 2, 3})
        makeRecord(QStringLiteral("/wait-%1.bin").arg(down), VRLFileStatusUpNormal, down);
    makeRecord("/gone.txt");
    makeRecord("/server-deleted.txt", VRLFileStatusUpNormal, VRLFileStatusDownDeletedPendingFSConfirmation);
    compare("/");
    for (int down : {1, 2, 3}) {
        const auto state = record(QStringLiteral("/wait-%1.bin").arg(down));
        ASSERT_TRUE(state.has_value()) << down;
        EXPECT_EQ(state->statusUp, VRLFileStatusUpNormal) << down;
        EXPECT_EQ(state->statusDown, down);
    }
    EXPECT_EQ(record("/gone.txt")->statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_FALSE(record("/server-deleted.txt").has_value());
}

// A file the service deleted and the agent removed, with a new file made at its path before the
// scan saw the removal: the old record goes, the new file is new (no update of deleted content).
TEST_F(WatcherTest, ANewFileWhereTheServiceDeletedOneIsNew) {
    write(at("again.txt"), "the deleted content");
    makeRecord("/again.txt", VRLFileStatusUpNormal, VRLFileStatusDownDeletedPendingFSConfirmation);
    write(at("still-there.txt"), "removal not done yet");
    makeRecord("/still-there.txt", VRLFileStatusUpNormal, VRLFileStatusDownDeletedPendingFSConfirmation);
    ASSERT_TRUE(QFile::remove(at("again.txt")));
    write(at("again.txt"), "made again by the user");
    compare("/");
    const auto state = record("/again.txt");
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(state->statusDown, VRLFileStatusDownNormal);
    EXPECT_EQ(state->gcid, VRLGCIDUtils::gcidForPath(at("again.txt")));
    EXPECT_TRUE(state->oldGCID.isEmpty());
    // Unchanged since it was recorded: the old item, still to be removed.
    EXPECT_EQ(record("/still-there.txt")->statusDown, VRLFileStatusDownDeletedPendingFSConfirmation);
}

// Names that differ only in letter case are two items on this file system: each pairs with the
// record of its exact name, whatever order the listing and the records come in.
TEST_F(WatcherTest, NamesPairOnlyWithTheRecordOfTheirExactCase) {
    write(at("Report.TXT"), "report");
    makeRecord("/Report.TXT");
    write(at("b.txt"), "b");
    makeRecord("/b.txt");
    write(at("report.txt"), "another report");
    makeRecord("/report.txt");
    write(at("REPORT.txt"), "a third file");
    compare("/");
    EXPECT_EQ(record("/Report.TXT")->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(record("/report.txt")->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(record("/b.txt")->statusUp, VRLFileStatusUpNormal);
    const auto third = record("/REPORT.txt");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(third->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(third->gcid, VRLGCIDUtils::gcidForPath(at("REPORT.txt")));

    // Renamed in case only: the old name went, the new one is a new item (no record is paired
    // with a file of another name, so no content is taken for another's).
    QFile::rename(at("report.txt"), at("rePort.txt"));
    compare("/");
    EXPECT_EQ(record("/report.txt")->statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_EQ(record("/rePort.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(record("/Report.TXT")->statusUp, VRLFileStatusUpNormal);
}

TEST_F(WatcherTest, AVanishedFolderMarksItsSubtreeUnlessAFileIsStillDownloading) {
    for (const char* folder : {"Done/inner", "Busy/inner"}) {
        makeFolder(at(folder));
        write(at(QString(folder) + "/a.txt"), "a");
    }
    for (const char* path :
         {"/Done", "/Done/inner", "/Done/inner/a.txt", "/Busy", "/Busy/inner", "/Busy/inner/a.txt"})
        makeRecord(path);
    makeRecord("/Done/inner/never-sent.txt", VRLFileStatusUpPendingUpdateNew);
    makeRecord("/Busy/loading.bin", VRLFileStatusUpNormal, VRLFileStatusDownDownloading);
    // Something stays: a whole observed folder emptied at once is held (see the guard's tests).
    write(at("kept.txt"), "kept");
    makeRecord("/kept.txt");
    ASSERT_TRUE(QDir(at("Done")).removeRecursively());
    ASSERT_TRUE(QDir(at("Busy")).removeRecursively());
    compare("/");

    for (const char* path : {"/Done", "/Done/inner", "/Done/inner/a.txt"})
        EXPECT_EQ(record(path)->statusUp, VRLFileStatusUpPendingDelete) << path;
    EXPECT_FALSE(record("/Done/inner/never-sent.txt").has_value());
    EXPECT_EQ(record("/Busy")->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(record("/Busy/inner")->statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_EQ(record("/Busy/inner/a.txt")->statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_EQ(record("/Busy/loading.bin")->statusUp, VRLFileStatusUpNormal);
}

TEST_F(WatcherTest, AnItemBackBeforeItsDeletionWasSentIsKept) {
    // Editors often save by deleting the file and renaming a new one into its place.
    write(at("saved.txt"), "content");
    makeRecord("/saved.txt");
    makeFolder(at("F"));
    makeRecord("/F");
    ASSERT_TRUE(QFile::rename(at("saved.txt"), outside + "/saved.txt"));
    ASSERT_TRUE(QDir().rename(at("F"), outside + "/F"));
    compare("/");
    ASSERT_EQ(record("/saved.txt")->statusUp, VRLFileStatusUpPendingDelete);
    ASSERT_EQ(record("/F")->statusUp, VRLFileStatusUpPendingDelete);

    ASSERT_TRUE(QFile::rename(outside + "/saved.txt", at("saved.txt")));
    ASSERT_TRUE(QDir().rename(outside + "/F", at("F")));
    setModified(at("saved.txt"), 1500000000);
    compare("/");
    EXPECT_EQ(record("/saved.txt")->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(record("/F")->statusUp, VRLFileStatusUpNormal);
}

TEST_F(WatcherTest, ANewItemIsHashedOnlyAsARegularFileReachedWithoutLinks) {
    // What a listing named may have been swapped before the comparison reads it: a link or a pipe
    // in a file's place, or a link in place of its folder. None of them gets a record (nothing
    // outside the observed folder is hashed or uploaded), and a real file still does.
    write(outside + "/secret.txt", "outside bytes");
    makeFolder(outside + "/dir");
    write(outside + "/dir/inner.txt", "outside too");
    makeFolder(at("Sub"));
    makeRecord("/Sub");
    ASSERT_TRUE(QDir(at("Sub")).removeRecursively());
    const auto link = [](const QString& target, const QString& path) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    };
    link(outside + "/dir", at("Sub"));
    link(outside + "/secret.txt", at("link.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    write(at("real.txt"), "inside");

    const QDateTime now = QDateTime::currentDateTimeUtc();
    const auto entry = [&](const char* name, qint64 size) {
        return VRLListingEntry{name, false, size, now, now};
    };
    compareListing(
        {entry("link.txt", 13), entry("pipe", 0), entry("real.txt", 6), {"Sub", true, {}, now, now}}, "/");
    compareListing({entry("inner.txt", 11)}, "/Sub");
    EXPECT_FALSE(record("/link.txt").has_value());
    EXPECT_FALSE(record("/pipe").has_value());
    EXPECT_FALSE(record("/Sub/inner.txt").has_value());
    const auto real = record("/real.txt");
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(real->gcid, VRLGCIDUtils::gcidForPath(at("real.txt")));
    EXPECT_EQ(real->fileSize, 6);
}

TEST_F(WatcherTest, HandlePendingActionsGivesNewUpdatedAndDeletedRecords) {
    makeRecord("/n", VRLFileStatusUpPendingUpdateNew);
    makeRecord("/u", VRLFileStatusUpPendingUpdate);
    makeRecord("/d", VRLFileStatusUpPendingDelete);
    makeRecord("/same");
    QStringList seen;
    bool done = false;
    model->handlePendingActions([&](const auto& created, const auto& updated, const auto& deleted) {
        for (const auto* set : {&created, &updated, &deleted}) {
            QStringList paths;
            for (VRLFile* file : *set)
                paths.append(file->remotePath());
            seen.append(paths.join(','));
        }
        done = true;
    });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    EXPECT_EQ(seen, QStringList({"/n", "/u", "/d"}));
}
