// VRLQueue.h
//
// Serial queues: closures run one at a time, in submission order, on one thread. A queue either
// owns a QThread with its own event loop (`VRLQueue("name")`) or is the main queue, which posts
// to the Qt event loop of the application (`VRLQueue::main()`).
// Thread: any thread may submit work; the work runs on the queue's thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

class VRLQueue {
public:
    using Work = std::function<void()>;

    // A new serial queue on its own thread, running from construction on.
    explicit VRLQueue(const QString& label);
    // Stops the thread after the work already submitted has run.
    ~VRLQueue();
    VRLQueue(const VRLQueue&) = delete;
    VRLQueue& operator=(const VRLQueue&) = delete;

    // The queue of the application's main thread (the thread that created the Qt application).
    // Needs a QCoreApplication to exist.
    static VRLQueue& main();

    const QString& label() const { return m_label; }
    QThread* thread() const;
    bool isCurrent() const;

    // Runs `work` later on the queue.
    void async(Work work) const;
    // Runs `work` on the queue and waits for it. Refuses (logs, returns false, runs nothing) when
    // called from the queue's own thread, which would otherwise wait for itself forever.
    bool sync(const Work& work) const;
    // Runs `work` on the queue after `seconds` (0 means on the next turn of its loop).
    void after(double seconds, Work work) const;

    // The object living on the queue's thread; timers and Qt objects of the queue hang off it.
    QObject* context() const { return m_context; }

private:
    struct MainTag {};
    explicit VRLQueue(MainTag);

    QString m_label;
    std::unique_ptr<QThread> m_thread; // absent for the main queue
    QObject* m_context = nullptr;      // lives on the queue's thread
};
