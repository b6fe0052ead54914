// VRLPathWatcherLossTest.cpp
//
// Changes the kernel could not report must still reach the delegate: a real inotify queue
// overflow, and folders that cannot be watched because the per-user watch limit is reached
// (reached through the add-watch seam; every other call is the real one).
#include "PathWatcherFixture.h"

#include <QSemaphore>
#include <QTemporaryFile>

#include <atomic>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Sends this process's standard error to a file while it lives.
class StderrCapture {
public:
    StderrCapture() {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        ::dup2(m_file.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    QString text() {
        restore();
        QFile file(m_file.fileName());
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll());
    }

private:
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

int realAddWatch(int fd, const QByteArray& path, quint32 mask) {
    return inotify_add_watch(fd, path.constData(), mask);
}

} // namespace

TEST_F(PathWatcherTest, AQueueOverflowReportsEveryFolderAndWatchesFoldersCreatedMeanwhile) {
    makeFolder(at("a/deep"));
    makeFolder(at("noisy"));
    write(at("noisy/1"));
    write(at("noisy/2"));
    // The reading queue is held inside the watch of folder "block" while the kernel queue fills up.
    QSemaphore entered, release;
    std::atomic<bool> blocked{false};
    watcher.setAddWatchFunction([&](int fd, const QByteArray& path, quint32 mask) {
        if (path.endsWith("/block") && !blocked.exchange(true)) {
            entered.release();
            release.acquire();
        }
        return realAddWatch(fd, path, mask);
    });
    start();
    makeFolder(at("block"));
    ASSERT_TRUE(entered.tryAcquire(1, 15000));

    // Alternating names defeat the kernel's merging of identical consecutive events.
    QFile limitFile("/proc/sys/fs/inotify/max_queued_events");
    ASSERT_TRUE(limitFile.open(QIODevice::ReadOnly));
    const int queueLength = limitFile.readAll().trimmed().toInt();
    ASSERT_GT(queueLength, 0);
    const QByteArray one = QFile::encodeName(at("noisy/1")), two = QFile::encodeName(at("noisy/2"));
    for (int i = 0; i <= queueLength / 2 + 1; ++i) {
        ::chmod(one.constData(), (i & 1) ? 0600 : 0644);
        ::chmod(two.constData(), (i & 1) ? 0600 : 0644);
    }
    makeFolder(at("a/deep/lost")); // its creation event cannot be queued any more
    release.release();

    const quint32 loss = VRLPathEvent::MustScanSubDirs | VRLPathEvent::KernelDropped;
    for (const char* folder : {"", "a", "a/deep", "a/deep/lost", "noisy", "block"})
        EXPECT_TRUE(waitFor(at(folder), loss)) << folder;

    // The folder made while events were dropped is watched now.
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("a/deep/lost/f"));
    EXPECT_TRUE(waitFor(at("a/deep/lost"), VRLPathEvent::ItemCreated));
}

TEST_F(PathWatcherTest, FoldersOverTheWatchLimitAreReportedCheckedPeriodicallyAndLoggedOnce) {
    makeFolder(at("watched"));
    makeFolder(at("limited/x"));
    std::atomic<bool> limitReached{true};
    watcher.setAddWatchFunction([&](int fd, const QByteArray& path, quint32 mask) {
        if (limitReached && path.contains("/limited")) {
            errno = ENOSPC;
            return -1;
        }
        return realAddWatch(fd, path, mask);
    });
    watcher.setUnwatchedScanInterval(0.05);
    StderrCapture log;
    start();

    // At once: every folder without a watch is to be examined in full.
    const quint32 rescan = VRLPathEvent::MustScanSubDirs | VRLPathEvent::ItemUnwatched;
    EXPECT_TRUE(waitFor(at("limited"), rescan));
    EXPECT_TRUE(waitFor(at("limited/x"), rescan));
    EXPECT_FALSE(recorder.saw(at("watched")));

    // Changes in unwatched folders are found by the periodic check.
    recorder.events.clear();
    write(at("limited/x/f"));
    EXPECT_TRUE(waitFor(at("limited/x"), VRLPathEvent::ItemUnwatched));
    makeFolder(at("limited/x/new"));
    EXPECT_TRUE(waitFor(at("limited/x/new")));
    write(at("limited/x/new/g"));
    EXPECT_TRUE(waitFor(at("limited/x/new"), VRLPathEvent::ItemUnwatched));
    // Watched folders go on as usual.
    write(at("watched/f"));
    EXPECT_TRUE(waitFor(at("watched"), VRLPathEvent::ItemCreated));

    // Once the limit allows, the folders are watched and no longer checked.
    limitReached = false;
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] { return watcher.streamDescription().contains("unwatched folders = 0"); }, 15));
    ASSERT_TRUE(watcher.flushEventStreamSync());
    recorder.events.clear();
    write(at("limited/x/h"));
    EXPECT_TRUE(waitFor(at("limited/x"), VRLPathEvent::ItemCreated));
    EXPECT_FALSE(recorder.flagsFor(at("limited/x")) & VRLPathEvent::ItemUnwatched);

    ASSERT_TRUE(watcher.stopWatchingPaths());
    const QString text = log.text();
    EXPECT_EQ(text.count("sudo sysctl fs.inotify.max_user_watches="), 1) << text.toStdString();
    EXPECT_TRUE(text.contains("Cannot watch 2 folders under " + root)) << text.toStdString();
    EXPECT_TRUE(text.contains("/proc/sys/fs/inotify/max_user_watches")) << text.toStdString();
}

TEST_F(PathWatcherTest, WithoutAnyInotifyDescriptorEveryFolderIsCheckedPeriodically) {
    makeFolder(at("a"));
    watcher.setUnwatchedScanInterval(0.05);
    // The reading queue's thread exists before descriptors run out.
    start();
    ASSERT_TRUE(watcher.stopWatchingPaths());
    StderrCapture log;

    // Use up every descriptor this process may open, so that inotify_init1 fails with EMFILE.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    const bool started = watcher.startWatchingPaths({root});
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(watcher.streamDescription().contains("inotify descriptor = -1"));

    const quint32 rescan = VRLPathEvent::MustScanSubDirs | VRLPathEvent::ItemUnwatched;
    EXPECT_TRUE(waitFor(root, rescan));
    EXPECT_TRUE(waitFor(at("a"), rescan));
    recorder.events.clear();
    write(at("a/f"));
    EXPECT_TRUE(waitFor(at("a"), VRLPathEvent::ItemUnwatched));
    ASSERT_TRUE(QDir(root).removeRecursively());
    EXPECT_TRUE(waitFor(root, VRLPathEvent::RootChanged));
    makeFolder(at("b"));
    EXPECT_TRUE(waitFor(at("b")));

    ASSERT_TRUE(watcher.stopWatchingPaths());
    const QString text = log.text();
    EXPECT_TRUE(text.contains("sudo sysctl fs.inotify.max_user_instances=")) << text.toStdString();
    EXPECT_FALSE(text.contains("max_user_watches=")) << text.toStdString();
}
