// VRLObservedFolderGuardTest.cpp
//
// The observed folder going away under the agent (moved away and an empty folder made in its
// place, replaced by another folder, emptied, a disk's mount point showing once the disk is gone)
// must not turn every record into a delete on the service; ordinary deletions still sync, and the
// records are intact when the folder comes back. Real files, a real store, real inotify.
#include "WatcherFixture.h"

#include <functional>

namespace {

const char* const kTree[] = {"/a.txt", "/b.txt", "/Docs", "/Docs/d1.txt", "/Docs/d2.txt"};

} // namespace

class ObservedFolderGuard : public WatcherTest {
public:
    // A tree the service holds (every record statusUp 0), compared once so that the observed
    // folder's identity is known.
    void SetUp() override {
        WatcherTest::SetUp();
        write(at("a.txt"), "alpha");
        write(at("b.txt"), "bravo");
        makeFolder(at("Docs"));
        write(at("Docs/d1.txt"), "one");
        write(at("Docs/d2.txt"), "two");
        for (const char* path : kTree)
            makeRecord(path);
        scan();
        expectAllSynced("after the first scan");
        ASSERT_TRUE(storedIdentity().isValid());
    }

    static QVariant storedIdentity() {
        return VRLSettingsFactory::sharedInstance().defaults().value(
            VRLDataModel::kObservedFolderIdentityKey);
    }

    void expectAllSynced(const char* when) {
        for (const char* path : kTree) {
            const auto state = record(path);
            ASSERT_TRUE(state.has_value()) << path << " " << when;
            EXPECT_EQ(state->statusUp, VRLFileStatusUpNormal) << path << " " << when;
        }
    }

    // The real folder moved aside, an empty one made at its path: what a mount point looks like
    // once its disk is unmounted, and what a user restoring or replacing the folder leaves.
    void moveAwayAndMakeEmpty() {
        ASSERT_TRUE(QDir().rename(root, temp.path() + "/aside"));
        makeFolder(root);
    }
    void bringBack() {
        ASSERT_TRUE(QDir(root).removeRecursively());
        ASSERT_TRUE(QDir().rename(temp.path() + "/aside", root));
    }

    // Until the stream has reported what happened and every pass it started has been compared.
    void settle() {
        commits = 0;
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return commits > 0; }, 30));
        vrlRunMainLoopFor(0.5); // reports of the same change that came in later batches
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return watcher->pendingPaths().isEmpty(); }, 30));
        waitForModel();
    }

    // Going away holds every deletion; coming back finds every record as it was, and a deletion
    // made afterwards syncs again.
    void expectHeldThenBack(const std::function<void()>& goAway, const std::function<void()>& comeBack) {
        goAway();
        scan();
        compare("/");
        expectAllSynced("while the folder is away");
        comeBack();
        scan();
        expectAllSynced("once the folder is back");
        ASSERT_TRUE(QFile::remove(at("b.txt")));
        compare("/");
        EXPECT_EQ(record("/b.txt")->statusUp, VRLFileStatusUpPendingDelete);
        EXPECT_EQ(record("/a.txt")->statusUp, VRLFileStatusUpNormal);
    }
};

TEST_F(ObservedFolderGuard, AnEmptyFolderInTheOldOnesPlaceDeletesNothing) {
    expectHeldThenBack([&] { moveAwayAndMakeEmpty(); }, [&] { bringBack(); });
}

TEST_F(ObservedFolderGuard, AnotherFolderWithOtherItemsDeletesNothingButItsNewItemsAreRecorded) {
    expectHeldThenBack(
        [&] {
            moveAwayAndMakeEmpty();
            write(at("stranger.txt"), "not from the service");
            makeFolder(at("Docs"));
            write(at("Docs/d1.txt"), "one"); // the same item below a folder: still not this folder
        },
        [&] {
            const auto stranger = record("/stranger.txt");
            ASSERT_TRUE(stranger.has_value());
            EXPECT_EQ(stranger->statusUp, VRLFileStatusUpPendingUpdateNew);
            bringBack();
        });
}

TEST_F(ObservedFolderGuard, AFolderEmptiedWhereItStandsDeletesNothingUntilItemsAreBack) {
    expectHeldThenBack(
        [&] {
            ASSERT_TRUE(QDir(at("Docs")).removeRecursively());
            ASSERT_TRUE(QFile::remove(at("a.txt")));
            ASSERT_TRUE(QFile::remove(at("b.txt")));
        },
        [&] {
            write(at("a.txt"), "alpha");
            write(at("b.txt"), "bravo");
            makeFolder(at("Docs"));
            write(at("Docs/d1.txt"), "one");
            write(at("Docs/d2.txt"), "two");
        });
}

TEST_F(ObservedFolderGuard, AnEmptyFolderIsHeldEvenBeforeItsIdentityIsKnown) {
    VRLSettingsFactory::sharedInstance().defaults().removeValue(VRLDataModel::kObservedFolderIdentityKey);
    expectHeldThenBack([&] { moveAwayAndMakeEmpty(); }, [&] { bringBack(); });
}

TEST_F(ObservedFolderGuard, OrdinaryDeletionsStillSync) {
    // One item of the root, and every item of a subfolder.
    ASSERT_TRUE(QFile::remove(at("a.txt")));
    ASSERT_TRUE(QFile::remove(at("Docs/d1.txt")));
    ASSERT_TRUE(QFile::remove(at("Docs/d2.txt")));
    compare("/Docs");
    compare("/");
    for (const char* path : {"/a.txt", "/Docs/d1.txt", "/Docs/d2.txt"})
        EXPECT_EQ(record(path)->statusUp, VRLFileStatusUpPendingDelete) << path;
    EXPECT_EQ(record("/b.txt")->statusUp, VRLFileStatusUpNormal);
    EXPECT_EQ(record("/Docs")->statusUp, VRLFileStatusUpNormal);

    // All but one item of the root, the subfolder itself included.
    ASSERT_TRUE(QDir(at("Docs")).removeRecursively());
    compare("/");
    EXPECT_EQ(record("/Docs")->statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_EQ(record("/b.txt")->statusUp, VRLFileStatusUpNormal);
}

TEST_F(ObservedFolderGuard, AFolderHoldingEveryItemIsFollowedInTheOldOnesPlace) {
    // Moved to another disk or restored from a copy: a new identity with the same items.
    const QVariant before = storedIdentity();
    moveAwayAndMakeEmpty();
    write(at("a.txt"), "alpha");
    write(at("b.txt"), "bravo");
    makeFolder(at("Docs"));
    write(at("Docs/d1.txt"), "one");
    write(at("Docs/d2.txt"), "two");
    scan();
    expectAllSynced("after the copy");
    EXPECT_NE(storedIdentity(), before);

    ASSERT_TRUE(QFile::remove(at("Docs/d2.txt")));
    compare("/Docs");
    EXPECT_EQ(record("/Docs/d2.txt")->statusUp, VRLFileStatusUpPendingDelete);
}

TEST_F(ObservedFolderGuard, TheWatchedFolderReplacedWhileWatchingDeletesNothing) {
    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    watcher->startWatching();
    ASSERT_TRUE(stream.isWatchingPaths());
    commits = 0;
    moveAwayAndMakeEmpty();
    settle();
    expectAllSynced("after the replacement was reported");

    bringBack();
    settle();
    expectAllSynced("after the folder came back");
    watcher->stopWatching();
}

// Deleted (not moved away): the stream says so, and the folder made again at its path gets every
// record's item back (folders made, files downloaded again), nothing is deleted on the service, and
// once nothing is missing the new folder is the one followed.
TEST_F(ObservedFolderGuard, AFolderMadeAgainAfterItWasDeletedGetsTheWholeAccountBack) {
    makeRecord("/never-sent.txt", VRLFileStatusUpPendingUpdateNew);
    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    watcher->startWatching();
    ASSERT_TRUE(stream.isWatchingPaths());
    const QVariant before = storedIdentity();
    const QString deletedKey = QString::fromLatin1(VRLDataModel::kObservedFolderDeletedKey);
    auto& defaults = VRLSettingsFactory::sharedInstance().defaults();
    ASSERT_FALSE(defaults.value(deletedKey).toBool());

    ASSERT_TRUE(QDir(root).removeRecursively());
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return defaults.value(deletedKey).toBool(); }, 30));
    expectAllSynced("while the folder is gone");

    makeFolder(root);
    write(at("arrived.txt"), "made with the folder");
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] {
            const auto state = record("/a.txt");
            return state && state->statusDown == VRLFileStatusDownPendingDownload;
        },
        30));
    waitForModel();
    for (const char* path : {"/a.txt", "/b.txt", "/Docs/d1.txt", "/Docs/d2.txt"}) {
        const auto state = record(path);
        ASSERT_TRUE(state.has_value()) << path;
        EXPECT_EQ(state->statusUp, VRLFileStatusUpNormal) << path;
        EXPECT_EQ(state->statusDown, VRLFileStatusDownPendingDownload) << path;
        EXPECT_EQ(state->pendingGCID, state->gcid) << path;
    }
    EXPECT_TRUE(QFileInfo(at("Docs")).isDir());
    EXPECT_FALSE(record("/never-sent.txt").has_value()) << "the service never had it";
    EXPECT_EQ(record("/arrived.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);

    // Nothing is missing any more (the rest is on its way): the new folder is followed.
    compare("/");
    EXPECT_NE(storedIdentity(), before);
    EXPECT_FALSE(defaults.value(deletedKey).toBool());
    watcher->stopWatching();
}
