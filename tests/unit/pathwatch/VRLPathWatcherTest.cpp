// VRLPathWatcherTest.cpp
//
// The event stream's contract: starting and stopping, descriptions, batching per folder,
// identifiers, flushing, and silence after a stop. Real files and real inotify.
#include "PathWatcherFixture.h"
#include "pathwatch/VRLPathWatcherWatchTable.h"

TEST(PathEvent, LosesOneTrailingSlashAndDescribesItself) {
    struct Case {
        const char* path;
        const char* expected;
    };
    // Only one slash is removed, so "/a/b//" keeps one, and "/" is left whole.
    for (auto c : {Case{"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"/a/b//", "/a/b/"}, {"/", "/"}}) {
        const auto event = VRLPathEvent::eventWithEventID(7, QDateTime::currentDateTime(), c.path, 0x100);
        EXPECT_EQ(event.eventPath, QString::fromLatin1(c.expected)) << c.path;
    }
    const auto event = VRLPathEvent::eventWithEventID(12, QDateTime::currentDateTime(), "/x/", 4352);
    // The description gives the identifier, the trimmed path and the flag as a decimal number.
    EXPECT_EQ(event.description(), "<VRLPathEvent { eventID = 12, eventPath = /x, eventFlag = 4352 } >");
}

TEST_F(PathWatcherTest, StartRefusesAnEmptyListOrASecondStart) {
    // Before a successful start, every operation fails and the stream description explains how to
    // start.
    EXPECT_FALSE(watcher.startWatchingPaths({}));
    EXPECT_FALSE(watcher.isWatchingPaths());
    EXPECT_FALSE(watcher.stopWatchingPaths());
    EXPECT_FALSE(watcher.flushEventStreamSync());
    EXPECT_FALSE(watcher.flushEventStreamAsync());
    EXPECT_EQ(watcher.streamDescription(),
              "The event stream is not running. Start it by calling: startWatchingPaths:");

    start();
    EXPECT_TRUE(watcher.isWatchingPaths());
    // A second start fails and leaves the first paths in place.
    EXPECT_FALSE(watcher.startWatchingPaths({outside}));
    EXPECT_EQ(watcher.watchedPaths(), QStringList{root});
    EXPECT_EQ(watcher.description(), "<VRLPathWatcher { watchedPaths = (\"" + root + "\") } >");
    EXPECT_TRUE(watcher.streamDescription().contains(root)) << watcher.streamDescription().toStdString();

    EXPECT_TRUE(watcher.stopWatchingPaths());
    EXPECT_FALSE(watcher.isWatchingPaths());
    EXPECT_FALSE(watcher.stopWatchingPaths());
    // Startable again, with other paths.
    ASSERT_TRUE(watcher.startWatchingPaths({outside}));
    write(outside + "/f");
    EXPECT_TRUE(waitFor(outside, VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, ChangesInOneFolderWithinALatencyBecomeOneEvent) {
    makeFolder(at("A"));
    makeFolder(at("B"));
    write(at("A/old.txt"));
    // With a latency this long, only a flush delivers events during the test.
    watcher.setNotificationLatency(600); // nothing is delivered unless flushed
    start();

    write(at("A/1.txt"));
    write(at("A/2.txt"));
    write(at("A/old.txt"), "more");
    // 1.txt is created and removed within the same batch, and the folder's event still carries the
    // removal.
    ASSERT_EQ(::unlink(QFile::encodeName(at("A/1.txt")).constData()), 0);
    write(at("B/3.txt"));
    vrlRunMainLoopFor(0.2);
    EXPECT_TRUE(recorder.events.empty());

    ASSERT_TRUE(watcher.flushEventStreamSync()); // delivered before it returns
    // There is exactly one event per folder: A's several changes are merged into one.
    EXPECT_EQ(recorder.paths(), (QStringList{at("A"), at("B")}));
    EXPECT_EQ(recorder.flagsFor(at("A")) &
                  (VRLPathEvent::ItemCreated | VRLPathEvent::ItemModified | VRLPathEvent::ItemRemoved),
              quint32(VRLPathEvent::ItemCreated | VRLPathEvent::ItemModified | VRLPathEvent::ItemRemoved));
    // lastEvent is the most recently delivered event, B's.
    ASSERT_TRUE(watcher.lastEvent().has_value());
    EXPECT_EQ(watcher.lastEvent()->eventPath, at("B"));

    // A later change to the same folder is a new batch, so a new event.
    write(at("A/4.txt"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    // A second event is counted for A, not merged into the first.
    EXPECT_EQ(recorder.countFor(at("A")), 2);
}

TEST_F(PathWatcherTest, AsynchronousFlushDeliversWithoutWaitingForTheLatency) {
    watcher.setNotificationLatency(600);
    start();
    write(at("f"));
    // The asynchronous flush returns before delivery, so waitFor runs the main loop until the
    // event arrives.
    ASSERT_TRUE(watcher.flushEventStreamAsync());
    EXPECT_TRUE(waitFor(root, VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, IdentifiersIncreaseAcrossBatchesAndRestartsFromTheStoredOne) {
    makeFolder(at("A"));
    makeFolder(at("B"));
    watcher.setNotificationLatency(600);
    // A stored identifier of 41 is reported before any event, and numbering resumes from it: 42
    // and 43 for the first batch, 44 for the second.
    start(41);
    EXPECT_EQ(watcher.lastKnownEventID(), 41u);
    write(at("A/f"));
    write(at("B/f"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    write(at("A/g"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    ASSERT_EQ(recorder.events.size(), 3u);
    EXPECT_EQ(recorder.events[0].eventID, 42u);
    EXPECT_EQ(recorder.events[1].eventID, 43u);
    EXPECT_EQ(recorder.events[2].eventID, 44u);
    EXPECT_TRUE(recorder.events[0].eventDate.isValid());

    // The caller stored the last identifier; a restart goes on from it.
    const quint64 stored = recorder.events.back().eventID;
    ASSERT_TRUE(watcher.stopWatchingPaths());
    start(stored);
    write(at("B/g"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    ASSERT_EQ(recorder.events.size(), 4u);
    // Resuming from 44 gives 45.
    EXPECT_EQ(recorder.events[3].eventID, stored + 1);

    // "From now" without a stored identifier: this watcher's counter goes on.
    ASSERT_TRUE(watcher.stopWatchingPaths());
    start(vrlPathEventIDSinceNow);
    write(at("B/h"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    ASSERT_EQ(recorder.events.size(), 5u);
    // After a stop, "since now" continues this watcher's own counter, 46, instead of starting
    // again at 1.
    EXPECT_EQ(recorder.events[4].eventID, stored + 2);
}

TEST_F(PathWatcherTest, AFreshWatcherStartedFromNowCountsFromOneAndNeverHandsOutAllOnes) {
    start();
    write(at("f"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    ASSERT_EQ(recorder.events.size(), 1u);
    // A watcher that never had an identifier starts its count at 1.
    EXPECT_EQ(recorder.events[0].eventID, 1u);

    ASSERT_TRUE(watcher.stopWatchingPaths());
    // The next identifier would equal vrlPathEventIDSinceNow itself. Instead numbering restarts at
    // 1 and the event carries EventIdsWrapped.
    start(vrlPathEventIDSinceNow - 1);
    write(at("g"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[1].eventID, 1u);
    EXPECT_TRUE(recorder.events[1].eventFlag & VRLPathEvent::EventIdsWrapped);
}

TEST_F(PathWatcherTest, NothingIsDeliveredAfterStop) {
    watcher.setNotificationLatency(600);
    start();
    write(at("collected-but-not-delivered"));
    ASSERT_TRUE(watcher.flushEventStreamAsync());
    ASSERT_TRUE(watcher.stopWatchingPaths()); // the flushed batch may already be on its way
    write(at("after-stop"));
    vrlRunMainLoopFor(0.3);
    // Both the batch already flushed and the write after stop must be withheld, even after 0.3 s
    // of loop.
    EXPECT_TRUE(recorder.events.empty()) << recorder.paths().join(", ").toStdString();
}

TEST_F(PathWatcherTest, ADelegateMayStopTheWatcherInTheMiddleOfABatch) {
    struct StoppingDelegate : RecordingDelegate {
        void pathWatcher(VRLPathWatcher& watcher, const VRLPathEvent& event) override {
            RecordingDelegate::pathWatcher(watcher, event);
            // The stop happens inside the callback, so B's event, in the same flushed batch, must
            // not follow.
            watcher.stopWatchingPaths();
        }
    } stopping;
    makeFolder(at("A"));
    makeFolder(at("B"));
    watcher.setDelegate(&stopping);
    watcher.setNotificationLatency(600);
    start();
    write(at("A/f"));
    write(at("B/f"));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    EXPECT_EQ(stopping.events.size(), 1u);
    EXPECT_FALSE(watcher.isWatchingPaths());
}

TEST_F(PathWatcherTest, AMissingFolderIsWatchedForAndReportedWhenItAppears) {
    const QString later = temp.path() + "/later";
    // The folder does not exist yet, and the start still succeeds.
    ASSERT_TRUE(watcher.startWatchingPaths({later}));
    makeFolder(later + "/inner");
    write(later + "/inner/f");
    // The folder appearing is reported as a root change, then its contents; after that, the last
    // check confirms it is watched.
    EXPECT_TRUE(waitFor(later, VRLPathEvent::RootChanged));
    EXPECT_TRUE(waitFor(later + "/inner"));
    recorder.events.clear();
    write(later + "/inner/g");
    EXPECT_TRUE(waitFor(later + "/inner", VRLPathEvent::ItemCreated));
}

TEST(PathWatcherWatchTable, TreeOperationsTouchOnlyTheFolderAndWhatLiesUnderIt) {
    VRLPathWatcherWatchTable table;
    const QStringList folders{"/r", "/r/a", "/r/a/b", "/r/a b", "/r/ab", "/r/a/b/c", "/r/z"};
    for (int i = 0; i < folders.size(); ++i)
        table.insert(i + 1, folders[i]);
    // "/r/a b" and "/r/ab" share the text prefix but not a path separator, so they are not in the
    // tree.
    EXPECT_EQ(table.foldersInTree("/r/a"), (QStringList{"/r/a", "/r/a/b", "/r/a/b/c"}));

    // The moved entries are descriptors 2, 3 and 6; the look-alike siblings 4 and 5 keep their
    // paths.
    table.moveTree("/r/a", "/r/z/a");
    EXPECT_EQ(table.folderForWatch(3), QString("/r/z/a/b"));
    EXPECT_EQ(table.watchForFolder("/r/z/a/b/c"), 6);
    EXPECT_FALSE(table.watchForFolder("/r/a/b").has_value());
    EXPECT_EQ(table.folderForWatch(4), QString("/r/a b"));
    EXPECT_EQ(table.folderForWatch(5), QString("/r/ab"));

    // The result is "/r/z" (7) first, then the subtree moved under it. That leaves 7 − 4 = 3
    // entries.
    EXPECT_EQ(table.removeTree("/r/z"), (QList<int>{7, 2, 3, 6}));
    EXPECT_EQ(table.size(), 3);
    // A descriptor watched again under another path forgets the old one.
    table.insert(4, "/r/renamed");
    EXPECT_FALSE(table.watchForFolder("/r/a b").has_value());
    EXPECT_EQ(table.folderForWatch(4), QString("/r/renamed"));
}
