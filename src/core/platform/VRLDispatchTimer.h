// VRLDispatchTimer.h
//
// Repeating timers bound to a serial queue, and `CreateDispatchTimer`, whose first firing is due at
// once. Cancelling stops a timer for good: after `cancel` returns, its action never starts again.
// Thread: created and cancelled from any thread; the action runs on the timer's queue.
#pragma once

#include "platform/VRLQueue.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QTimer;

class VRLDispatchTimer {
public:
    // Fires `action` on `queue` every `intervalSeconds`; the first firing comes after `firstDelaySeconds`.
    VRLDispatchTimer(const VRLQueue& queue, double intervalSeconds, double firstDelaySeconds,
                     std::function<void()> action);
    ~VRLDispatchTimer(); // cancels
    VRLDispatchTimer(const VRLDispatchTimer&) = delete;
    VRLDispatchTimer& operator=(const VRLDispatchTimer&) = delete;

    void cancel();
    bool isCancelled() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A repeating timer on `queue` with interval and leeway in nanoseconds, first firing at once.
// Returns nothing when no timer can be made (no queue to run on).
std::unique_ptr<VRLDispatchTimer> CreateDispatchTimer(uint64_t intervalNs, uint64_t leewayNs,
                                                      const VRLQueue& queue, std::function<void()> action);
