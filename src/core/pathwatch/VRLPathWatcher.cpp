// VRLPathWatcher.cpp
//
// Starts and stops the inotify stream on the reading queue, and turns its batches into events
// with identifiers on the delivery thread. Thread: the thread that starts the watcher.
#include "pathwatch/VRLPathWatcher.h"

#include "platform/VRLLog.h"
#include "platform/VRLQueue.h"

#include <QDir>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace {

QStringList cleanPaths(const QStringList& paths) {
    QStringList result;
    for (const QString& path : paths) {
        // Relative paths resolve against the current directory and are cleaned, so "/a/./b/"
        // becomes "/a/b"; duplicates after cleaning are dropped, and the first position is kept.
        const QString clean = QDir::cleanPath(QDir(path).absolutePath());
        if (!result.contains(clean)) result.append(clean);
    }
    return result;
}

} // namespace

VRLPathWatcher::VRLPathWatcher() = default;

VRLPathWatcher::~VRLPathWatcher() {
    m_delegate = nullptr;
    stopWatchingPaths();
}

VRLPathWatcher& VRLPathWatcher::sharedInstance() {
    static VRLPathWatcher* instance = new VRLPathWatcher;
    return *instance;
}

bool VRLPathWatcher::startWatchingPaths(const QStringList& paths, quint64 sinceWhen) {
    // Both failures leave the watcher's state unchanged.
    if (paths.isEmpty() || isWatchingPaths()) return false;
    m_watchedPaths = paths;
    m_lastKnownEventID = sinceWhen;
    // A stored identifier restarts the counter, so the first event gets sinceWhen + 1; with
    // vrlPathEventIDSinceNow the counter continues from this watcher's previous value.
    if (sinceWhen != vrlPathEventIDSinceNow) m_lastEventID = sinceWhen;

    // One reading queue is made on the first start and reused by every later start.
    if (!m_readingQueue)
        m_readingQueue =
            std::make_unique<VRLQueue>(QStringLiteral("org.vorel.agent.VRLPathWatcher.readingQueue"));
    // A fresh context per start: destroying it on stop discards the old stream's queued delivery
    // calls, which Qt does not run once their context object is gone.
    m_deliveryContext = std::make_unique<QObject>();
    auto outbox = std::make_shared<VRLPathWatcherStream::Outbox>();
    QObject* context = m_deliveryContext.get();
    std::weak_ptr<VRLPathWatcherStream::Outbox> weakOutbox = outbox;
    // Queued calls die with the context, so `this` is alive whenever one runs.
    outbox->post = [this, context, weakOutbox] {
        QMetaObject::invokeMethod(
            context,
            [this, weakOutbox] {
                if (auto current = weakOutbox.lock()) deliverBatches(current);
            },
            Qt::QueuedConnection);
    };

    VRLPathWatcherStream::Options options{cleanPaths(paths), m_notificationLatency, m_unwatchedScanInterval,
                                          m_addWatch};
    std::unique_ptr<VRLPathWatcherStream> stream;
    VRLResult<void> opened;
    // The stream is opened synchronously so the result is known before returning; it is made, and
    // on failure destroyed, on the reading queue, the only place it is used.
    m_readingQueue->sync([&] {
        stream = std::make_unique<VRLPathWatcherStream>(std::move(options), outbox);
        opened = stream->open();
        if (!opened) stream.reset();
    });
    // m_stream stays null, so isWatchingPaths remains false.
    if (!opened) {
        VRLLog("%s", opened.error().description);
        m_deliveryContext.reset();
        return false;
    }
    // Installed only after a successful open; m_stream being non-null is what isWatchingPaths
    // tests.
    m_outbox = std::move(outbox);
    m_stream = std::move(stream);
    return true;
}

bool VRLPathWatcher::stopWatchingPaths() {
    if (!isWatchingPaths()) return false;
    // The sync waits until the stream is destroyed on its queue; resetting m_outbox then ends any
    // delivery loop, and dropping the context cancels queued deliveries.
    m_readingQueue->sync([this] { m_stream.reset(); });
    m_outbox.reset();
    m_deliveryContext.reset();
    return true;
}

bool VRLPathWatcher::flushEventStreamSync() {
    if (!isWatchingPaths()) return false;
    m_readingQueue->sync([this] { m_stream->flush(); });
    // After the stream's flush, the outbox is emptied directly on this thread instead of waiting
    // for the queued post.
    deliverBatches(m_outbox);
    return true;
}

bool VRLPathWatcher::flushEventStreamAsync() {
    if (!isWatchingPaths()) return false;
    VRLPathWatcherStream* stream = m_stream.get();
    // The stream is destroyed on the same queue, after this work if a stop follows.
    m_readingQueue->async([stream, weakOutbox = std::weak_ptr(m_outbox)] {
        // A stop resets m_outbox before its destroy work is queued after this one, so a failed
        // lock means the stream may already be gone and is not touched.
        if (weakOutbox.lock()) stream->flush();
    });
    return true;
}

QString VRLPathWatcher::streamDescription() const {
    if (!isWatchingPaths())
        return QStringLiteral("The event stream is not running. Start it by calling: startWatchingPaths:");
    QString text;
    // Read on the reading queue, where the stream is used.
    m_readingQueue->sync([&] { text = m_stream->description(); });
    return text;
}

QString VRLPathWatcher::description() const {
    QStringList quoted;
    for (const QString& path : m_watchedPaths)
        quoted.append(QLatin1Char('"') + path + QLatin1Char('"'));
    return QStringLiteral("<VRLPathWatcher { watchedPaths = (%1) } >").arg(quoted.join(QStringLiteral(", ")));
}

quint64 VRLPathWatcher::takeEventID(quint32& flags) {
    // The all-ones value means "from now" to callers, so it is never handed out.
    if (m_lastEventID >= vrlPathEventIDSinceNow - 1) {
        m_lastEventID = 0;
        flags |= VRLPathEvent::EventIdsWrapped;
    }
    return ++m_lastEventID;
}

void VRLPathWatcher::deliverBatches(std::shared_ptr<VRLPathWatcherStream::Outbox> outbox) {
    // Batches are taken until the outbox is empty or it is no longer the current one, after a stop
    // or a restart.
    while (outbox == m_outbox) {
        auto batch = outbox->pop();
        if (!batch) return;
        // Every event of a batch carries the same timestamp.
        const QDateTime now = QDateTime::currentDateTime();
        for (const VRLPathWatcherStream::Change& change : std::as_const(*batch)) {
            quint32 flags = change.flags;
            const quint64 eventID = takeEventID(flags);
            const VRLPathEvent event = VRLPathEvent::eventWithEventID(eventID, now, change.path, flags);
            m_lastEvent = event;
            if (m_delegate) m_delegate->pathWatcher(*this, event);
            // A delegate that stops or restarts the watcher replaces m_outbox; the rest of this
            // batch is dropped.
            if (outbox != m_outbox) return; // the delegate stopped the stream
        }
    }
}
