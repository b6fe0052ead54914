// VRLServerListTest.cpp
//
// Applying server lists to a real store and a real folder: hostile paths, content already present,
// copies, empty files, ignored names, deletions and the local work they must not destroy; a list the
// store could not keep; entries whose members have the wrong type or range.
#include "SyncDownFixture.h"
#include "VRLTestSignIn.h"

#include "datamodel/VRLSQLite.h"
#include "gcid/VRLGCIDUtils.h"
#include "settings/VRLSettingsFactory.h"
#include "json/VRLJSONWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

TEST_F(SyncDownTest, HostilePathsWriteNothingAndCreateNoRecord) {
    const QByteArray content("escape");
    const QByteArray gcid = gcidOf(content);
    writeLocal("/A/keep.txt", "mine");
    recordAsSynced("/A/keep.txt");
    const QStringList before = filesBelow(root);
    for (const char* hostile : {"/../x", "/a/../../x", "/A/../../x", "/./x", "x", "/a//b", "/A/..", "/.."}) {
        const QString path = QString::fromLatin1(hostile);
        apply({folderEntry(path), fileEntry(path, gcid, content.size()),
               fileEntry(path, VRLGCIDUtils::nilGCID(), 0), deletedEntry(path), deletedEntry(path, true)});
        EXPECT_FALSE(record(path).exists) << hostile;
    }
    EXPECT_EQ(filesBelow(root), before);
    EXPECT_EQ(readFile(local("/A/keep.txt")), "mine");
    EXPECT_EQ(model->countUnsyncedFiles(), 0u);
}

TEST_F(SyncDownTest, FoldersIgnoredNamesAndContentAlreadyThere) {
    writeLocal("/Docs/a.txt", "same");
    recordAsSynced("/Docs/a.txt", VRLFileStatusUpPendingUpdateNew, 0);
    const QByteArray gcid = gcidOf("same");
    apply(
        {folderEntry("/Docs/Sub"), fileEntry("/Docs/a.txt", gcid, 4), fileEntry("/Docs/THUMBS.DB", gcid, 4)});

    EXPECT_TRUE(QFileInfo(local("/Docs/Sub")).isDir());
    EXPECT_EQ(record("/Docs/Sub").statusUp, 0);
    const RecordSnapshot present = record("/Docs/a.txt");
    EXPECT_EQ(present.statusDown, VRLFileStatusDownNormal);
    EXPECT_EQ(present.statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(present.gcid, gcid);
    EXPECT_FALSE(record("/Docs/thumbs.db").exists);
}

TEST_F(SyncDownTest, DuplicateContentIsCopiedUnlessTheOtherFileChanged) {
    writeLocal("/one.bin", "shared content");
    recordAsSynced("/one.bin");
    const QByteArray gcid = gcidOf("shared content");
    apply({fileEntry("/Copies/two.bin", gcid, 14)});
    EXPECT_EQ(readFile(local("/Copies/two.bin")), "shared content");
    EXPECT_EQ(record("/Copies/two.bin").statusDown, VRLFileStatusDownPendingFSConfirmation);
    EXPECT_EQ(record("/Copies/two.bin").pendingGCID, gcid);

    writeLocal("/one.bin", "edited since it was recorded");
    apply({fileEntry("/three.bin", gcid, 14)});
    EXPECT_FALSE(QFileInfo::exists(local("/three.bin")));
    EXPECT_EQ(record("/three.bin").statusDown, VRLFileStatusDownPendingDownload);
}

TEST_F(SyncDownTest, EmptyFileIsWrittenWithoutTransfer) {
    apply({fileEntry("/empty.txt", VRLGCIDUtils::nilGCID(), 0)});
    EXPECT_TRUE(QFileInfo(local("/empty.txt")).isFile());
    EXPECT_EQ(QFileInfo(local("/empty.txt")).size(), 0);
    const RecordSnapshot empty = record("/empty.txt");
    EXPECT_EQ(empty.statusDown, VRLFileStatusDownPendingFSConfirmation);
    EXPECT_EQ(empty.pendingGCID, VRLGCIDUtils::nilGCID());
}

// An empty file from the service meets a local change waiting for its commit: the change stays,
// the empty content waits aside (state 3) and is placed once the change is resolved.
// Content this agent placed and the scan has not confirmed yet is the service's, not an edit: the
// next version from the service replaces it with no conflict copy, an empty one included.
TEST_F(SyncDownTest, ANewerVersionReplacesContentPlacedButNotYetConfirmed) {
    writeLocal("/one.bin", "shared content");
    recordAsSynced("/one.bin");
    const QByteArray gcid = gcidOf("shared content");
    for (const char* name : {"/two.bin", "/three.bin"}) {
        const QString path = QString::fromLatin1(name);
        apply({fileEntry(path, gcid, 14)});
        ASSERT_EQ(record(path).statusDown, VRLFileStatusDownPendingFSConfirmation);
    }
    writeLocal("/newer.bin", "newer");
    recordAsSynced("/newer.bin");

    apply({fileEntry("/two.bin", VRLGCIDUtils::nilGCID(), 0), fileEntry("/three.bin", gcidOf("newer"), 5)});
    EXPECT_EQ(readFile(local("/two.bin")), "");
    EXPECT_EQ(readFile(local("/three.bin")), "newer");
    EXPECT_EQ(filesBelow(root).filter(QStringLiteral("Conflict")).join(QLatin1Char(' ')), QString());
}

TEST_F(SyncDownTest, EmptyFileDoesNotDestroyALocalChange) {
    writeLocal("/notes.txt", "old");
    recordAsSynced("/notes.txt");
    writeLocal("/notes.txt", "my unsent edit");
    recordAsSynced("/notes.txt", VRLFileStatusUpPendingUpdate, 0);

    apply({fileEntry("/notes.txt", VRLGCIDUtils::nilGCID(), 0)});
    EXPECT_EQ(readFile(local("/notes.txt")), "my unsent edit");
    EXPECT_EQ(record("/notes.txt").statusDown, VRLFileStatusDownFinishedDownloadButNotCopied);

    model->handlePendingDownloads(); // still pending: nothing changes
    vrlRunMainLoopFor(0.5);
    EXPECT_EQ(readFile(local("/notes.txt")), "my unsent edit");

    setStatus("/notes.txt", VRLFileStatusUpNormal, VRLFileStatusDownFinishedDownloadButNotCopied);
    model->handlePendingDownloads();
    ASSERT_TRUE(waitForState({"/notes.txt"}, VRLFileStatusDownPendingFSConfirmation));
    EXPECT_EQ(QFileInfo(local("/notes.txt")).size(), 0);
}

// A local edit the scan has not reported yet (the record still describes the old file) is moved to
// a conflict name before server content is written over it.
TEST_F(SyncDownTest, UnrecordedLocalEditIsKeptBeforeServerContentReplacesIt) {
    writeLocal("/A/report.txt", "recorded");
    recordAsSynced("/A/report.txt");
    writeLocal("/A/report.txt", "edited, not yet scanned");
    apply({fileEntry("/A/report.txt", VRLGCIDUtils::nilGCID(), 0)});
    EXPECT_EQ(QFileInfo(local("/A/report.txt")).size(), 0);
    EXPECT_EQ(readFile(local("/A/report - Conflict.txt")), "edited, not yet scanned");

    // Only touched: the same content under a new date is nothing to keep.
    writeLocal("/A/touched.txt", "same bytes");
    recordAsSynced("/A/touched.txt");
    QFile touched(local("/A/touched.txt"));
    ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
    ASSERT_TRUE(touched.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                    QFileDevice::FileModificationTime));
    touched.close();
    apply({fileEntry("/A/touched.txt", VRLGCIDUtils::nilGCID(), 0)});
    EXPECT_EQ(QFileInfo(local("/A/touched.txt")).size(), 0);
    EXPECT_FALSE(QFileInfo::exists(local("/A/touched - Conflict.txt")));
}

TEST_F(SyncDownTest, ConflictNamesCountUp) {
    writeLocal("/r/Report.txt", "x");
    writeLocal("/r/Report - Conflict.txt", "x");
    writeLocal("/r/Report - Conflict (1).txt", "x");
    EXPECT_EQ(VRLDataModel::conflictPathForFile(local("/r/Report.txt")),
              local("/r/Report - Conflict (2).txt"));
    EXPECT_EQ(VRLDataModel::conflictPathForFile(local("/r/Makefile")), local("/r/Makefile - Conflict"));
}

TEST_F(SyncDownTest, DeletionsKeepLocalWork) {
    writeLocal("/Full/work.txt", "w");
    writeLocal("/Junk/.DS_Store", "j");
    writeLocal("/edited.txt", "e");
    writeLocal("/gone.txt", "g");
    writeLocal("/unscanned.txt", "before");
    ASSERT_TRUE(write([](VRLContext& context) {
        for (const char* folder : {"/Full", "/Junk"})
            VRLFile::folderWithPath(QString::fromLatin1(folder), context);
    }));
    recordAsSynced("/Full/work.txt");
    recordAsSynced("/edited.txt", VRLFileStatusUpPendingUpdate);
    recordAsSynced("/gone.txt", VRLFileStatusUpPendingDelete);
    recordAsSynced("/unscanned.txt");
    writeLocal("/unscanned.txt", "edited after it was recorded");

    apply({deletedEntry("/Full", true), deletedEntry("/Junk", true), deletedEntry("/edited.txt"),
           deletedEntry("/gone.txt"), deletedEntry("/unscanned.txt"), deletedEntry("/never-known.txt")});

    EXPECT_EQ(readFile(local("/Full/work.txt")), "w");
    EXPECT_NE(record("/Full").statusDown, VRLFileStatusDownDeletedPendingFSConfirmation);
    // An ignored name never synced: the service never had it, so it stays, and its folder with it.
    EXPECT_EQ(readFile(local("/Junk/.DS_Store")), "j");
    EXPECT_FALSE(record("/Junk").exists);
    EXPECT_EQ(readFile(local("/edited.txt")), "e");
    EXPECT_EQ(record("/edited.txt").statusDown, VRLFileStatusDownNormal);
    EXPECT_FALSE(QFileInfo::exists(local("/gone.txt")));
    EXPECT_EQ(record("/gone.txt").statusDown, VRLFileStatusDownDeletedPendingFSConfirmation);
    EXPECT_FALSE(QFileInfo::exists(local("/unscanned.txt")));
    EXPECT_EQ(readFile(local("/unscanned - Conflict.txt")), "edited after it was recorded");
}

TEST_F(SyncDownTest, BatchWithNothingToStartAsksForThePendingMessageTwoSecondsLater) {
    std::atomic<int> messages{0};
    VRLDataModel::SyncCollaborators collaborators;
    collaborators.displayPendingMessage = [&messages] { ++messages; };
    model->setSyncCollaborators(collaborators);
    model->handlePendingDownloads();
    vrlRunMainLoopFor(1.0);
    EXPECT_EQ(messages, 0);
    EXPECT_TRUE(vrlRunMainLoopUntil([&messages] { return messages == 1; }, 5));
}

TEST_F(SyncDownTest, ServerContentNeverWritesThroughASymbolicLink) {
    const QString outside = root + QStringLiteral("/outside.txt");
    QFile target(outside);
    ASSERT_TRUE(target.open(QIODevice::WriteOnly));
    target.write("not the agent's");
    target.close();
    writeLocal("/src.bin", "copy me");
    recordAsSynced("/src.bin");
    for (const char* link : {"/empty-link.txt", "/copy-link.bin"})
        ASSERT_TRUE(QFile::link(outside, local(QString::fromLatin1(link))));
    apply({fileEntry("/empty-link.txt", VRLGCIDUtils::nilGCID(), 0),
           fileEntry("/copy-link.bin", gcidOf("copy me"), 7)});
    EXPECT_EQ(readFile(outside), "not the agent's");
    EXPECT_EQ(QFileInfo(local("/empty-link.txt")).size(), 0);
    EXPECT_EQ(readFile(local("/copy-link.bin")), "copy me");
}

// Empty content is never left waiting for a scan that cannot come: content already there (the
// agent's own new empty file echoed back by a list, or the same empty file made on both sides) is
// confirmed at once, and one that could not be written (its folder deleted here meanwhile) is
// placed by the next batch like a download.
TEST_F(SyncDownTest, EmptyFilesNeverWaitForAScanThatCannotCome) {
    const QByteArray nil = VRLGCIDUtils::nilGCID();
    ASSERT_TRUE(
        write([](VRLContext& context) { VRLFile::folderWithPath(QStringLiteral("/Gone"), context); }));
    ASSERT_TRUE(QDir(local("/Gone")).removeRecursively());
    writeLocal("/committed.txt", "");
    recordAsSynced("/committed.txt");
    writeLocal("/made-on-both-sides.txt", "");
    recordAsSynced("/made-on-both-sides.txt", VRLFileStatusUpPendingUpdateNew);

    apply({fileEntry("/Gone/e.txt", nil, 0), fileEntry("/committed.txt", nil, 0),
           fileEntry("/made-on-both-sides.txt", nil, 0)});
    for (const char* path : {"/committed.txt", "/made-on-both-sides.txt"}) {
        EXPECT_EQ(record(path).statusDown, VRLFileStatusDownNormal) << path;
        EXPECT_EQ(record(path).statusUp, VRLFileStatusUpNormal) << path;
        EXPECT_EQ(record(path).gcid, nil) << path;
    }
    EXPECT_EQ(record("/Gone/e.txt").statusDown, VRLFileStatusDownPendingDownload);

    model->handlePendingDownloads();
    ASSERT_TRUE(waitForState({"/Gone/e.txt"}, VRLFileStatusDownPendingFSConfirmation));
    EXPECT_TRUE(QFileInfo(local("/Gone/e.txt")).isFile());
    EXPECT_EQ(QFileInfo(local("/Gone/e.txt")).size(), 0);
}

// A deletion from the service of an item already gone here (deleted on both sides, or its folder
// deleted here) has nothing to remove, so no scan will confirm a removal: the records go at once,
// and a file made at the path later is new content, not an update of the deleted one.
TEST_F(SyncDownTest, DeletionOfAnItemAlreadyGoneHereLeavesNoRecordWaiting) {
    writeLocal("/gone.txt", "gone on both sides");
    recordAsSynced("/gone.txt");
    writeLocal("/Dir/in.txt", "inside");
    ASSERT_TRUE(write([](VRLContext& context) {
        VRLFile::folderWithPath(QStringLiteral("/Dir"), context)->setFileStatusUp(VRLFileStatusUpNormal);
    }));
    recordAsSynced("/Dir/in.txt");
    ASSERT_TRUE(write([](VRLContext& context) {
        VRLFile::fileWithPath(QStringLiteral("/Dir/in.txt"), context, false)
            ->setParentFolder(VRLFile::fileWithPath(QStringLiteral("/Dir"), context, false));
    }));
    ASSERT_TRUE(QFile::remove(local("/gone.txt")));
    ASSERT_TRUE(QDir(local("/Dir")).removeRecursively());

    apply({deletedEntry("/gone.txt"), deletedEntry("/Dir", true)});
    for (const char* path : {"/gone.txt", "/Dir", "/Dir/in.txt"})
        EXPECT_FALSE(record(path).exists) << path;
    EXPECT_EQ(model->countUnsyncedFiles(), 0u);
}

// The service deletes a folder and makes it again before this agent has caught up: the folder is
// wanted again, not left waiting for a removal that must not be confirmed, and what the service put
// in it arrives.
TEST_F(SyncDownTest, AFolderTheServiceMakesAgainAfterItsDeleteIsKept) {
    writeLocal("/Dir/in.txt", "inside");
    ASSERT_TRUE(write([](VRLContext& context) {
        VRLFile::folderWithPath(QStringLiteral("/Dir"), context)->setFileStatusUp(VRLFileStatusUpNormal);
    }));
    recordAsSynced("/Dir/in.txt");
    apply({deletedEntry("/Dir/in.txt"), deletedEntry("/Dir", true)});
    ASSERT_FALSE(QFileInfo::exists(local("/Dir")));

    apply({folderEntry("/Dir"), fileEntry("/Dir/empty.txt", VRLGCIDUtils::nilGCID(), 0)});
    EXPECT_TRUE(QFileInfo(local("/Dir")).isDir());
    EXPECT_TRUE(QFileInfo(local("/Dir/empty.txt")).isFile());
    const RecordSnapshot folder = record("/Dir");
    EXPECT_EQ(folder.statusDown, VRLFileStatusDownNormal);
    EXPECT_EQ(folder.statusUp, VRLFileStatusUpNormal);

    // Made again empty: the folder is made here too.
    apply({deletedEntry("/Dir/empty.txt"), deletedEntry("/Dir", true)});
    ASSERT_FALSE(QFileInfo::exists(local("/Dir")));
    apply({folderEntry("/Dir")});
    EXPECT_TRUE(QFileInfo(local("/Dir")).isDir());
    EXPECT_EQ(record("/Dir").statusDown, VRLFileStatusDownNormal);
}

// A list that repeats what the records already say the service holds (the echo of this agent's own
// commit) is no news: it undoes no local delete or move, and an edit not yet sent (scanned or not)
// stays as it is, with no conflict copy. A real change on the service still comes down.
TEST_F(SyncDownTest, AnEchoOfWhatTheServiceAlreadyHoldsUndoesNothingHere) {
    const QByteArray committed("committed");
    const QByteArray gcid = gcidOf(committed);
    for (const char* path :
         {"/deleted.txt", "/moved.txt", "/edited.txt", "/unscanned.txt", "/changed-there.txt"}) {
        writeLocal(QString::fromLatin1(path), committed);
        recordAsSynced(QString::fromLatin1(path));
    }
    ASSERT_TRUE(QFile::remove(local("/deleted.txt"))); // not scanned yet
    ASSERT_TRUE(QFile::remove(local("/moved.txt")));
    ASSERT_TRUE(QFile::remove(local("/changed-there.txt")));
    writeLocal("/edited.txt", "edited here");
    writeLocal("/unscanned.txt", "edited here, not scanned yet");
    ASSERT_TRUE(write([&](VRLContext& context) {
        for (const char* path : {"/moved.txt", "/changed-there.txt"})
            VRLFile::fileWithPath(QString::fromLatin1(path), context, false)
                ->setFileStatusUp(VRLFileStatusUpPendingDelete);
        VRLFile* edited = VRLFile::fileWithPath(QStringLiteral("/edited.txt"), context, false);
        edited->setOldGCID(gcid);
        edited->setGcid(VRLGCIDUtils::gcidForPath(local("/edited.txt")));
        edited->setFileStatusUp(VRLFileStatusUpPendingUpdate);
        VRLFile* folder = VRLFile::fileWithPath(QStringLiteral("/Moved"), context, true);
        folder->setIsFolder(true);
        folder->setFileStatusUp(VRLFileStatusUpPendingDelete);
    }));

    const QByteArray changed = gcidOf("changed there");
    apply({folderEntry("/Moved"), fileEntry("/deleted.txt", gcid, 9), fileEntry("/moved.txt", gcid, 9),
           fileEntry("/edited.txt", gcid, 9), fileEntry("/unscanned.txt", gcid, 9),
           fileEntry("/changed-there.txt", changed, 13)});

    EXPECT_EQ(record("/Moved").statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_FALSE(QFileInfo::exists(local("/Moved")));
    for (const auto& [path, statusUp] : {std::pair{"/deleted.txt", VRLFileStatusUpNormal},
                                         std::pair{"/moved.txt", VRLFileStatusUpPendingDelete},
                                         std::pair{"/edited.txt", VRLFileStatusUpPendingUpdate},
                                         std::pair{"/unscanned.txt", VRLFileStatusUpNormal}}) {
        EXPECT_EQ(record(path).statusDown, VRLFileStatusDownNormal) << path;
        EXPECT_EQ(record(path).statusUp, statusUp) << path;
    }
    EXPECT_FALSE(QFileInfo::exists(local("/deleted.txt")));
    EXPECT_FALSE(QFileInfo::exists(local("/moved.txt")));
    EXPECT_EQ(readFile(local("/edited.txt")), "edited here");
    EXPECT_EQ(readFile(local("/unscanned.txt")), "edited here, not scanned yet");
    EXPECT_EQ(filesBelow(observedPath), QStringList({"edited.txt", "unscanned.txt"}));
    EXPECT_EQ(record("/changed-there.txt").statusDown, VRLFileStatusDownPendingDownload);
    EXPECT_EQ(record("/changed-there.txt").pendingGCID, changed);
}

// A list the store cannot keep (here a full store: SQLite rolls the transaction back itself in the
// middle of the list) is recorded nowhere, so its hash is not stored and the next list brings the
// same entries again; once the store has room they are applied and the hash moves on.
TEST_F(SyncDownTest, AListTheStoreCouldNotKeepLeavesTheHashAndIsFetchedAgain) {
    startService();
    vrlSignInTestAccount(*authorizer);
    VRLDataModel* dataModel = model.get();
    client->setCollaborators(
        {[dataModel](const std::vector<VRLJSONValue>& entries, std::function<void(bool)> completion) {
             dataModel->updateFilesFromList(entries, std::move(completion));
         },
         {},
         {}});
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setLatestHash(QString());
    const auto fetchList = [&] {
        client->updateFileList();
        ASSERT_TRUE(vrlRunMainLoopUntil(
            [&] { return !client->isPerformingOperation() && !client->hasRunningOperations(); }, 30));
    };
    const auto records = [&] {
        qint64 count = -1;
        read([&](VRLContext& context) { count = *context.count(VRLPredicate::all()); });
        return count;
    };
    const auto serviceHash = [&] {
        return service
            .admin(QStringLiteral("GET"),
                   QStringLiteral("/_admin/tree?user=%1").arg(QLatin1String(VRLServiceFixture::kEmail)))
            .json()["hash"]
            .toString();
    };
    fetchList(); // the empty account's hash
    const QString before = settings.latestHash();
    ASSERT_FALSE(before.isEmpty());
    // More entries than a task matches in memory: the store is written to in the middle of the list.
    constexpr int kFiles = 80;
    for (int i = 0; i < kFiles; ++i)
        service.put(QStringLiteral("/file-%1-%2.txt").arg(i).arg(QString(100, 'x')), QByteArray::number(i));

    // No page more than the store has now.
    ASSERT_TRUE(write(
        [](VRLContext& context) { ASSERT_TRUE(context.connection().exec("PRAGMA max_page_count = 1")); }));
    fetchList();
    EXPECT_EQ(settings.latestHash(), before);
    EXPECT_EQ(records(), 0);

    ASSERT_TRUE(write([](VRLContext& context) {
        ASSERT_TRUE(context.connection().exec("PRAGMA max_page_count = 1073741823"));
    }));
    fetchList();
    EXPECT_EQ(records(), kFiles);
    EXPECT_EQ(settings.latestHash(), serviceHash());
}

TEST_F(SyncDownTest, LinksInTheFolderAreNeverWrittenThroughByListsOrDownloads) {
    const QString outside = root + QStringLiteral("/outside");
    ASSERT_TRUE(vrlWriteFile(outside + QStringLiteral("/secret.txt"), "secret"));
    ASSERT_TRUE(QDir().mkpath(local("/A")));
    ASSERT_TRUE(QFile::link(outside, local("/out")));
    ASSERT_TRUE(QFile::link(outside, local("/A/deep")));
    writeLocal("/same.txt", "shared content");
    recordAsSynced("/same.txt");
    recordAsSynced("/out/secret.txt"); // recorded before the folder was swapped for a link
    const QByteArray shared = gcidOf("shared content");
    // Every item outside (folders too), so that nothing made there goes unseen.
    const auto tree = [&outside] {
        QStringList items;
        QDirIterator it(outside, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            items << it.next();
        items.sort();
        return items;
    };
    const QStringList before = tree();

    apply({folderEntry("/out/made"), folderEntry("/A/deep/made/deeper"),
           fileEntry("/out/sub/x.txt", shared, 14), fileEntry("/out/empty.txt", VRLGCIDUtils::nilGCID(), 0),
           fileEntry("/A/deep/copy.txt", shared, 14), deletedEntry("/out/secret.txt")});
    // A finished download for a path behind a link is kept aside, never placed through it.
    const QByteArray downloaded("downloaded");
    ASSERT_TRUE(write([&](VRLContext& context) {
        VRLFile* file = VRLFile::fileWithPath(QStringLiteral("/out/dl.txt"), context, true);
        file->setPendingGCID(gcidOf(downloaded));
        file->setPendingFileSize(downloaded.size());
        file->setFileStatusDown(VRLFileStatusDownDownloading);
        ASSERT_TRUE(vrlWriteFile(file->tempCompletedFilePath(), downloaded));
        model->copyDownloadedFile(file, file->tempCompletedFilePath());
    }));

    EXPECT_EQ(tree(), before);
    EXPECT_EQ(readFile(outside + QStringLiteral("/secret.txt")), "secret");
    EXPECT_TRUE(QFileInfo(local("/out")).isSymLink());
    EXPECT_TRUE(QFileInfo(local("/A/deep")).isSymLink());
    EXPECT_EQ(record("/out/dl.txt").statusDown, VRLFileStatusDownFinishedDownloadButNotCopied);
    EXPECT_EQ(record("/out/empty.txt").statusDown, VRLFileStatusDownPendingDownload);
    EXPECT_EQ(record("/A/deep/copy.txt").statusDown, VRLFileStatusDownPendingDownload);
    EXPECT_TRUE(record("/out/secret.txt").exists);
}

TEST_F(SyncDownTest, ServiceFolderDeleteTrashesOnlyWhatTheServiceHadUnchanged) {
    // Records as the lists left them: every item under its folder's record.
    const auto recordBelow = [&](const QString& path) {
        recordAsSynced(path);
        ASSERT_TRUE(write([&](VRLContext& context) {
            const QString parentPath = path.left(path.lastIndexOf(QLatin1Char('/')));
            VRLFile* parent = VRLFile::folderWithPath(parentPath, context);
            parent->setFileStatusUp(VRLFileStatusUpNormal);
            if (VRLFile* grand = VRLFile::fileWithPath(
                    parentPath.left(parentPath.lastIndexOf(QLatin1Char('/'))), context, false))
                parent->setParentFolder(grand);
            VRLFile::fileWithPath(path, context, false)->setParentFolder(parent);
        }));
    };
    writeLocal("/Old/a.txt", "old a");
    writeLocal("/Project/p.txt", "p");
    writeLocal("/Project/sub/q.txt", "q");
    writeLocal("/Project/changed.txt", "c");
    for (const char* path : {"/Old/a.txt", "/Project/p.txt", "/Project/sub/q.txt", "/Project/changed.txt"})
        recordBelow(QString::fromLatin1(path));
    writeLocal("/Project/changed.txt", "changed here after it synced");
    // Placed by the agent, the scan not there yet: the service's content all the same.
    writeLocal("/Project/placed.txt", "placed");
    recordBelow(QStringLiteral("/Project/placed.txt"));
    ASSERT_TRUE(write([&](VRLContext& context) {
        VRLFile* placed = VRLFile::fileWithPath(QStringLiteral("/Project/placed.txt"), context, false);
        placed->setPendingGCID(placed->gcid());
        placed->setGcid(gcidOf("before"));
        placed->setFileSize(99);
        placed->setFileStatusDown(VRLFileStatusDownPendingFSConfirmation);
    }));
    writeLocal("/Project/aux/notes.txt", "never sent");
    writeLocal("/Project/.DS_Store", "ignored");

    // In the service's order: a folder before what was in it.
    apply({deletedEntry("/Old", true), deletedEntry("/Old/a.txt"), deletedEntry("/Project", true),
           deletedEntry("/Project/changed.txt"), deletedEntry("/Project/p.txt"),
           deletedEntry("/Project/sub", true), deletedEntry("/Project/sub/q.txt")});

    // All of it was the service's: the folder goes to the trash as one item.
    EXPECT_FALSE(QFileInfo::exists(local("/Old")));
    EXPECT_EQ(readFile(vrlTrashedItem(local("/Old")) + QStringLiteral("/a.txt")), "old a");
    // What the service had, unchanged, is in the trash; the rest stays, with its folder.
    EXPECT_FALSE(QFileInfo::exists(local("/Project/p.txt")));
    EXPECT_EQ(readFile(vrlTrashedItem(local("/Project/p.txt"))), "p");
    EXPECT_EQ(readFile(vrlTrashedItem(local("/Project/placed.txt"))), "placed");
    EXPECT_EQ(readFile(vrlTrashedItem(local("/Project/sub")) + QStringLiteral("/q.txt")), "q");
    EXPECT_EQ(readFile(local("/Project/changed.txt")), "changed here after it synced");
    EXPECT_EQ(readFile(local("/Project/aux/notes.txt")), "never sent");
    EXPECT_EQ(readFile(local("/Project/.DS_Store")), "ignored");
    // The service holds none of it now: what stays has no record and goes up again as new.
    EXPECT_FALSE(record("/Project").exists);
    EXPECT_FALSE(record("/Project/changed.txt").exists);
}

// A hostile or broken service answers a list whose entries hold members of the wrong type or
// range. Each such entry is skipped whole: no record, nothing written (no empty stand-in for a
// size that could not be read), nothing deleted; the sound entries of the same list are applied.
TEST_F(SyncDownTest, EntriesOfTheWrongTypeOrRangeAreSkippedWhole) {
    startService();
    vrlSignInTestAccount(*authorizer);
    VRLDataModel* dataModel = model.get();
    client->setCollaborators(
        {[dataModel](const std::vector<VRLJSONValue>& entries, std::function<void(bool)> completion) {
             dataModel->updateFilesFromList(entries, std::move(completion));
         },
         {},
         {}});
    writeLocal("/keep.txt", "kept");
    recordAsSynced("/keep.txt");

    const QString gcid = QString::fromLatin1(gcidOf("content").toHex().toUpper());
    const QString nil = QString::fromLatin1(vrlNilGCIDString);
    const QStringList bad = {
        R"({"fullPath": "/size-text.txt", "fileSize": "7", "gcid": "%G"})",
        R"({"fullPath": "/size-negative.txt", "fileSize": -7, "gcid": "%G"})",
        R"({"fullPath": "/size-fraction.txt", "fileSize": 6.5, "gcid": "%G"})",
        R"({"fullPath": "/size-double.txt", "fileSize": 7e0, "gcid": "%G"})",
        R"({"fullPath": "/size-huge.txt", "fileSize": 18446744073709551615, "gcid": "%G"})",
        R"({"fullPath": "/size-null.txt", "fileSize": null, "gcid": "%G"})",
        R"({"fullPath": "/size-missing.txt", "gcid": "%G"})",
        R"({"fullPath": "/gcid-short.txt", "fileSize": 7, "gcid": "ABCDEF"})",
        R"({"fullPath": "/gcid-not-hex.txt", "fileSize": 0, "gcid": "ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ"})",
        R"({"fullPath": "/gcid-number.txt", "fileSize": 0, "gcid": 0})",
        R"({"fullPath": "/gcid-missing.txt", "fileSize": 0})",
        R"({"fullPath": "/folder-text", "isFolder": "true", "fileSize": 0, "gcid": "%N"})",
        R"({"fullPath": "/host-text.txt", "fileSize": 0, "gcid": "%N", "hostId": "0"})",
        R"({"fullPath": "/host-negative.txt", "fileSize": 0, "gcid": "%N", "hostId": -1})",
        R"({"fullPath": "/keep.txt", "deleted": "true", "isFolder": false, "fileSize": 0, "gcid": "%N"})",
        R"({"fullPath": 7, "fileSize": 0, "gcid": "%N"})",
        R"("/not-an-object.txt")",
    };
    const QStringList good = {R"({"fullPath": "/Good", "isFolder": true, "fileSize": 0, "gcid": "%N"})",
                              R"({"fullPath": "/good-empty.txt", "fileSize": 0, "gcid": "%N", "hostId": 0})"};
    QString contents = (bad + good).join(QLatin1Char(','));
    contents.replace("%G", gcid).replace("%N", nil);
    const QString answer =
        QStringLiteral(
            R"({"status": "ok", "hash": "hostile-1", "contents": [%1], "hostList": ["%2/dl/__GCID__"]})")
            .arg(contents, service.baseURL());
    const QVariantMap rule{
        {"route", "/api/0/extended_list"}, {"kind", "status"}, {"status", 200}, {"body", answer}};
    service.addFault(*VRLJSONWriter::write(QVariant(rule)));

    client->updateFileList();
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [] { return VRLSettingsFactory::sharedInstance().latestHash() == QLatin1String("hostile-1"); }, 30));

    for (const QString& entry : bad) {
        const qsizetype start = entry.indexOf(QLatin1String("\"/"));
        const QString path = entry.mid(start + 1, entry.indexOf(QLatin1Char('"'), start + 1) - start - 1);
        if (start < 0 || path == QLatin1String("/keep.txt") || path == QLatin1String("/not-an-object.txt"))
            continue;
        EXPECT_FALSE(record(path).exists) << qPrintable(entry);
        EXPECT_FALSE(QFileInfo::exists(local(path))) << qPrintable(entry);
    }
    EXPECT_EQ(readFile(local("/keep.txt")), "kept");
    EXPECT_TRUE(record("/keep.txt").exists);
    EXPECT_TRUE(QFileInfo(local("/Good")).isDir());
    EXPECT_TRUE(QFileInfo(local("/good-empty.txt")).isFile());
}
