// VRLBandwidthThrottle.cpp
//
// The process-wide bandwidth allowance. Thread: any (one lock).
#include "transport/VRLBandwidthThrottle.h"

#include <deque>
#include <mutex>
#include <numeric>
#include <optional>

namespace {

using Clock = VRLBandwidthThrottle::Clock;

// maxBandwidthPerSecond is 0 when there is no limit. usedInLastSecond counts bytes since the last
// closed second. measurementEnd stays empty until the first close. samples holds at most 6
// per-second totals, because the pruning loop stops at 5 before each push. wakeUpTime lasts across
// calls until it passes or is reset.
struct State {
    std::mutex lock;
    qint64 maxBandwidthPerSecond = 0;
    qint64 usedInLastSecond = 0;
    std::optional<Clock::time_point> measurementEnd;
    std::deque<qint64> samples;
    qint64 average = 0;
    std::optional<Clock::time_point> wakeUpTime;
};

// The State is allocated once and never freed, so calls made while other statics are being
// destroyed still find a valid lock.
State& state() {
    static State* s = new State; // process-wide, never destroyed
    return *s;
}

// Closes the measurement second when it has ended. Called with the lock held.
void recordUsageLocked(State& s, Clock::time_point now) {
    // The early return applies only while the current second is still open. The very first call
    // has no measurementEnd, so it always closes a second and sets one.
    if (s.measurementEnd && *s.measurementEnd > now) return;
    // A second with no traffic drops all history, so the average falls straight to 0 rather than
    // decaying.
    if (s.usedInLastSecond == 0) {
        s.samples.clear();
    } else {
        // One old sample is dropped for each second begun since measurementEnd. Example: end T,
        // now T+2.5s gives three pops as end moves to T+1, T+2 and T+3. The history is also kept
        // to 5 before the push.
        while (((s.measurementEnd && *s.measurementEnd < now) || s.samples.size() > 5) &&
               !s.samples.empty()) {
            s.samples.pop_front();
            if (s.measurementEnd) *s.measurementEnd += std::chrono::seconds(1);
        }
    }
    s.samples.push_back(s.usedInLastSecond);
    s.measurementEnd = now + std::chrono::seconds(1);
    s.usedInLastSecond = 0;
    // Integer mean over a deque that can't be empty here because of the push. Example: samples
    // 1000 and 3000 give 2000.
    s.average = std::accumulate(s.samples.begin(), s.samples.end(), qint64(0)) / qint64(s.samples.size());
}

} // namespace

void VRLBandwidthThrottle::setMaxBandwidthPerSecond(qint64 bytesPerSecond) {
    State& s = state();
    std::lock_guard guard(s.lock);
    // A negative limit is clamped to 0, and removing the limit also cancels any pending pause.
    s.maxBandwidthPerSecond = qMax<qint64>(0, bytesPerSecond);
    if (s.maxBandwidthPerSecond == 0) s.wakeUpTime.reset();
}

qint64 VRLBandwidthThrottle::maxBandwidthPerSecond() {
    State& s = state();
    std::lock_guard guard(s.lock);
    return s.maxBandwidthPerSecond;
}

qint64 VRLBandwidthThrottle::averageBandwidthUsedPerSecond() {
    State& s = state();
    std::lock_guard guard(s.lock);
    // Closing the second first keeps the average current even when nothing calls shouldThrottle.
    recordUsageLocked(s, Clock::now());
    return s.average;
}

void VRLBandwidthThrottle::incrementBandwidthUsedInLastSecond(qint64 bytes) {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.usedInLastSecond += bytes;
}

bool VRLBandwidthThrottle::shouldThrottle() {
    State& s = state();
    std::lock_guard guard(s.lock);
    const auto now = Clock::now();
    recordUsageLocked(s, now);
    // recordUsageLocked has already run, so usage is sampled even without a limit.
    if (s.maxBandwidthPerSecond <= 0) return false;
    // Overshoot extends the pause past the end of the second in proportion to the excess. Example:
    // limit 1000, used 1500 gives excess 0.5, so wake 0.5 s after measurementEnd, which
    // recordUsageLocked always sets.
    if (s.usedInLastSecond > s.maxBandwidthPerSecond) {
        const double excess =
            double(s.usedInLastSecond - s.maxBandwidthPerSecond) / double(s.maxBandwidthPerSecond);
        s.wakeUpTime = *s.measurementEnd +
                       std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(excess));
    }
    // A wake-up set by an earlier call still holds even when current usage is under the limit.
    return s.wakeUpTime && *s.wakeUpTime > now;
}

VRLBandwidthThrottle::Clock::duration VRLBandwidthThrottle::timeUntilWakeUp() {
    State& s = state();
    std::lock_guard guard(s.lock);
    const auto now = Clock::now();
    if (s.maxBandwidthPerSecond <= 0 || !s.wakeUpTime || *s.wakeUpTime <= now) return Clock::duration::zero();
    return *s.wakeUpTime - now;
}

qint64 VRLBandwidthThrottle::uploadReadLength(qint64 requested) {
    State& s = state();
    std::lock_guard guard(s.lock);
    if (s.maxBandwidthPerSecond <= 0) return requested;
    const auto now = Clock::now();
    recordUsageLocked(s, now);
    // Example: limit 100000 and requested 65536 give 25000; with 90000 already used, only 10000
    // remains, so 10000.
    qint64 length = qMin(requested, s.maxBandwidthPerSecond / 4);
    const qint64 remaining = qMax<qint64>(0, s.maxBandwidthPerSecond - s.usedInLastSecond);
    length = qMin(length, remaining);
    // When nothing remains of this second's allowance, transfers pause until the measurement
    // second ends.
    if (length == 0 || !s.measurementEnd || *s.measurementEnd <= now)
        s.wakeUpTime = s.measurementEnd.value_or(now);
    // At least 1 byte is always returned, so a read makes progress even when the allowance is used
    // up.
    return qBound<qint64>(1, length, qMax<qint64>(1, requested));
}

qint64 VRLBandwidthThrottle::downloadBufferSize(qint64 contentLength) {
    // Buffer is 16 KiB, 64 KiB above 64 KiB of content, and 256 KiB above 256 KiB.
    qint64 size = 16384;
    if (contentLength > 262144)
        size = 262144;
    else if (contentLength > 65536)
        size = 65536;
    const qint64 limit = maxBandwidthPerSecond();
    // Example: limit 100000 gives a quarter of 25000, held to 16384 for small content; limit 2000
    // gives 500, raised to 1024.
    if (limit > 0) size = qBound<qint64>(1024, limit / 4, size); // libcurl takes no buffer under 1 KiB
    return size;
}

// The configured limit is kept; only the measurements are cleared.
void VRLBandwidthThrottle::reset() {
    State& s = state();
    std::lock_guard guard(s.lock);
    s.usedInLastSecond = 0;
    s.measurementEnd.reset();
    s.samples.clear();
    s.average = 0;
    s.wakeUpTime.reset();
}
