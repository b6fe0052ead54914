// VRLPathWatcher.h
//
// The folder event stream: watches folder trees with inotify and tells its delegate, in batches
// collected for `notificationLatency`, which folders changed (one event per folder per batch, with
// increasing identifiers). It does not interpret events: the observed-folder watcher decides what
// to do. inotify keeps no history, so every start watches "from now"; the identifier counter goes
// on from the identifier the caller stored. Changes that could not be seen (queue overflow, watch
// limit) are reported as folders to re-examine, never dropped.
// Thread: created, started, flushed and stopped on one thread with a Qt event loop (the main
// thread in the agent), where the delegate is called; the inotify descriptor is read on a queue
// of its own.
#pragma once

#include "pathwatch/VRLPathEvent.h"
#include "pathwatch/VRLPathWatcherDelegate.h"
#include "pathwatch/VRLPathWatcherStream.h"

#include <QStringList>

#include <memory>
#include <optional>

class QObject;
class VRLQueue;

// The start identifier meaning "only changes from now on" (and "nothing stored yet").
inline constexpr quint64 vrlPathEventIDSinceNow = ~0ULL;

class VRLPathWatcher {
public:
    using AddWatchFunction = VRLPathWatcherStream::AddWatchFunction;

    VRLPathWatcher();
    ~VRLPathWatcher(); // forgets the delegate, then stops
    VRLPathWatcher(const VRLPathWatcher&) = delete;
    VRLPathWatcher& operator=(const VRLPathWatcher&) = delete;

    // The process-wide watcher, made on first use and never destroyed.
    static VRLPathWatcher& sharedInstance();

    VRLPathWatcherDelegate* delegate() const { return m_delegate; }
    void setDelegate(VRLPathWatcherDelegate* delegate) { m_delegate = delegate; } // not owned

    bool isWatchingPaths() const { return m_stream != nullptr; }
    const QStringList& watchedPaths() const { return m_watchedPaths; }
    // The identifier the running (or last) stream started from.
    quint64 lastKnownEventID() const { return m_lastKnownEventID; }
    // The last event of the most recent batch.
    const std::optional<VRLPathEvent>& lastEvent() const { return m_lastEvent; }

    // How long changes are collected before a batch is delivered; used by the next start.
    double notificationLatency() const { return m_notificationLatency; }
    void setNotificationLatency(double seconds) { m_notificationLatency = seconds; }
    // How often folders that could not be watched (per-user watch limit) are checked; next start.
    double unwatchedScanInterval() const { return m_unwatchedScanInterval; }
    void setUnwatchedScanInterval(double seconds) { m_unwatchedScanInterval = seconds; }
    // Stands in for inotify_add_watch from the next start on (tests reach the watch limit with it).
    void setAddWatchFunction(AddWatchFunction function) { m_addWatch = std::move(function); }

    // Watches the trees under `paths` and delivers to the delegate on the calling thread. The
    // first event gets `sinceWhen` + 1; with `vrlPathEventIDSinceNow` the counter goes on from this
    // watcher's last identifier (1 for a new one). False when `paths` is empty, a stream already
    // runs, or inotify refuses (logged).
    bool startWatchingPaths(const QStringList& paths, quint64 sinceWhen = vrlPathEventIDSinceNow);
    // False when not watching. After it returns no further event is delivered; changes collected
    // but not delivered are dropped (the start-up scan of the next start covers them).
    bool stopWatchingPaths();
    // False when not watching; otherwise delivers every change seen so far now, before returning.
    bool flushEventStreamSync();
    // False when not watching; otherwise delivers every change seen so far soon, without waiting.
    bool flushEventStreamAsync();

    // The running stream's description, or the fixed "not running" text.
    QString streamDescription() const;
    // "<VRLPathWatcher { watchedPaths = ("/a", "/b") } >"
    QString description() const;

private:
    void deliverBatches(
        std::shared_ptr<VRLPathWatcherStream::Outbox> outbox); // by value: a stop may reset m_outbox
    quint64 takeEventID(quint32& flags);

    VRLPathWatcherDelegate* m_delegate = nullptr;
    QStringList m_watchedPaths;
    quint64 m_lastKnownEventID = vrlPathEventIDSinceNow;
    quint64 m_lastEventID = 0; // the last identifier handed out
    double m_notificationLatency = 3.0;
    double m_unwatchedScanInterval = 30.0;
    AddWatchFunction m_addWatch;
    std::optional<VRLPathEvent> m_lastEvent;

    std::unique_ptr<VRLQueue> m_readingQueue;
    std::unique_ptr<QObject> m_deliveryContext; // lives on the delivery thread
    std::shared_ptr<VRLPathWatcherStream::Outbox> m_outbox;
    std::unique_ptr<VRLPathWatcherStream> m_stream; // used and destroyed on m_readingQueue only
};
