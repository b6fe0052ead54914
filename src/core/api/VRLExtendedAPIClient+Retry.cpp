// VRLExtendedAPIClient+Retry.cpp
//
// Retries after failures: lists and commits the service did not answer (or refused whole), and
// each action or upload it keeps refusing, wait their back-off, and one wake-up, never more,
// brings the work back when the first of them ends. However long an outage lasts, it costs one
// list (and the commit after it) per step of the service's back-off.
// Thread: any; the wake-up is kept and run on the main thread.
#include "api/VRLExtendedAPIClient.h"

#include "platform/VRLLog.h"
#include "platform/VRLQueue.h"

#include <chrono>

namespace {

const QString kListsKey = QStringLiteral("lists");
const QString kCommitsKey = QStringLiteral("commits");

double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A wake-up a little after the end of the back-off finds it over.
constexpr double kWakeUpSlackSeconds = 0.05;

} // namespace

void VRLExtendedAPIClient::serviceDidFail(ServiceWork work, const QString& reason) {
    m_serviceBackoff.failed(work == ServiceWork::List ? kListsKey : kCommitsKey, reason);
    scheduleRetry();
}

void VRLExtendedAPIClient::serviceDidAnswer(ServiceWork work) {
    m_serviceBackoff.succeeded(work == ServiceWork::List ? kListsKey : kCommitsKey);
}

bool VRLExtendedAPIClient::serviceIsWaiting(ServiceWork work) {
    const bool waiting = m_serviceBackoff.isWaiting(kListsKey) ||
                         (work == ServiceWork::Commit && m_serviceBackoff.isWaiting(kCommitsKey));
    if (waiting) scheduleRetry();
    return waiting;
}

void VRLExtendedAPIClient::scheduleRetry() {
    // Lists and commits may be asked for from any thread; the wake-up is kept on the main one.
    if (!VRLQueue::main().isCurrent()) {
        VRLQueue::main().async([weak = std::weak_ptr<VRLExtendedAPIClient*>(m_self)] {
            if (auto self = weak.lock()) (*self)->scheduleRetry();
        });
        return;
    }
    // The first back-off still running; one that has ended is tried by whoever asks next.
    std::optional<double> wait = m_serviceBackoff.nextDueSeconds();
    if (const std::optional<double> item = m_itemBackoff.nextDueSeconds(); item && (!wait || *item < *wait))
        wait = item;
    if (!wait) return;
    const double now = monotonicSeconds();
    const double due = now + *wait;
    // A wake-up already comes no later than this one would.
    if (m_retryDueSeconds && *m_retryDueSeconds > now && *m_retryDueSeconds <= due + kWakeUpSlackSeconds)
        return;
    m_retryDueSeconds = due;
    const quint64 generation = ++m_retryGeneration;
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    VRLQueue::main().after(*wait + kWakeUpSlackSeconds, [weak, generation] {
        auto self = weak.lock();
        if (!self || (*self)->m_retryGeneration != generation) return; // replaced by an earlier one
        (*self)->m_retryDueSeconds.reset();
        (*self)->retryNow();
    });
}

void VRLExtendedAPIClient::retryNow() {
    // After a failed list the list comes first (the commit follows it); otherwise a commit.
    if (m_serviceBackoff.failures(kListsKey) > 0)
        updateFileList();
    else
        commitPendingActions();
}

void VRLExtendedAPIClient::markUploaded(const QString& path) {
    QMutexLocker locker(&m_uploadedLock);
    m_uploadedSinceAccepted.insert(path);
}

bool VRLExtendedAPIClient::takeUploaded(const QString& path) {
    QMutexLocker locker(&m_uploadedLock);
    return m_uploadedSinceAccepted.remove(path);
}
