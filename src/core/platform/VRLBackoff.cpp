// VRLBackoff.cpp
//
// Thread: any (see the header).
#include "platform/VRLBackoff.h"

#include "platform/VRLLog.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

// Keys of items that failed and then went away are dropped once this many are known.
constexpr qsizetype kMaxKeys = 10000;

// Reads a number of seconds from the environment; an unset, unparsable, non-positive or over-a-day
// value gives the fallback instead.
double environmentSeconds(const char* name, double fallback) {
    bool ok = false;
    const double value = qEnvironmentVariable(name).toDouble(&ok);
    return ok && value > 0 && value <= 24 * 3600 ? value : fallback;
}

VRLBackoff::Policy withOverrides(VRLBackoff::Policy policy) {
    policy.baseSeconds = environmentSeconds("VOREL_BACKOFF_BASE", policy.baseSeconds);
    policy.capSeconds = environmentSeconds("VOREL_BACKOFF_CAP", policy.capSeconds);
    // A cap below the base is raised to it: base 10 with cap 5 waits 10 s after every failure.
    policy.capSeconds = std::max(policy.capSeconds, policy.baseSeconds);
    return policy;
}

} // namespace

VRLBackoff::Policy VRLBackoff::itemPolicy() {
    return withOverrides({2, 30 * 60});
}

VRLBackoff::Policy VRLBackoff::servicePolicy() {
    return withOverrides({2, 5 * 60});
}

VRLBackoff::VRLBackoff(QString what, Policy policy) : m_what(std::move(what)), m_policy(policy) {}

// Under itemPolicy (2 s, cap 1800 s): failure 1 waits 2 s, failure 5 waits 2·16 = 32 s, failure 11
// would wait 2048 s and is cut to 1800 s.
double VRLBackoff::delayAfter(int failures, const Policy& policy) {
    if (failures <= 0) return 0;
    // 2^60 is far past any cap: no overflow however long the failures go on.
    const double delay = policy.baseSeconds * std::ldexp(1.0, std::min(failures - 1, 60));
    return std::min(delay, policy.capSeconds);
}

double VRLBackoff::failed(const QString& key, const QString& reason) {
    QMutexLocker locker(&m_lock);
    const Clock::time_point now = Clock::now();
    // Only a new key can grow the table, so the bound is enforced just before inserting one.
    if (!m_entries.contains(key)) dropExpiredIfFull(now);
    Entry& entry = m_entries[key];
    // The count stops at 2^20 so it never overflows; the exponent is clamped separately in
    // delayAfter.
    entry.failures = std::min(entry.failures + 1, 1 << 20);
    const double delay = delayAfter(entry.failures, m_policy);
    // The fractional delay becomes steady-clock ticks, so wall-clock changes do not move the due
    // time.
    entry.due = now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    VRLLog("Retrying %s '%s' in %.0f s (failure %d in a row): %s", m_what, key, delay, entry.failures,
           reason);
    return delay;
}

bool VRLBackoff::succeeded(const QString& key) {
    QMutexLocker locker(&m_lock);
    const auto found = m_entries.constFind(key);
    // A key that was not failing logs nothing and reports false.
    if (found == m_entries.constEnd()) return false;
    VRLLog("%s '%s' works again after %d failures", m_what, key, found->failures);
    m_entries.erase(found);
    return true;
}

void VRLBackoff::forget(const QString& key) {
    QMutexLocker locker(&m_lock);
    m_entries.remove(key);
}

double VRLBackoff::remainingSeconds(const QString& key) const {
    QMutexLocker locker(&m_lock);
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd()) return 0;
    // Negative once the due time has passed; clamped to 0 so callers read it as may try now.
    const double left = std::chrono::duration<double>(found->due - Clock::now()).count();
    return std::max(left, 0.0);
}

int VRLBackoff::failures(const QString& key) const {
    QMutexLocker locker(&m_lock);
    // An unknown key yields a default Entry, so 0 failures.
    return m_entries.value(key).failures;
}

std::optional<double> VRLBackoff::nextDueSeconds() const {
    QMutexLocker locker(&m_lock);
    const Clock::time_point now = Clock::now();
    std::optional<double> first;
    for (const Entry& entry : m_entries) {
        // Keys already due may run now, so they are not counted as waiting.
        if (entry.due <= now) continue;
        const double left = std::chrono::duration<double>(entry.due - now).count();
        if (!first || left < *first) first = left;
    }
    return first;
}

void VRLBackoff::dropExpiredIfFull(Clock::time_point now) {
    // Below the bound nothing is dropped; at it, every entry already due is erased first.
    if (m_entries.size() < kMaxKeys) return;
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->due <= now ? m_entries.erase(it) : std::next(it);
    // Every key still waits: the one due first goes, so the table never grows past its bound.
    if (m_entries.size() >= kMaxKeys) {
        auto first = std::min_element(m_entries.begin(), m_entries.end(),
                                      [](const Entry& a, const Entry& b) { return a.due < b.due; });
        m_entries.erase(first);
    }
}
