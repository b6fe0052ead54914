// VRLAPIStatusFlags.h
//
// The API client's busy flag and its two deferred-work flags. They keep list fetches and commits
// from overlapping and restart deferred work when the client becomes idle: first a deferred list
// fetch, else a deferred commit, else the watcher's pending folders, each started on the main queue.
// Thread: any thread may call; every read and write of the flags runs on the serial status queue
// ("apiStatusManagementQueue"), the follow-up work on the main queue. Destroy on the main thread.
#pragma once

#include "platform/VRLQueue.h"

#include <functional>
#include <memory>

class VRLAPIStatusFlags {
public:
    // What becoming idle starts, on the main queue. Work already posted when the flags are
    // destroyed is dropped.
    struct Actions {
        std::function<void()> updateFileList;
        std::function<void()> commitPendingActions;
        std::function<void()> handlePendingPaths;
    };

    explicit VRLAPIStatusFlags(Actions actions);
    ~VRLAPIStatusFlags();
    VRLAPIStatusFlags(const VRLAPIStatusFlags&) = delete;
    VRLAPIStatusFlags& operator=(const VRLAPIStatusFlags&) = delete;

    // Synchronous on the status queue. Setting false starts, in the same step, the deferred fetch,
    // else the deferred commit, else the pending folders; the deferred flags are not cleared here:
    // the started operation clears its own.
    bool isPerformingOperation() const;
    void setIsPerformingOperation(bool busy);

    // Asynchronous: take effect in call order.
    void scheduleUpdate(bool scheduled);
    void scheduleCommit(bool scheduled);
    // Synchronous reads, for the commit's own checks and for tests.
    bool isUpdateScheduled() const;
    bool isCommitScheduled() const;

    // The test-and-set of a list fetch, one step for all callers: when idle the client becomes
    // busy, the deferred fetch is cleared and a commit is deferred (every fetch is followed by a
    // commit attempt), and the result is true; when busy the fetch is deferred and the result false.
    bool beginListFetch();
    // The same for a commit: when idle and `canCommit`, busy and the deferred commit cleared (true);
    // otherwise the commit is deferred (false).
    bool beginCommit(bool canCommit = true);

private:
    void becameIdle(); // status queue

    std::unique_ptr<VRLQueue> m_queue;
    // Shared with work posted to the main queue, which holds it weakly: gone, nothing runs.
    std::shared_ptr<const Actions> m_actions;
    // Status queue only.
    bool m_isPerformingOperation = false;
    bool m_isUpdateScheduled = false;
    bool m_isCommitScheduled = false;
};
