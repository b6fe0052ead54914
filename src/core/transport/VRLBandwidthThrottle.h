// VRLBandwidthThrottle.h
//
// The process-wide bandwidth allowance shared by every request, sending and receiving: bytes used
// in the current measurement second, the last per-second samples and their average, and the
// wake-up time before which throttled transfers stay paused.
// Thread: any; all state is guarded by one process-wide lock.
#pragma once

#include <QtGlobal>

#include <chrono>

class VRLBandwidthThrottle {
public:
    using Clock = std::chrono::steady_clock;

    // Mobile-data limit; no code path uses it on this platform.
    static constexpr qint64 WWANBandwidthThrottleAmount = 14800;

    // 0 removes the limit.
    static void setMaxBandwidthPerSecond(qint64 bytesPerSecond);
    static qint64 maxBandwidthPerSecond();
    static qint64 averageBandwidthUsedPerSecond();

    // Counts bytes sent or received against the current second.
    static void incrementBandwidthUsedInLastSecond(qint64 bytes);

    // The throttle decision: true while transfers must stay paused (over the allowance and before
    // the wake-up time). Also closes the measurement second when it has ended.
    static bool shouldThrottle();
    // How long until throttled transfers may go on (zero when not throttled).
    static Clock::duration timeUntilWakeUp();

    // How many bytes one read of a request body may take: at most a quarter of the limit, cut to
    // what remains of this second's allowance, and at least 1. `requested` without a limit.
    static qint64 uploadReadLength(qint64 requested);

    // Read buffer for answers: scaled to the content length, smaller under a limit so that one read
    // does not overshoot the allowance by much.
    static qint64 downloadBufferSize(qint64 contentLength);

    // Forgets all measurements (tests).
    static void reset();
};
