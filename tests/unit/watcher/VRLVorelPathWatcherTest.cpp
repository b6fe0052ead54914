// VRLVorelPathWatcherTest.cpp
//
// The observed-folder watcher over real files, real inotify and a real store: relative paths, the
// persistent pending set, passes waiting for the first list hash, the single commit request,
// listings (order, ignore list, links), the full scan, and changes the kernel could not report.
#include "WatcherFixture.h"

#include "platform/VRLAppDelegateInterface.h"

#include <QSemaphore>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

// Each test drives the observed-folder watcher through the WatcherTest fixture: scan() records the
// whole tree and resets nothing, so tests that count commit requests zero the counter afterwards.
// Pending folders are only compared once the settings store holds a latest list hash, so tests set
// one before handlePendingPaths or startWatching when they expect records to change. Kernel
// failures are simulated by giving the event stream an add-watch function that blocks or fails for
// one folder and otherwise falls through to the real inotify call. This first test checks path
// relativisation alone, with no fixture.
TEST(PathRelativeToPath, GivesTheRecordsFormOrNothing) {
    struct Case {
        const char* path;
        const char* base;
        std::optional<QString> relative;
    };
    // Traced rows: the doubled slash, "." and "y/.." collapse to "/Users/a/Vorel/z", and the
    // base's trailing slash is ignored, giving "/z". The prefix match ignores case but keeps the
    // path's own tail ("/x"). "VorelOld" fails because the match must end at a separator, and an
    // empty base gives nothing.
    const Case cases[] = {
        {"/Users/a/Vorel/Photos/2012", "/Users/a/Vorel", QStringLiteral("/Photos/2012")},
        {"/Users/a/Vorel", "/Users/a/Vorel", QStringLiteral("/")},
        {"/Users/a/Vorel/", "/Users/a/Vorel", QStringLiteral("/")},
        {"/users/A/vorel/x", "/Users/a/Vorel", QStringLiteral("/x")},
        {"/Users/a//Vorel/./y/../z", "/Users/a/Vorel/", QStringLiteral("/z")},
        {"/Users/a/VorelOld", "/Users/a/Vorel", std::nullopt},
        {"/Users/a", "/Users/a/Vorel", std::nullopt},
        {"/Users/a/Vorel/../Other/x", "/Users/a/Vorel", std::nullopt},
        {"/x", "", std::nullopt},
    };
    // The path and base are streamed on failure so the failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(vrlPathRelativeToPath(c.path, c.base), c.relative) << c.path << " under " << c.base;
}

TEST_F(WatcherTest, FiveEventsForOneFolderLeaveOnePersistentEntryAndTheLastIdentifier) {
    // All five identifiers name the same folder; the trailing slash of "A/" is dropped, so the set
    // holds just "/A" and the stored identifier ends at 45.
    for (quint64 id = 41; id <= 45; ++id)
        watcher->pathWatcher(stream,
                             VRLPathEvent::eventWithEventID(id, QDateTime::currentDateTime(), at("A/"), 0));
    EXPECT_EQ(watcher->pendingPaths(), QSet<QString>{"/A"});
    // The set is written by a later turn of the watcher's queue, once for the whole burst: waited
    // for, not read at once.
    EXPECT_TRUE(vrlRunMainLoopUntil(
        [] { return VRLSettingsFactory::sharedInstance().pendingFSEventsPaths() == QSet<QString>{"/A"}; }));
    ASSERT_TRUE(
        vrlRunMainLoopUntil([] { return VRLSettingsFactory::sharedInstance().latestPathFSEvent() == 45; }));

    // Outside the observed folder: ignored.
    watcher->addPendingPath(outside);
    // root is ".../Vorel.localized", so this names ".../Vorel.localizedOld/x", a sibling that only
    // shares the root's name as a prefix, like the VorelOld row above.
    watcher->addPendingPath(root + "Old/x");
    EXPECT_EQ(watcher->pendingPaths(), QSet<QString>{"/A"});
}

TEST_F(WatcherTest, EventsBeforeTheFirstListHashAccumulateAndAreAllComparedAfterIt) {
    makeFolder(at("A"));
    makeFolder(at("B"));
    scan(); // folder records for A and B
    // The scan may itself ask for commits; zeroing here counts only what the pending pass asks
    // for.
    commits = 0;
    watcher->startWatching();
    ASSERT_TRUE(stream.isWatchingPaths());
    write(at("A/x.txt"), "one");
    write(at("B/y.txt"), "two");
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return watcher->pendingPaths() == QSet<QString>{"/A", "/B"}; }));
    waitForModel();
    // The latest hash is still the empty one SetUp stored, so the pending folders wait uncompared
    // and no record for the new file exists yet.
    EXPECT_FALSE(record("/A/x.txt").has_value());
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().pendingFSEventsPaths(), (QSet<QString>{"/A", "/B"}));

    // A restart keeps them: a new watcher loads the stored set.
    watcher.reset();
    watcher = std::make_unique<VRLVorelPathWatcher>(*model, stream);
    watcher->setCommitRequest([this] { ++commits; });
    watcher->startWatching();
    EXPECT_EQ(watcher->pendingPaths(), (QSet<QString>{"/A", "/B"}));

    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    // With a hash now present, both waiting folders are compared in one pass, which ends in a
    // single commit request and an emptied set, both in memory and in the store.
    watcher->handlePendingPaths();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return commits.load() == 1; }));
    EXPECT_EQ(record("/A/x.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_EQ(record("/B/y.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);
    EXPECT_TRUE(watcher->pendingPaths().isEmpty());
    EXPECT_TRUE(VRLSettingsFactory::sharedInstance().pendingFSEventsPaths().isEmpty());
    watcher->stopWatching();
    EXPECT_FALSE(stream.isWatchingPaths());
}

TEST_F(WatcherTest, TwoPendingFoldersOneDeletedGiveExactlyOneCommitRequest) {
    makeFolder(at("A"));
    makeFolder(at("B"));
    write(at("A/a.txt"));
    scan();
    commits = 0;
    watcher->addPendingPath(at("A"));
    watcher->addPendingPath(at("B"));
    ASSERT_EQ(watcher->pendingPaths().size(), 2);
    // B disappears after it was queued, so its comparison finds no listing; the pass must still
    // finish and ask for a commit only once.
    ASSERT_TRUE(QDir(at("B")).removeRecursively());
    write(at("A/new.txt"));

    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    watcher->handlePendingPaths();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return commits.load() >= 1; }));
    waitForModel();
    // The extra 0.2 s gives any late second request time to arrive and be counted.
    vrlRunMainLoopFor(0.2);
    EXPECT_EQ(commits.load(), 1);
    EXPECT_EQ(record("/A/new.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);

    // An empty set compares nothing and asks for nothing.
    watcher->handlePendingPaths();
    waitForModel();
    EXPECT_EQ(commits.load(), 1);
}

TEST_F(WatcherTest, ListingsHoldRegularFilesAndFoldersInTheRecordsOrderWithoutIgnoredNames) {
    for (const char* name : {"b.txt", "A.txt", "Thumbs.db", "THUMBS.DB", ".DS_Store", "con", "c"})
        write(at(name), "12345");
    makeFolder(at("Dir"));
    // A fixed modification time lets the listing's date be checked exactly.
    setModified(at("b.txt"), 1300000000);
    // A FIFO is neither a regular file nor a folder, so it must not appear in the listing.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);

    const auto listing = watcher->enumerateFilesInPath(QUrl::fromLocalFile(root));
    ASSERT_TRUE(listing.has_value());
    QStringList names;
    for (const VRLListingEntry& entry : *listing)
        names.append(entry.name);
    // The expected order ignores case: "A.txt" before "b.txt", and "Dir" after "c".
    EXPECT_EQ(names, QStringList({"A.txt", "b.txt", "c", "Dir"}));
    // Index 1 is b.txt by the order checked just above.
    const VRLListingEntry& b = (*listing)[1];
    EXPECT_EQ(b.isDirectory, false);
    EXPECT_EQ(b.fileSize, 5);
    EXPECT_EQ(b.contentModificationDate, QDateTime::fromSecsSinceEpoch(1300000000));
    EXPECT_EQ((*listing)[3].isDirectory, true);

    // A folder that does not exist gives no listing at all, not an empty one.
    EXPECT_FALSE(watcher->enumerateFilesInPath(QUrl::fromLocalFile(at("gone"))).has_value());
}

TEST_F(WatcherTest, SymbolicLinksAreNeverFollowedListedOrHashed) {
    write(outside + "/secret.txt", "outside bytes");
    makeFolder(outside + "/dir");
    write(outside + "/dir/inner.txt", "outside too");
    write(at("f.txt"), "inside");
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/secret.txt").constData(),
                        QFile::encodeName(at("file-link")).constData()),
              0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/dir").constData(),
                        QFile::encodeName(at("dir-link")).constData()),
              0);

    scan();
    EXPECT_TRUE(record("/f.txt").has_value());
    EXPECT_FALSE(record("/file-link").has_value());
    EXPECT_FALSE(record("/dir-link").has_value());
    EXPECT_FALSE(record("/dir-link/inner.txt").has_value());
    // A pending folder reached through a link has no listing.
    EXPECT_FALSE(watcher->enumerateFilesInPath(QUrl::fromLocalFile(at("dir-link"))).has_value());

    // A committed file replaced by a link is gone as far as sync is concerned: marked for delete,
    // its content identity untouched (the link's target is never read).
    editRecord("/f.txt", [](VRLFile& file) { file.setFileStatusUp(VRLFileStatusUpNormal); });
    // The content identity is saved so it can be shown unchanged after the link replaces the file.
    const QByteArray before = record("/f.txt")->gcid;
    ASSERT_TRUE(QFile::remove(at("f.txt")));
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/secret.txt").constData(),
                        QFile::encodeName(at("f.txt")).constData()),
              0);
    // The root listing now skips the link, so the committed record has no entry and is marked for
    // delete.
    compare("/");
    EXPECT_EQ(record("/f.txt")->statusUp, VRLFileStatusUpPendingDelete);
    EXPECT_EQ(record("/f.txt")->gcid, before);
}

TEST_F(WatcherTest, TheFullScanRecordsTheTreeAndCompletesAfterItsComparisons) {
    makeFolder(at("A/B"));
    write(at("A/B/deep.txt"), "deep");
    write(at("top.txt"), "top");
    makeFolder(at("Thumbs.db/inner")); // an ignored folder: nothing under it is synchronised
    write(at("Thumbs.db/inner/x"), "x");
    scan();
    for (const char* path : {"/A", "/A/B", "/A/B/deep.txt", "/top.txt"}) {
        const auto state = record(path);
        ASSERT_TRUE(state.has_value()) << path;
        EXPECT_EQ(state->statusUp, VRLFileStatusUpPendingUpdateNew) << path;
    }
    // The stored identity must match one computed from the file's own bytes.
    EXPECT_EQ(record("/A/B/deep.txt")->gcid, VRLGCIDUtils::gcidForPath(at("A/B/deep.txt")));
    EXPECT_FALSE(record("/Thumbs.db").has_value());
    EXPECT_FALSE(record("/Thumbs.db/inner").has_value());
}

namespace {
// Hooks call this to keep the kernel's real behaviour for every folder they do not target.
int realAddWatch(int fd, const QByteArray& path, quint32 mask) {
    return inotify_add_watch(fd, path.constData(), mask);
}
} // namespace

TEST_F(WatcherTest, AQueueOverflowReExaminesEveryFolderSoNoChangeIsLost) {
    makeFolder(at("noisy"));
    makeFolder(at("quiet"));
    write(at("noisy/1"));
    write(at("noisy/2"));
    scan();
    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    // The stream's reading queue is held inside the watch of a new folder while the kernel
    // queue fills up, so that the creation of quiet/lost.txt cannot be queued.
    QSemaphore entered, release;
    std::atomic<bool> blocked{false};
    stream.setAddWatchFunction([&](int fd, const QByteArray& path, quint32 mask) {
        // exchange lets only the first watch of "block" hold the reading queue; any later watch of
        // it passes straight through.
        if (path.endsWith("/block") && !blocked.exchange(true)) {
            entered.release();
            release.acquire();
        }
        return realAddWatch(fd, path, mask);
    });
    watcher->startWatching();
    makeFolder(at("block"));
    // Waits up to 15 s for the stream to be held inside the hook before flooding the kernel queue.
    ASSERT_TRUE(entered.tryAcquire(1, 15000));
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int queueLength = limitFile.readAll().trimmed().toInt();
    const QByteArray one = QFile::encodeName(at("noisy/1")), two = QFile::encodeName(at("noisy/2"));
    // Each chmod is one attribute event; with a queue length of 16384 the loop runs 8194 times on
    // two files, 16388 events, more than the kernel queue holds, so it overflows.
    for (int i = 0; i <= queueLength / 2 + 1; ++i) {
        ::chmod(one.constData(), (i & 1) ? 0600 : 0644);
        ::chmod(two.constData(), (i & 1) ? 0600 : 0644);
    }
    write(at("quiet/lost.txt"), "made while events were dropped");
    // Once released, the stream reads the overflow and must re-examine every folder, which is the
    // only way quiet/lost.txt can be found.
    release.release();

    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return record("/quiet/lost.txt").has_value(); }, 30));
    EXPECT_EQ(record("/quiet/lost.txt")->statusUp, VRLFileStatusUpPendingUpdateNew);
    watcher->stopWatching();
}

TEST_F(WatcherTest, FoldersOverTheWatchLimitAreReExaminedPeriodically) {
    makeFolder(at("limited"));
    scan();
    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    // Failing with ENOSPC mimics the kernel's watch limit for "limited" alone; the fixture's 0.2 s
    // unwatched interval is what lets the periodic check find the later file.
    stream.setAddWatchFunction([](int fd, const QByteArray& path, quint32 mask) {
        if (path.endsWith("/limited")) {
            errno = ENOSPC;
            return -1;
        }
        return realAddWatch(fd, path, mask);
    });
    watcher->startWatching();
    waitForModel();
    write(at("limited/unwatched.txt"), "found by the periodic check");
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return record("/limited/unwatched.txt").has_value(); }, 30));
    watcher->stopWatching();
}

namespace {
// The agent's part in the loop: a folder record just made sends its folder to the watcher.
class ForwardingDelegate : public VRLAppDelegateInterface {
public:
    // Registering as the shared delegate routes new folder records to this watcher; the destructor
    // clears it so later tests do not reach a destroyed watcher.
    explicit ForwardingDelegate(VRLVorelPathWatcher& watcher) : m_watcher(watcher) { setShared(this); }
    ~ForwardingDelegate() override { setShared(nullptr); }
    void watchChangesInPath(const QString& path) override { m_watcher.addPendingPath(path); }
    void addRecentURL(const QUrl&) override {}
    void updateFileList() override {}

private:
    VRLVorelPathWatcher& m_watcher;
};
} // namespace

TEST_F(WatcherTest, NestedFoldersMadeAtOnceReachTheRecordsWithTheirFiles) {
    VRLSettingsFactory::sharedInstance().setLatestHash("hash-1");
    ForwardingDelegate delegate(*watcher);
    watcher->startWatching();
    // The whole chain is made at once, possibly before watches exist on the inner folders, so
    // their files can only be reached through the folders the delegate forwards back as pending.
    makeFolder(at("New/Inner/Deeper"));
    write(at("New/top.txt"), "1");
    write(at("New/Inner/Deeper/deep.txt"), "3");
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return record("/New/Inner/Deeper/deep.txt").has_value(); }, 30));
    for (const char* path : {"/New", "/New/top.txt", "/New/Inner", "/New/Inner/Deeper"})
        EXPECT_EQ(record(path)->statusUp, VRLFileStatusUpPendingUpdateNew) << path;
    watcher->stopWatching();
}
