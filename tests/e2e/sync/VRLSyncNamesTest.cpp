// VRLSyncNamesTest.cpp
//
// End to end, the headless agent against the reference service: names that differ only in letter
// case are two items on both sides, whichever side makes them and in whichever order they arrive;
// an observed folder deleted as a whole comes back with the whole account, while the agent runs
// and across a restart, and the service never loses an item meanwhile.
#include "SyncScenario.h"

#include <QDir>
#include <QFile>

namespace {

// Lists every few seconds instead of every 30, so that changes on the service arrive quickly.
class SyncNames : public SyncScenario {
protected:
    void SetUp() override {
        qputenv("VOREL_LIST_INTERVAL", "2");
        SyncScenario::SetUp();
    }
    void TearDown() override {
        SyncScenario::TearDown();
        qunsetenv("VOREL_LIST_INTERVAL");
    }

    // Every path of `contents` holds its bytes here and on the service.
    void expectBothSides(const QMap<QString, QByteArray>& contents) {
        for (auto it = contents.begin(); it != contents.end(); ++it) {
            EXPECT_EQ(readFile(local(it.key())), it.value()) << it.key().toStdString();
            EXPECT_EQ(serviceGet(it.key()), it.value()) << it.key().toStdString();
        }
    }
};

} // namespace

TEST_F(SyncNames, NamesDifferingOnlyInCaseKeepTheirOwnContentBothWays) {
    startService();
    // Two in the first list, in both orders of the service's entries.
    servicePut("/Pair.txt", "first of the pair");
    servicePut("/pair.txt", "second of the pair");
    servicePut("/later.txt", "lower, first");
    servicePut("/Folder/Note.txt", "in a folder");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());

    // One case arrives after the other is already here, from each side.
    servicePut("/LATER.txt", "upper, later from the service");
    servicePut("/folder/note.txt", "in another folder");
    writeLocal("/Local.txt", "local upper");
    writeLocal("/local.txt", "local lower");
    ASSERT_TRUE(waitUntilIdle());
    writeLocal("/pAIR.txt", "a third of the pair, from here");
    ASSERT_TRUE(waitUntilIdle());

    expectBothSides({{"/Pair.txt", "first of the pair"},
                     {"/pair.txt", "second of the pair"},
                     {"/pAIR.txt", "a third of the pair, from here"},
                     {"/later.txt", "lower, first"},
                     {"/LATER.txt", "upper, later from the service"},
                     {"/Folder/Note.txt", "in a folder"},
                     {"/folder/note.txt", "in another folder"},
                     {"/Local.txt", "local upper"},
                     {"/local.txt", "local lower"}});

    // An edit of one reaches only that one.
    servicePut("/pair.txt", "second, edited");
    ASSERT_TRUE(waitUntilIdle());
    expectBothSides({{"/Pair.txt", "first of the pair"}, {"/pair.txt", "second, edited"}});
}

TEST_F(SyncNames, ADeletedObservedFolderComesBackWholeWhileRunningAndAfterARestart) {
    startService();
    servicePut("/A/a.txt", "alpha");
    servicePut("/A/Inner/deep.txt", "deep");
    servicePut("/b.txt", "bravo");
    servicePut("/empty.txt", "");
    serviceMkdir("/C");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    const SyncTree whole = serviceTree();

    // Deleted while the agent runs: the service keeps everything...
    ASSERT_TRUE(QDir(observedPath).removeRecursively());
    ASSERT_TRUE(waitFor([&] { return agentLog().contains("was deleted; the service keeps every item"); }));
    EXPECT_EQ(serviceTree(), whole);
    // ...and the next change from the service brings the folder back, with everything in it.
    servicePut("/new.txt", "news");
    ASSERT_TRUE(waitUntilIdle());
    SyncTree expected = whole;
    expected.insert("/new.txt", gcidText("news"));
    EXPECT_EQ(localTree(), expected);
    EXPECT_EQ(readFile(local("/A/Inner/deep.txt")), "deep");
    EXPECT_TRUE(agentLog().contains("bringing the whole account back"));

    // Deleted while the agent is not running: the start makes the folder again, and fills it.
    killAgent();
    ASSERT_TRUE(QDir(observedPath).removeRecursively());
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(localTree(), expected);
    EXPECT_EQ(serviceTree(), expected);

    // The folder is followed again: an ordinary delete syncs.
    ASSERT_TRUE(QFile::remove(local("/b.txt")));
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_FALSE(serviceTree().contains("/b.txt"));
}
