// VRLPathWatcherStream.h
//
// The inotify side of the folder event stream: one watch per folder of the watched trees, new
// folders watched (and reported with their contents) as they appear, moves followed, changes
// collected per folder for the latency and handed over in batches through an outbox. Folders that
// cannot be watched are fingerprinted and checked periodically; a queue overflow re-reports every
// folder. Nothing here knows about the delegate or identifiers: `VRLPathWatcher` does.
// Thread: created, used and destroyed on the watcher's reading queue only.
#pragma once

#include "pathwatch/VRLPathWatcherWatchTable.h"
#include "platform/VRLResult.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVector>

#include <deque>
#include <functional>
#include <memory>

class QObject;
class QSocketNotifier;
class QTimer;
struct inotify_event;

class VRLPathWatcherStream {
public:
    // inotify_add_watch, or a stand-in for it (tests use one to reach the per-user watch limit).
    // Returns the descriptor, or -1 with errno set.
    using AddWatchFunction = std::function<int(int fd, const QByteArray& path, quint32 mask)>;

    struct Change {
        QString path;
        quint32 flags = 0;
    };
    using Batch = QVector<Change>;

    // Batches handed from the reading queue to the delivery thread. `post` runs on the reading
    // queue after each hand-over and must only schedule the delivery.
    struct Outbox {
        QMutex mutex;
        std::deque<Batch> batches; // guarded by mutex
        std::function<void()> post;

        void push(Batch batch);
        std::optional<Batch> pop();
    };

    struct Options {
        QStringList roots; // clean absolute paths
        double latency = 3.0;
        double unwatchedScanInterval = 30.0;
        AddWatchFunction addWatch; // empty: the real one
    };

    VRLPathWatcherStream(Options options, std::shared_ptr<Outbox> outbox);
    ~VRLPathWatcherStream(); // closes the descriptor, which removes every watch
    VRLPathWatcherStream(const VRLPathWatcherStream&) = delete;
    VRLPathWatcherStream& operator=(const VRLPathWatcherStream&) = delete;

    // Opens the inotify descriptor and watches the trees as they are now.
    VRLResult<void> open();

    // Reads what the kernel holds and hands over the collected batch at once.
    void flush();

    QString description() const;

private:
    struct Root {
        QString path;
        QString name;         // last component, looked for in the parent while the root is absent
        int parentWatch = -1; // watches the parent while the root is absent
        bool present = false;
    };

    void readEvents();
    void handleEvent(const inotify_event& event);
    void handleFolderEvent(const QString& folder, const inotify_event& event);
    bool handleRootEvent(const inotify_event& event);

    // Watches `folder` and every folder under it; reports each with `reportFlags` unless 0.
    void watchTree(const QString& folder, quint32 reportFlags);
    bool addWatch(const QString& folder);
    void forgetTree(const QString& folder, bool removeWatches);
    void resolveMovesOut();

    void rootChanged(Root& root, quint32 flags);
    void rootAppeared(Root& root);
    void watchParentOf(Root& root);
    Root* rootAt(const QString& path);

    // Every folder again, after events were lost.
    void rescanAll(quint32 flags);

    void markUnwatched(const QString& folder);
    void scanUnwatchedFolders();
    void reportWatchLimit();

    void note(const QString& folder, quint32 flags);
    void handOver();

    Options m_options;
    std::shared_ptr<Outbox> m_outbox;
    int m_fd = -1;
    std::unique_ptr<QObject> m_context; // parent of the notifier and timers
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_latencyTimer = nullptr;
    QTimer* m_unwatchedTimer = nullptr;

    QVector<Root> m_roots;
    VRLPathWatcherWatchTable m_watches;
    QHash<quint32, QString> m_movedFrom; // folders moved away, by cookie, until their arrival is seen
    QHash<QString, quint64> m_unwatched; // folders without a watch, with their last fingerprint
    QStringList m_newlyUnwatched;        // since the last report of the watch limit
    bool m_watchLimitLogged = false;
    bool m_overflowLogged = false;

    Batch m_batch;
    QHash<QString, qsizetype> m_batchIndex; // folder path -> index in m_batch
};
