// VRLPathWatcherTreeTest.cpp
//
// What the stream reports for real changes in a folder tree: files, new folders and what they
// already hold, moves in, out and within, the watched folder itself, and symbolic links.
#include "PathWatcherFixture.h"

#include <QSemaphore>

#include <atomic>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

TEST_F(PathWatcherTest, EachKindOfFileChangeReportsTheFileFolder) {
    struct Case {
        const char* name;
        std::function<void(PathWatcherTest&)> act;
        quint32 flag;
    };
    // Each action changes something inside A; the expected event names A with the flag for that
    // kind of change.
    const Case cases[] = {
        {"create", [](PathWatcherTest& t) { write(t.at("A/new.txt")); }, VRLPathEvent::ItemCreated},
        {"modify", [](PathWatcherTest& t) { write(t.at("A/file.txt"), "more"); }, VRLPathEvent::ItemModified},
        {"delete", [](PathWatcherTest& t) { ASSERT_TRUE(QFile::remove(t.at("A/file.txt"))); },
         VRLPathEvent::ItemRemoved},
        {"rename", [](PathWatcherTest& t) { rename(t.at("A/file.txt"), t.at("A/renamed.txt")); },
         VRLPathEvent::ItemRenamed},
        {"chmod",
         [](PathWatcherTest& t) {
             // Changing permissions touches only metadata, so the event carries ItemInodeMetaMod
             // rather than ItemModified.
             ASSERT_EQ(::chmod(QFile::encodeName(t.at("A/file.txt")).constData(), 0600), 0);
         },
         VRLPathEvent::ItemInodeMetaMod},
        {"new folder", [](PathWatcherTest& t) { makeFolder(t.at("A/sub")); }, VRLPathEvent::ItemCreated},
    };
    makeFolder(at("A"));
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case rebuilds A and its file, then flushes synchronously so the setup's events are
        // delivered before the clear. The case then sees only its own events.
        QDir(at("A")).removeRecursively();
        makeFolder(at("A"));
        write(at("A/file.txt"));
        ASSERT_TRUE(watcher.flushEventStreamSync());
        recorder.events.clear();

        c.act(*this);
        EXPECT_TRUE(waitFor(at("A"), c.flag));
        // Removing and recreating A during setup can report root, so the clear before each case
        // matters for this check.
        EXPECT_FALSE(recorder.saw(root)) << "a change in A is not a change of its parent";
        EXPECT_FALSE(recorder.saw(at("A/file.txt"))) << "events name folders, not files";
    }
}

TEST_F(PathWatcherTest, NestedFoldersCreatedQuicklyAreReportedWithTheirContentsAndWatched) {
    // The reading queue is held just before it watches "a", while "a" fills up: whatever is under
    // "a" then exists before any watch could see it appear.
    QSemaphore entered, release;
    std::atomic<bool> held{false};
    watcher.setAddWatchFunction([&](int fd, const QByteArray& path, quint32 mask) {
        // exchange lets only the first watch of a path ending in "/a" be held; later calls,
        // including nested ones, go straight through.
        if (path.endsWith("/a") && !held.exchange(true)) {
            entered.release();
            release.acquire();
        }
        return inotify_add_watch(fd, path.constData(), mask);
    });
    start();
    makeFolder(at("a"));
    // tryAcquire takes milliseconds, so this waits at most 15 s for the reading queue to reach the
    // held watch.
    ASSERT_TRUE(entered.tryAcquire(1, 15000));
    makeFolder(at("a/b/c"));
    write(at("a/b/c/early.txt"));
    // a/b/c and its file now exist inside a folder that had no watch when they were made.
    release.release();
    EXPECT_TRUE(waitFor(root, VRLPathEvent::ItemCreated));
    // Folders found already in place are reported as created, although their own creation events
    // could never have been read.
    for (const char* folder : {"a", "a/b", "a/b/c"})
        EXPECT_TRUE(waitFor(at(folder), VRLPathEvent::ItemCreated)) << folder;

    // The deepest folder is watched now.
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("a/b/c/late.txt"));
    EXPECT_TRUE(waitFor(at("a/b/c"), VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, AFolderMovedInFromOutsideIsReportedThroughoutAndWatched) {
    makeFolder(outside + "/x/y");
    write(outside + "/x/y/file.txt");
    start();
    // rename keeps the subtree whole, so no creation event arrives for x/y; it is found when x is
    // taken in.
    rename(outside + "/x", at("x"));
    EXPECT_TRUE(waitFor(root, VRLPathEvent::ItemRenamed));
    EXPECT_TRUE(waitFor(at("x")));
    EXPECT_TRUE(waitFor(at("x/y")));

    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("x/y/new.txt"));
    EXPECT_TRUE(waitFor(at("x/y"), VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, AMoveWithinReportsBothFoldersAndEventsFollowTheNewPath) {
    makeFolder(at("a/sub/deep"));
    makeFolder(at("b"));
    start();
    rename(at("a/sub"), at("b/sub"));
    // The move's two halves name the old parent and the new one, each with ItemRenamed.
    EXPECT_TRUE(waitFor(at("a"), VRLPathEvent::ItemRenamed));
    EXPECT_TRUE(waitFor(at("b"), VRLPathEvent::ItemRenamed));
    EXPECT_TRUE(waitFor(at("b/sub/deep")));

    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("b/sub/deep/f"));
    EXPECT_TRUE(waitFor(at("b/sub/deep"), VRLPathEvent::ItemCreated));
    // The watch now answers to the new path only; nothing is reported under the old one.
    EXPECT_FALSE(recorder.saw(at("a/sub/deep")));
}

TEST_F(PathWatcherTest, AFolderMovedOutIsNoLongerReported) {
    makeFolder(at("a/inner"));
    start();
    rename(at("a"), outside + "/a");
    // The move out shows only as a rename in root; the folder's watches are then dropped.
    EXPECT_TRUE(waitFor(root, VRLPathEvent::ItemRenamed));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();

    write(outside + "/a/f");
    write(outside + "/a/inner/f");
    ASSERT_TRUE(watcher.flushEventStreamSync());
    // The synchronous flush delivers anything pending, so an empty list shows that no watch
    // remains on the moved-out folders.
    EXPECT_TRUE(recorder.events.empty()) << recorder.paths().join(", ").toStdString();
}

TEST_F(PathWatcherTest, DeletingTheWatchedFolderIsARootChange) {
    makeFolder(at("a"));
    write(at("a/f"));
    start();
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(waitFor(root, VRLPathEvent::RootChanged));
    // The removal of the subfolder is reported as well as the change of root.
    EXPECT_TRUE(recorder.saw(at("a"), VRLPathEvent::ItemRemoved));

    // Made again, it is watched again and reported as a root change.
    recorder.events.clear();
    // mkpath recreates root together with b, so this appearance is a root change too.
    makeFolder(at("b"));
    EXPECT_TRUE(waitFor(root, VRLPathEvent::RootChanged));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("b/f"));
    EXPECT_TRUE(waitFor(at("b"), VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, MovingTheWatchedFolderAwayIsARootChangeAndItsNewPlaceIsNotReported) {
    makeFolder(at("a"));
    start();
    rename(root, outside + "/moved");
    // The event keeps the old root path; the folder's new place outside is not followed.
    EXPECT_TRUE(waitFor(root, VRLPathEvent::RootChanged));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();

    write(outside + "/moved/f");
    write(outside + "/moved/a/f");
    ASSERT_TRUE(watcher.flushEventStreamSync());
    EXPECT_TRUE(recorder.events.empty()) << recorder.paths().join(", ").toStdString();

    // Moved back, it is reported with what it holds and watched again.
    rename(outside + "/moved", root);
    EXPECT_TRUE(waitFor(root, VRLPathEvent::RootChanged));
    // Moving it back reports the root change and its existing subfolder a, and both are watched
    // again.
    EXPECT_TRUE(waitFor(at("a")));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("a/g"));
    EXPECT_TRUE(waitFor(at("a"), VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, SymbolicLinksAreReportedAsEntriesButNeverFollowed) {
    makeFolder(outside + "/target/inner");
    // This link exists before the start, so the watcher meets it while walking the tree, not
    // through an event.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/target").constData(),
                        QFile::encodeName(at("link")).constData()),
              0);
    start();
    // A link made later is an entry of its folder, nothing more.
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/target/inner").constData(),
                        QFile::encodeName(at("link2")).constData()),
              0);
    // The new link shows as an entry created in root, like a file.
    EXPECT_TRUE(waitFor(root, VRLPathEvent::ItemCreated));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();

    write(outside + "/target/f");
    write(outside + "/target/inner/f");
    makeFolder(outside + "/target/new");
    ASSERT_TRUE(watcher.flushEventStreamSync());
    // Neither link leads the watcher into the target, so changes there produce nothing even after
    // a flush.
    EXPECT_TRUE(recorder.events.empty()) << recorder.paths().join(", ").toStdString();
}
