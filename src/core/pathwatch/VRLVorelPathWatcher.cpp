// VRLVorelPathWatcher.cpp
//
// The pending-folder set and its passes: events become relative paths, the set is written to the
// settings store, and each pass compares every pending folder and asks for one commit at its end.
// Listings and the full scan are in VRLVorelPathWatcher+Listing.cpp.
// Thread: delegate calls on the main thread; the pending set on the folder reading queue.
#include "pathwatch/VRLVorelPathWatcher.h"

#include "datamodel/VRLDataModel.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <atomic>
#include <utility>

// What completions still to come may touch after the watcher is gone.
struct VRLVorelPathWatcher::Shared {
    QMutex lock;
    std::function<void()> commitRequest; // guarded by lock; cleared when the watcher goes
    quint64 latestEventID = 0;           // guarded by lock
    bool eventIDStoreScheduled = false;  // guarded by lock
    QSet<QString> comparing;             // guarded by lock: folders whose comparison has not ended
    QSet<QString> rolledBack;            // guarded by lock: folders whose comparison was not kept

    void requestCommit() {
        std::function<void()> request;
        {
            QMutexLocker locker(&lock);
            request = commitRequest;
        }
        if (request) request();
    }
};

namespace {

QStringList pathComponents(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    QStringList components;
    if (clean.startsWith(QLatin1Char('/'))) components.append(QStringLiteral("/"));
    components += clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return components;
}

} // namespace

std::optional<QString> vrlPathRelativeToPath(const QString& path, const QString& basePath) {
    if (path.isEmpty() || basePath.isEmpty()) return std::nullopt;
    QStringList components = pathComponents(path);
    QStringList base = pathComponents(basePath);
    qsizetype common = 0;
    while (common < components.size() && common < base.size() &&
           QString::compare(components.at(common), base.at(common), Qt::CaseInsensitive) == 0)
        ++common;
    if (common < base.size()) return std::nullopt;
    return QLatin1Char('/') + components.mid(common).join(QLatin1Char('/'));
}

VRLVorelPathWatcher::VRLVorelPathWatcher()
    : VRLVorelPathWatcher(VRLDataModel::sharedInstance(), VRLPathWatcher::sharedInstance()) {}

VRLVorelPathWatcher::VRLVorelPathWatcher(VRLDataModel& dataModel, VRLPathWatcher& stream)
    : m_dataModel(dataModel), m_stream(stream), m_shared(std::make_shared<Shared>()),
      m_folderReadingQueue(std::make_unique<VRLQueue>(
          QStringLiteral("org.vorel.agent.VRLVorelPathWatcher.folderReadingQueue"))) {}

VRLVorelPathWatcher::~VRLVorelPathWatcher() {
    stopWatching();
    {
        QMutexLocker locker(&m_shared->lock);
        m_shared->commitRequest = nullptr;
    }
    // The work already queued still runs, with every member it uses alive.
    m_folderReadingQueue.reset();
}

void VRLVorelPathWatcher::setCommitRequest(std::function<void()> request) {
    QMutexLocker locker(&m_shared->lock);
    m_shared->commitRequest = std::move(request);
}

void VRLVorelPathWatcher::startWatching() {
    // Queued first, so that every later change of the set starts from what was stored.
    m_folderReadingQueue->async(
        [this] { m_pendingPaths = VRLSettingsFactory::sharedInstance().pendingFSEventsPaths(); });
    VRLSettingsFactory& settings = VRLSettingsFactory::sharedInstance();
    const QString observedPath = settings.observedPath();
    if (observedPath.isEmpty()) {
        VRLLog("No observed folder; not watching for changes");
        return;
    }
    m_stream.setDelegate(this);
    m_startedStream = m_stream.startWatchingPaths({observedPath}, settings.latestPathFSEvent());
    VRLLog("%s", m_stream.streamDescription());
}

void VRLVorelPathWatcher::stopWatching() {
    if (m_stream.delegate() == this) m_stream.setDelegate(nullptr);
    if (m_startedStream) m_stream.stopWatchingPaths();
    m_startedStream = false;
}

void VRLVorelPathWatcher::pathWatcher(VRLPathWatcher& watcher, const VRLPathEvent& event) {
    Q_UNUSED(watcher);
    VRLLog("event: %s", event.description());
    if (event.eventFlag & (VRLPathEvent::RootChanged | VRLPathEvent::Unmount)) {
        // The comparisons themselves hold every deletion while the folder is gone, empty or another
        // one (the data model checks its identity); the cause is known only here, so it is said here.
        if (event.eventFlag & VRLPathEvent::Unmount)
            VRLLog("The disk of the observed folder '%s' was unmounted; no item is deleted on the service "
                   "until it is back",
                   event.eventPath);
        else if (QFileInfo(event.eventPath).isDir())
            VRLLog("The observed folder '%s' is there again; were it empty or another folder, no item "
                   "would be deleted on the service",
                   event.eventPath);
        else if (event.eventFlag & VRLPathEvent::ItemRemoved)
            VRLDataModel::noteObservedFolderDeleted(event.eventPath);
        else
            VRLLog("The observed folder '%s' was moved away or deleted; no item is deleted on the "
                   "service until it is back",
                   event.eventPath);
    }
    // Whatever the flags say, listing the named folder again finds the change: the stream reports
    // every folder on its own after lost events, so nothing needs expanding here.
    addPendingPath(event.eventPath);
    // One write of the identifier per batch: the store is written through to disk on every set.
    QMutexLocker locker(&m_shared->lock);
    m_shared->latestEventID = event.eventID;
    if (m_shared->eventIDStoreScheduled) return;
    m_shared->eventIDStoreScheduled = true;
    VRLQueue::main().async([shared = m_shared] {
        quint64 identifier;
        {
            QMutexLocker locker(&shared->lock);
            identifier = shared->latestEventID;
            shared->eventIDStoreScheduled = false;
        }
        VRLSettingsFactory::sharedInstance().setLatestPathFSEvent(identifier);
    });
}

void VRLVorelPathWatcher::addPendingPath(const QString& path) {
    m_folderReadingQueue->async([this, path] {
        const QString observedPath = VRLSettingsFactory::sharedInstance().observedPath();
        const std::optional<QString> relative = vrlPathRelativeToPath(path, observedPath);
        if (!relative) {
            VRLLog("Ignoring changes in path '%s' (not under observed path '%s')", path, observedPath);
            return;
        }
        m_pendingPaths.insert(*relative);
        {
            // A comparison the store could not keep found changes recorded nowhere: its folder
            // goes with the next change rather than at once, so that a failing store is not spun on.
            QMutexLocker locker(&m_shared->lock);
            m_pendingPaths.unite(std::exchange(m_shared->rolledBack, {}));
        }
        // The set is written (and the pass started) once after the paths queued with this one, so
        // that a burst of events costs one write of the settings file instead of one per event.
        if (m_persistScheduled) return;
        m_persistScheduled = true;
        m_folderReadingQueue->async([this] { persistAndHandle(); });
    });
}

void VRLVorelPathWatcher::persistAndHandle() {
    m_persistScheduled = false;
    VRLSettingsFactory::sharedInstance().setPendingFSEventsPaths(m_pendingPaths);
    handlePendingPathsHere();
}

void VRLVorelPathWatcher::handlePendingPaths() {
    if (m_folderReadingQueue->isCurrent())
        handlePendingPathsHere();
    else
        m_folderReadingQueue->async([this] { handlePendingPathsHere(); });
}

void VRLVorelPathWatcher::handlePendingPathsHere() {
    VRLSettingsFactory& settings = VRLSettingsFactory::sharedInstance();
    // Until a server list has been applied the records cannot be trusted: keep everything pending.
    if (settings.latestHash().isNull() || m_pendingPaths.isEmpty()) return;
    const QString observedPath = settings.observedPath();
    if (observedPath.isEmpty()) return;

    QSet<QString> snapshot = m_pendingPaths;
    {
        // A folder whose last comparison has not ended stays pending: listing it again now would
        // only queue a second comparison behind the first (a pull touches its folders every few
        // seconds, faster than they are compared). The pass after that comparison takes it.
        QMutexLocker locker(&m_shared->lock);
        snapshot.subtract(m_shared->comparing);
        m_shared->comparing.unite(snapshot);
    }
    if (snapshot.isEmpty()) return;
    const int total = static_cast<int>(snapshot.size());
    // Completions arrive on the main thread (after a comparison's save) and here (no listing).
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto done = [finished, total, shared = m_shared] {
        if (finished->fetch_add(1) + 1 == total) shared->requestCommit();
    };
    for (const QString& relative : snapshot) {
        const QString folder = relative == QLatin1String("/") ? observedPath : observedPath + relative;
        auto compared = [done, relative, shared = m_shared](bool committed) {
            {
                QMutexLocker locker(&shared->lock);
                shared->comparing.remove(relative);
                if (!committed) {
                    VRLLog("The comparison of '%s' was not saved; comparing it again with the next change",
                           relative);
                    shared->rolledBack.insert(relative);
                }
            }
            done();
        };
        if (std::optional<Listing> listing = enumerateFilesInPath(QUrl::fromLocalFile(folder)))
            m_dataModel.compareFolderContents(*listing, relative, false, std::move(compared));
        else
            compared(true);
    }
    m_pendingPaths.subtract(snapshot);
    settings.setPendingFSEventsPaths(m_pendingPaths);
}

QSet<QString> VRLVorelPathWatcher::pendingPaths() const {
    QSet<QString> copy;
    m_folderReadingQueue->sync([&] { copy = m_pendingPaths; });
    return copy;
}

void VRLVorelPathWatcher::scanEntireFolder(Completion completion) {
    m_folderReadingQueue->async([this, completion = std::move(completion)]() mutable {
        scanEntireFolderHere(std::move(completion));
    });
}
