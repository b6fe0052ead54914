// VRLBackoff.h
//
// Exponential back-off for work that keeps failing, one schedule per key (a record's path, a
// host, the service): after the n-th failure in a row the key waits base * 2^(n-1) seconds, at
// most the cap, before it is tried again; a success starts it afresh. Each step is logged once,
// with its reason, so an outage leaves one line per step instead of one per attempt.
// Tests shorten the schedule with VOREL_BACKOFF_BASE and VOREL_BACKOFF_CAP (seconds).
// Thread: any; every operation takes the object's lock.
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

#include <chrono>
#include <optional>

class VRLBackoff {
public:
    struct Policy {
        double baseSeconds = 2;
        double capSeconds = 30 * 60;
    };
    // Items (a download, a commit action, an upload): 2 s doubling up to 30 minutes.
    static Policy itemPolicy();
    // The service as a whole (lists and commits): 2 s doubling up to 5 minutes.
    static Policy servicePolicy();

    // `what` names the schedule in the log ("download", "service"...).
    VRLBackoff(QString what, Policy policy);

    // Counts one more failure of `key` and returns how many seconds it now waits.
    double failed(const QString& key, const QString& reason);
    // `key` worked: its next failure waits the base again. True when it had been failing.
    bool succeeded(const QString& key);
    // Drops what is known of `key` without logging (the item is gone).
    void forget(const QString& key);
    // Seconds before `key` may be tried again; 0 when it may be tried now.
    double remainingSeconds(const QString& key) const;
    bool isWaiting(const QString& key) const { return remainingSeconds(key) > 0; }
    // Failures of `key` in a row.
    int failures(const QString& key) const;
    // Seconds until the first waiting key may be tried again; none when no key waits.
    std::optional<double> nextDueSeconds() const;
    // The wait after `failures` failures in a row under `policy`.
    static double delayAfter(int failures, const Policy& policy);

private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        int failures = 0;
        Clock::time_point due;
    };
    void dropExpiredIfFull(Clock::time_point now);

    const QString m_what;
    const Policy m_policy;
    mutable QMutex m_lock;
    QHash<QString, Entry> m_entries;
};
