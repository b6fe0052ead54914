// VRLServerListTest.cpp
//
// Applying server lists to a real store and a real folder: hostile paths, content already present,
// copies, empty files, ignored names, deletions and the local work they must not destroy.
#include "SyncDownFixture.h"

#include "gcid/VRLGCIDUtils.h"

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
    EXPECT_FALSE(QFileInfo::exists(local("/Junk")));
    EXPECT_EQ(record("/Junk").statusDown, VRLFileStatusDownDeletedPendingFSConfirmation);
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
