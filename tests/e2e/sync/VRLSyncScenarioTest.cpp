// VRLSyncScenarioTest.cpp
//
// Two-way sync end to end: the headless agent against the reference service, both trees compared
// after every step.
#include "SyncScenario.h"

#include "gcid/VRLGCIDUtils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace {
const QString kDownloads = QStringLiteral("GET /dl/*");
} // namespace

TEST_F(SyncScenario, InitialPullOfTheDemoAccount) {
    startService({QStringLiteral("--demo")});
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(QFileInfo(local("/Documents/Empty.txt")).size(), 0);
    EXPECT_TRUE(QFileInfo(local("/Photos")).isDir());
    EXPECT_GT(QFileInfo(local("/Videos/Sample.bin")).size(), 4 * 1024 * 1024); // more than one block
    EXPECT_EQ(readFile(local("/Backup/Notes copy.txt")), readFile(local("/Documents/Notes.txt")));
    // Welcome, Notes and the video: the copy of Notes and the empty file are not downloaded.
    EXPECT_EQ(requests(kDownloads), 3);
}

TEST_F(SyncScenario, LocalCreateModifyAndDeleteOfFilesAndFolders) {
    startService();
    servicePut("/keep.txt", "keep");
    servicePut("/Old/a.txt", "old a");
    servicePut("/edit.txt", "before");
    servicePut("/gone.txt", "gone soon");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());

    writeLocal("/new.txt", "brand new");
    writeLocal("/New/Deeper/inner.txt", "inside");
    QDir().mkpath(local("/Empty folder"));
    writeLocal("/edit.txt", "after, and longer");
    writeLocal("/big.bin", QByteArray(6 * 1024 * 1024, 'z')); // two blocks
    ASSERT_TRUE(QFile::remove(local("/gone.txt")));
    ASSERT_TRUE(QDir(local("/Old")).removeRecursively());
    ASSERT_TRUE(waitUntilIdle());

    const SyncTree tree = serviceTree();
    EXPECT_FALSE(tree.contains("/gone.txt"));
    EXPECT_FALSE(tree.contains("/Old"));
    EXPECT_TRUE(tree.contains("/Empty folder"));
    EXPECT_EQ(serviceGet("/edit.txt"), "after, and longer");
    EXPECT_EQ(serviceGet("/New/Deeper/inner.txt"), "inside");
}

TEST_F(SyncScenario, RemoteCreateModifyAndDelete) {
    startService();
    servicePut("/stay.txt", "stay");
    servicePut("/change.txt", "first");
    servicePut("/Drop/x.txt", "x");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());

    servicePut("/Added/fresh.txt", "fresh from elsewhere");
    serviceMkdir("/Added/Empty");
    servicePut("/change.txt", "second, from elsewhere");
    serviceDelete("/Drop");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readFile(local("/change.txt")), "second, from elsewhere");
    EXPECT_FALSE(QFileInfo::exists(local("/Drop")));
    EXPECT_TRUE(QFileInfo(local("/Added/Empty")).isDir());
}

TEST_F(SyncScenario, EditOnBothSidesKeepsBothContents) {
    startService();
    servicePut("/report.txt", "v1");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());

    servicePut("/report.txt", "v2 from the web");
    writeLocal("/report.txt", "v2 from this computer");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readFile(local("/report.txt")), "v2 from the web");
    EXPECT_EQ(readFile(local("/report - Conflict.txt")), "v2 from this computer");
}

TEST_F(SyncScenario, DeleteOnOneSideAndEditOnTheOther) {
    startService();
    servicePut("/deleted-here.txt", "v1");
    servicePut("/deleted-there.txt", "v1");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());

    // Deleted here, edited there: the edit wins and comes back.
    ASSERT_TRUE(QFile::remove(local("/deleted-here.txt")));
    servicePut("/deleted-here.txt", "edited there");
    // Deleted there, edited here: the local edit is kept (under its name or a conflict name).
    serviceDelete("/deleted-there.txt");
    writeLocal("/deleted-there.txt", "edited here");
    ASSERT_TRUE(waitUntilIdle());

    EXPECT_EQ(readFile(local("/deleted-here.txt")), "edited there");
    const QString edited = gcidText("edited here");
    EXPECT_TRUE(serviceTree().values().contains(edited)) << "the local edit was lost";
}

TEST_F(SyncScenario, CorruptedDownloadIsRejectedAndFetchedAgain) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    service.addFault(R"({"route": "/dl/*", "kind": "corrupt", "count": 1})");
    const QByteArray content = QByteArray("precious content ").repeated(1000);
    servicePut("/precious.bin", content);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.faultFiredCount("/dl/*"), 1);
    EXPECT_EQ(readFile(local("/precious.bin")), content);
    // Nothing else in the folder holds the corrupt bytes.
    EXPECT_EQ(localTree().size(), serviceTree().size());
}

TEST_F(SyncScenario, RestartOfTheAgentMidSyncConverges) {
    startService();
    for (int i = 0; i < 20; ++i)
        servicePut(QStringLiteral("/Many/file-%1.txt").arg(i), QByteArray::number(i).repeated(100 + i));
    servicePut("/Many/large.bin", QByteArray(9 * 1024 * 1024, 'L'));
    // Slow downloads, so that the agent is stopped with transfers under way.
    service.addFault(R"({"route": "/dl/*", "kind": "delay", "seconds": 0.5, "count": 12})");
    startAgent();
    ASSERT_TRUE(
        waitFor([&] { return QFileInfo::exists(local("/Many/file-0.txt")) || localTree().size() > 3; }));
    writeLocal("/made-before-the-crash.txt", "local work");
    killAgent();
    writeLocal("/made-while-stopped.txt", "more local work");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/made-while-stopped.txt"), "more local work");
    EXPECT_EQ(serviceGet("/made-before-the-crash.txt"), "local work");
}

TEST_F(SyncScenario, HostileListEntriesWriteNothingOutsideTheFolder) {
    startService();
    const QString firstHash = serviceHash();
    servicePut("/legit.txt", "EVIL!");
    const QString gcid = serviceTree().value("/legit.txt");
    const QString entries =
        QStringLiteral(
            R"([{"fullPath":"/../x","isFolder":false,"fileSize":5,"gcid":"%1","hostId":0},)"
            R"({"fullPath":"/a/../../x","isFolder":false,"fileSize":5,"gcid":"%1","hostId":0},)"
            R"({"fullPath":"/../evil","isFolder":true,"fileSize":0,"gcid":"%2","hostId":0},)"
            R"({"fullPath":"/ok/../../../x","isFolder":false,"fileSize":0,"gcid":"%2","hostId":0}])")
            .arg(gcid, VRLGCIDUtils::nilGCIDString());
    // The first list answer is the hostile one; it carries the account's first hash, so the next
    // list brings what really is there.
    const QString body =
        QStringLiteral(R"({"status":"ok","hash":"%1","contents":%2,"hostList":["%3/dl/__GCID__"]})")
            .arg(firstHash, entries, service.baseURL());
    QByteArray quoted = "\"";
    for (QChar c : body)
        quoted +=
            (c == '"' || c == '\\') ? QByteArray("\\") + char(c.unicode()) : QByteArray(1, char(c.unicode()));
    quoted += "\"";
    service.addFault(R"({"route": "/api/0/extended_list", "kind": "status", "status": 200, "body": )" +
                     quoted + "}");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.faultFiredCount("/api/0/extended_list"), 1);
    for (const QString& name : {QStringLiteral("x"), QStringLiteral("evil")}) {
        QDirIterator it(QFileInfo(agentHome->path()).path(), {name}, QDir::AllEntries | QDir::Hidden,
                        QDirIterator::Subdirectories);
        EXPECT_FALSE(it.hasNext()) << "written outside the folder: " << qPrintable(it.next());
    }
    EXPECT_EQ(readFile(local("/legit.txt")), "EVIL!");
}

TEST_F(SyncScenario, DroppedConnectionMidDownloadIsResumed) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    service.addFault(R"({"route": "/dl/*", "kind": "drop", "count": 1})");
    QByteArray content;
    for (int i = 0; i < 300000; ++i)
        content += QByteArray::number(i) + ' ';
    servicePut("/resumed.txt", content);
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(service.faultFiredCount("/dl/*"), 1);
    EXPECT_EQ(readFile(local("/resumed.txt")), content);
    // Continued from what had arrived, not fetched from the start.
    const VRLJSONValue answers =
        service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats")).json()["routes"][kDownloads];
    EXPECT_GE(answers["206"].toInt(), 1);
}

TEST_F(SyncScenario, TokenExpiryMidSyncRecovers) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    ASSERT_EQ(service.admin(QStringLiteral("POST"), QStringLiteral("/_admin/expire_tokens")).status, 200);
    writeLocal("/after-expiry.txt", "still goes up");
    servicePut("/from-elsewhere.txt", "still comes down");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/after-expiry.txt"), "still goes up");
    EXPECT_EQ(readFile(local("/from-elsewhere.txt")), "still comes down");
}

TEST_F(SyncScenario, FileCreatedAgainWhileItsDeleteTravelsIsKept) {
    startService();
    servicePut("/again.txt", "first life");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    // The service holds the commit back a while, so the user can act while it travels.
    service.addFault(R"({"route": "/api/0/commit_actions", "kind": "delay", "seconds": 3, "count": 1})");
    ASSERT_TRUE(QFile::remove(local("/again.txt")));
    const auto deleteSent = [&] {
        for (const QByteArray& line : agentLog().split('\n'))
            if (line.contains("sending json") && line.contains(R"("fullPath":"/again.txt")") &&
                line.contains(R"("type":"delete")"))
                return true;
        return false;
    };
    ASSERT_TRUE(waitFor(deleteSent));
    writeLocal("/again.txt", "second life");
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(readFile(local("/again.txt")), "second life");
    EXPECT_EQ(serviceGet("/again.txt"), "second life");
    EXPECT_TRUE(agentLog().contains("it was created again after its deletion was sent"));
}

// Acted on the moment the files arrive, before the agent has looked at the folder again (its scan
// waits a few seconds for events to settle): the edit and the delete still reach the service.
TEST_F(SyncScenario, AnEditOrDeleteRightAfterADownloadIsSent) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    servicePut("/edit-at-once.txt", "from the web");
    servicePut("/delete-at-once.txt", "from the web too");
    ASSERT_TRUE(waitFor([&] { return readFile(local("/edit-at-once.txt")) == "from the web"; }));
    writeLocal("/edit-at-once.txt", "edited the moment it arrived");
    ASSERT_TRUE(waitFor([&] { return readFile(local("/delete-at-once.txt")) == "from the web too"; }));
    ASSERT_TRUE(QFile::remove(local("/delete-at-once.txt")));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/edit-at-once.txt"), "edited the moment it arrived");
    EXPECT_FALSE(serviceTree().contains("/delete-at-once.txt"));
}

// A commit sent while the service has changes the agent has not listed yet gets the old list hash
// back, so the next list returns the agent's own changes. That echo must undo nothing done here
// since: a delete, a move, and the agent's own empty files must keep syncing afterwards.
TEST_F(SyncScenario, AListEchoingTheAgentsOwnCommitUndoesNothing) {
    startService();
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    // The service holds the next list (the one that echoes) back while the user deletes and moves.
    service.addFault(R"({"route": "/api/0/extended_list", "kind": "delay", "seconds": 8, "count": 1})");
    servicePut("/elsewhere.txt", "changed on the service");
    writeLocal("/deleted.txt", "made here, deleted soon");
    writeLocal("/moved.txt", "made here, moved soon");
    ASSERT_TRUE(waitFor([&] {
        const SyncTree tree = serviceTree();
        return tree.contains("/deleted.txt") && tree.contains("/moved.txt");
    }));
    ASSERT_TRUE(waitFor([&] { return service.faultFiredCount("/api/0/extended_list") == 1; }));
    ASSERT_TRUE(QFile::remove(local("/deleted.txt")));
    ASSERT_TRUE(QDir().mkpath(local("/Sub")));
    ASSERT_TRUE(QFile::rename(local("/moved.txt"), local("/Sub/moved.txt")));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(QFileInfo::exists(local("/deleted.txt")));
    EXPECT_FALSE(QFileInfo::exists(local("/moved.txt")));
    EXPECT_EQ(readFile(local("/elsewhere.txt")), "changed on the service");
    SyncTree tree = serviceTree();
    EXPECT_FALSE(tree.contains("/deleted.txt"));
    EXPECT_FALSE(tree.contains("/moved.txt"));
    EXPECT_EQ(serviceGet("/Sub/moved.txt"), "made here, moved soon");

    // The agent's own empty files, echoed back, stay in step: an edit goes up, a deleted folder
    // is deleted there.
    servicePut("/elsewhere-again.txt", "changed on the service again");
    writeLocal("/empty.txt", "");
    writeLocal("/Empties/e.txt", "");
    ASSERT_TRUE(waitUntilIdle());
    writeLocal("/empty.txt", "written later");
    ASSERT_TRUE(QDir(local("/Empties")).removeRecursively());
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet("/empty.txt"), "written later");
    tree = serviceTree();
    EXPECT_FALSE(tree.contains("/Empties"));
    EXPECT_FALSE(tree.contains("/Empties/e.txt"));
}

TEST_F(SyncScenario, ServiceDeletesGoToTheTrashAndALinkInTheFolderIsNeverWrittenThrough) {
    startService();
    servicePut("/gone.txt", "gone");
    servicePut("/Drop/x.txt", "x");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());

    // A folder of the user's outside, reached from inside through a link.
    const QString outside = agentHome->path() + QStringLiteral("/outside");
    ASSERT_TRUE(vrlWriteFile(outside + QStringLiteral("/secret.txt"), "secret"));
    ASSERT_TRUE(QFile::link(outside, local("/out")));
    const auto outsideTree = [&outside] {
        QStringList items;
        QDirIterator it(outside, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            items << path + QLatin1Char('=') +
                         QString::fromUtf8(QFileInfo(path).isFile() ? readFile(path) : "/");
        }
        items.sort();
        return items;
    };
    const QStringList before = outsideTree();

    servicePut("/out/x.txt", "through the link");
    serviceMkdir("/out/made/deeper");
    serviceDelete("/gone.txt");
    serviceDelete("/Drop");
    const QString trash = agentHome->path() + QStringLiteral("/.local/share/Trash/files");
    // Nothing more is tried for the download once it is held back, so the checks below see the end.
    ASSERT_TRUE(waitFor([&] {
        const QByteArray log = agentLog();
        return log.contains("Not placing downloaded file") && log.contains("'/out/x.txt'") &&
               QFileInfo::exists(trash + QStringLiteral("/gone.txt")) &&
               QFileInfo::exists(trash + QStringLiteral("/Drop"));
    }, 120)) << agentLog().right(4000).constData();

    EXPECT_EQ(outsideTree(), before);
    EXPECT_TRUE(QFileInfo(local("/out")).isSymLink());
    EXPECT_TRUE(agentLog().contains(("CONFLICT ::: '" + local("/out") + "' is a symbolic link").toUtf8()));
    EXPECT_FALSE(QFileInfo::exists(local("/gone.txt")));
    EXPECT_EQ(readFile(trash + QStringLiteral("/gone.txt")), "gone");
    // Children are deleted before their folder: each went on its own, or with the folder.
    const QString dropped = QFileInfo::exists(trash + QStringLiteral("/x.txt"))
                                ? trash + QStringLiteral("/x.txt")
                                : trash + QStringLiteral("/Drop/x.txt");
    EXPECT_EQ(readFile(dropped), "x");
}
