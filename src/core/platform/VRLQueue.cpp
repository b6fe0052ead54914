// VRLQueue.cpp
//
// Serial queues over QThread event loops. Thread: any.
#include "platform/VRLQueue.h"

#include "platform/VRLLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <mutex>

// The context moves to the thread before the thread starts, so every queued call aimed at it runs
// on that thread's event loop.
VRLQueue::VRLQueue(const QString& label) : m_label(label), m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(label);
    m_context = new QObject;
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

VRLQueue::VRLQueue(MainTag) : m_label(QStringLiteral("main")) {
    m_context = new QObject;
    m_context->moveToThread(QCoreApplication::instance()->thread());
}

VRLQueue::~VRLQueue() {
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        delete m_context; // its thread has ended, so nothing else touches it

    }
}

VRLQueue& VRLQueue::main() {
    static VRLQueue* queue = nullptr;
    static std::once_flag once;
    // Built once even when several threads race to first use, and never deleted.
    std::call_once(once, [] { queue = new VRLQueue(MainTag{}); });
    return *queue;
}

// The main queue has no thread of its own and reports the thread its context lives on.
QThread* VRLQueue::thread() const { return m_thread ? m_thread.get() : m_context->thread(); }

bool VRLQueue::isCurrent() const { return QThread::currentThread() == thread(); }

void VRLQueue::async(Work work) const {
    QMetaObject::invokeMethod(m_context, std::move(work), Qt::QueuedConnection);
}

bool VRLQueue::sync(const Work& work) const {
    if (isCurrent()) {
        VRLLog("Refusing to run synchronously on queue '%s' from its own thread", m_label);
        return false;
    }
    // `work` may be captured by reference because a blocking call returns only after it has run.
    QMetaObject::invokeMethod(m_context, [&work] { work(); }, Qt::BlockingQueuedConnection);
    return true;
}

void VRLQueue::after(double seconds, Work work) const {
    // Rounds to the nearest millisecond: 0.0015 s gives 2 ms; zero or negative gives 0.
    const int ms = seconds <= 0 ? 0 : static_cast<int>(seconds * 1000.0 + 0.5);
    QObject* context = m_context;
    QMetaObject::invokeMethod(
        context,
        [context, ms, work = std::move(work)]() mutable {
            // The single-shot timer is started from the queue's own thread with `context` as
            // receiver, so it fires there.
            QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(work));
        },
        Qt::QueuedConnection);
}
