// VRLDispatchTimer.cpp
//
// The QTimer lives on the queue's thread; the shared state outlives the timer object so that a
// firing already posted sees the cancellation. Thread: any.
#include "platform/VRLDispatchTimer.h"

#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>


struct VRLDispatchTimer::State {
    std::atomic<bool> cancelled{false};
    std::function<void()> action;
    QTimer* timer = nullptr;      // touched only on the queue's thread
    QPointer<QObject> context;    // the queue's context object
};

VRLDispatchTimer::VRLDispatchTimer(const VRLQueue& queue, double intervalSeconds, double firstDelaySeconds,
                                   std::function<void()> action)
    : m_state(std::make_shared<State>()) {
    m_state->action = std::move(action);
    const int intervalMs = std::max(1, static_cast<int>(intervalSeconds * 1000.0 + 0.5));
    const int firstMs = std::max(0, static_cast<int>(firstDelaySeconds * 1000.0 + 0.5));
    std::weak_ptr<State> weak = m_state;
    QObject* context = queue.context();
    m_state->context = context;
    auto fire = [weak] {
        auto state = weak.lock();
        if (state && !state->cancelled.load())
            state->action();
    };
    QMetaObject::invokeMethod(
        context,
        [weak, context, intervalMs, firstMs, fire] {
            auto state = weak.lock();
            if (!state || state->cancelled.load())
                return;
            auto* timer = new QTimer(context);
            timer->setInterval(intervalMs);
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer, &QTimer::timeout, context, fire);
            state->timer = timer;
            QTimer::singleShot(firstMs, Qt::PreciseTimer, timer, [timer, fire] {
                timer->start();
                fire();
            });
        },
        Qt::QueuedConnection);
}

VRLDispatchTimer::~VRLDispatchTimer() { cancel(); }

void VRLDispatchTimer::cancel() {
    if (m_state->cancelled.exchange(true))
        return;
    // Free the QTimer on its own thread; a firing already queued sees `cancelled` and does nothing.
    auto state = m_state;
    if (QObject* context = state->context.data())
        QMetaObject::invokeMethod(
            context,
            [state] {
                delete state->timer;
                state->timer = nullptr;
            },
            Qt::QueuedConnection);
}

bool VRLDispatchTimer::isCancelled() const { return m_state->cancelled.load(); }

std::unique_ptr<VRLDispatchTimer> CreateDispatchTimer(uint64_t intervalNs, uint64_t leewayNs, const VRLQueue& queue,
                                                      std::function<void()> action) {
    (void)leewayNs; // Qt's precise timers need no leeway; coarse slack would only delay firings.
    if (!queue.context())
        return nullptr;
    return std::make_unique<VRLDispatchTimer>(queue, static_cast<double>(intervalNs) / 1e9, 0.0, std::move(action));
}
