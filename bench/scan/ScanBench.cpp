// ScanBench.cpp
//
// The observed-folder watcher measured on this machine, in one run:
//   scan:    the full scan of a tree of F files in D folders whose records already match, from the
//            call to its completion (every comparison saved), against `find DIR -printf '%s %T@\n'`
//            over the same tree (best of 3 each, warm cache). Files opened during the scan are
//            counted with a separate inotify instance (IN_OPEN on every folder): the target is 0.
//   latency: N times, a new file is written and the time until the data model hands its record to
//            handlePendingActions (the watcher's commit request calls it) is measured, with the
//            event stream's real latency of 3 s; prints the distribution.
//   bench_scan [files] [folders] [changes]   (defaults 100000 5000 50)
// A private HOME and XDG directories are made first, so the user's settings are never touched.
// Thread: main; the watcher and the data model run on their queues.
#include "datamodel/VRLDataModel.h"
#include "pathwatch/VRLVorelPathWatcher.h"
#include "settings/VRLSettingsFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/inotify.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sleeps in the event loop (no polling that would take CPU from the queues being measured).
bool runLoopUntil(const std::function<bool()>& condition, double timeout) {
    const auto start = Clock::now();
    QTimer tick;
    tick.start(100); // wakes the loop to look at the condition and the time-out
    while (!condition()) {
        if (secondsSince(start) > timeout) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Counts regular files opened under the watched folders (not the folders themselves).
class OpenCounter {
public:
    explicit OpenCounter(const QStringList& folders) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const QString& folder : folders)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_OPEN);
        m_thread = std::thread([this] { run(); });
    }
    ~OpenCounter() {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    void reset() {
        m_opens = 0;
        m_overflowed = false;
    }
    // Waits until the kernel queue is drained.
    int opens() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return m_overflowed ? -1 : m_opens.load();
    }

private:
    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t length = ::read(m_fd, buffer, sizeof buffer);
            for (const char* at = buffer; length > 0 && at < buffer + length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->mask & IN_Q_OVERFLOW)
                    m_overflowed = true;
                else if (!(event->mask & IN_ISDIR) && event->len > 0)
                    ++m_opens;
                at += sizeof(inotify_event) + event->len;
            }
        }
    }
    int m_fd;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_opens{0};
    std::atomic<bool> m_overflowed{false};
    std::thread m_thread;
};

double timeFind(const QString& root) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        QProcess find;
        find.setStandardOutputFile(QProcess::nullDevice());
        find.start(QStringLiteral("find"), {root, QStringLiteral("-printf"), QStringLiteral("%s %T@\\n")});
        find.waitForFinished(-1);
        best = std::min(best, secondsSince(start));
    }
    return best;
}

double timeScan(VRLVorelPathWatcher& watcher) {
    bool done = false;
    const auto start = Clock::now();
    watcher.scanEntireFolder([&] { done = true; });
    runLoopUntil([&] { return done; }, 3600);
    return secondsSince(start);
}

} // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int changes = argc > 3 ? std::atoi(argv[3]) : 50;

    std::setvbuf(stdout, nullptr, _IOLBF, 0); // figures appear as they are measured
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
        setenv(name, QFile::encodeName(home.path() + '/' + name).constData(), 1);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("org.vorel.agent"));

    // The tree: top folders of 49 subfolders each (so D folders in all), files spread evenly.
    const QString root = home.path() + QStringLiteral("/Vorel.localized");
    QStringList allFolders{root};
    const int tops = std::max(1, folders / 50);
    for (int t = 0; t < tops && allFolders.size() <= folders; ++t) {
        const QString top = root + QStringLiteral("/Top %1").arg(t);
        allFolders.append(top);
        for (int s = 0; s < 49 && allFolders.size() <= folders; ++s)
            allFolders.append(top + QStringLiteral("/Sub %1").arg(s));
    }
    for (const QString& folder : allFolders)
        QDir().mkpath(folder);
    for (int i = 0; i < files; ++i) {
        QFile file(allFolders.at(1 + i % (allFolders.size() - 1)) + QStringLiteral("/File %1.txt").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::number(i).repeated(8));
    }
    std::printf("tree: %d files in %lld folders under %s\n", files,
                static_cast<long long>(allFolders.size() - 1), qPrintable(root));

    VRLSettingsFactory& settings = VRLSettingsFactory::sharedInstance();
    settings.setObservedURL(QUrl::fromLocalFile(root));
    VRLDataModel model(home.path() + QStringLiteral("/vorel.db"));
    VRLPathWatcher stream;
    VRLVorelPathWatcher watcher(model, stream);

    const double first = timeScan(watcher);
    std::printf("first scan (every record made, every file hashed): %.2f s\n", first);
    bool settled = false;
    model.saveDataWithBlock(
        [](VRLContext& context) {
            for (VRLFile* file : VRLFile::filesWithStatusUp(VRLFileStatusUpPendingUpdateNew, context))
                file->setFileStatusUp(VRLFileStatusUpNormal);
        },
        [&](bool) { settled = true; });
    runLoopUntil([&] { return settled; }, 600);

    const double find = timeFind(root);
    double scan = 1e9;
    int opened = 0;
    {
        OpenCounter counter(allFolders);
        for (int run = 0; run < 3; ++run) {
            counter.reset();
            scan = std::min(scan, timeScan(watcher));
            opened = std::max(opened, counter.opens());
        }
    }
    double listingOnly = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        size_t entries = 0;
        for (const QString& folder : allFolders)
            entries += watcher.enumerateFilesInPath(QUrl::fromLocalFile(folder))->size();
        listingOnly = std::min(listingOnly, secondsSince(start));
        if (entries == 0) std::printf("WARNING: empty listings\n");
    }
    // The comparisons alone, from listings read beforehand.
    std::vector<VRLDataModel::FolderListing> listings;
    for (const QString& folder : allFolders)
        if (folder != root)
            listings.emplace_back(folder.mid(root.size()),
                                  *watcher.enumerateFilesInPath(QUrl::fromLocalFile(folder)));
    double comparisonsOnly = 1e9;
    for (int run = 0; run < 3; ++run) {
        bool done = false;
        const auto start = Clock::now();
        for (size_t i = 0; i < listings.size(); i += 64)
            model.compareFoldersContents(
                {listings.begin() + i, listings.begin() + std::min(listings.size(), i + 64)}, true);
        model.saveDataWithBlock({}, [&](bool) { done = true; });
        runLoopUntil([&] { return done; }, 3600);
        comparisonsOnly = std::min(comparisonsOnly, secondsSince(start));
    }
    std::printf("find -printf '%%s %%T@\\n': %.3f s\n", find);
    std::printf("comparisons alone (listings read before): %.3f s\n", comparisonsOnly);
    std::printf("listings alone (no comparison): %.3f s\n", listingOnly);
    std::printf("full scan, records matching: %.3f s (%.2fx find; target <= 2x)\n", scan, scan / find);
    std::printf("files opened during the scan: %d (target 0; -1: counter overflowed)\n", opened);
    if (model.countUnsyncedFiles() != 0) std::printf("WARNING: the scan changed records\n");

    if (changes <= 0) return 0;
    settings.setLatestHash(QStringLiteral("bench"));
    QDir().mkpath(root + QStringLiteral("/Latency"));
    watcher.scanEntireFolder();
    QString awaited;
    std::atomic<bool> seen{false};
    watcher.setCommitRequest([&] {
        model.handlePendingActions([&](const auto& created, const auto&, const auto&) {
            for (VRLFile* file : created)
                if (file->remotePath() == awaited) seen = true;
        });
    });
    watcher.startWatching();
    std::vector<double> latencies;
    for (int i = 0; i < changes; ++i) {
        awaited = QStringLiteral("/Latency/new-%1.txt").arg(i);
        seen = false;
        const auto start = Clock::now();
        QFile file(root + awaited);
        file.open(QIODevice::WriteOnly);
        file.write("a new file");
        file.close();
        if (!runLoopUntil([&] { return seen.load(); }, 30)) {
            std::printf("change %d never reached handlePendingActions\n", i);
            continue;
        }
        latencies.push_back(secondsSince(start));
    }
    watcher.stopWatching();
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return 1;
    const auto at = [&](double q) {
        return latencies.at(std::min(latencies.size() - 1, size_t(q * latencies.size())));
    };
    std::printf("new file -> handlePendingActions over %zu changes (latency 3 s; target <= 4 s): min %.3f  "
                "median %.3f  p90 %.3f  max %.3f s\n",
                latencies.size(), latencies.front(), at(0.5), at(0.9), latencies.back());
    return 0;
}
