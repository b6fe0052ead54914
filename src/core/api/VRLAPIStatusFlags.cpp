// VRLAPIStatusFlags.cpp
//
// Thread: see the header; the status queue never waits for another queue, so synchronous calls
// into it from the main thread or any other cannot deadlock.
#include "api/VRLAPIStatusFlags.h"

VRLAPIStatusFlags::VRLAPIStatusFlags(Actions actions)
    : m_queue(std::make_unique<VRLQueue>(QStringLiteral("apiStatusManagementQueue"))),
      m_actions(std::make_shared<const Actions>(std::move(actions))) {}

VRLAPIStatusFlags::~VRLAPIStatusFlags() {
    // The queue first: it runs what was submitted and stops, and only then are the actions let go,
    // so work it posted to the main queue finds them gone and does nothing.
    m_queue.reset();
    m_actions.reset();
}

bool VRLAPIStatusFlags::isPerformingOperation() const {
    bool busy = false;
    m_queue->sync([&] { busy = m_isPerformingOperation; });
    return busy;
}

void VRLAPIStatusFlags::setIsPerformingOperation(bool busy) {
    m_queue->sync([&] {
        m_isPerformingOperation = busy;
        if (!busy) becameIdle();
    });
}

void VRLAPIStatusFlags::scheduleUpdate(bool scheduled) {
    m_queue->async([this, scheduled] { m_isUpdateScheduled = scheduled; });
}

void VRLAPIStatusFlags::scheduleCommit(bool scheduled) {
    m_queue->async([this, scheduled] { m_isCommitScheduled = scheduled; });
}

bool VRLAPIStatusFlags::isUpdateScheduled() const {
    bool scheduled = false;
    m_queue->sync([&] { scheduled = m_isUpdateScheduled; });
    return scheduled;
}

bool VRLAPIStatusFlags::isCommitScheduled() const {
    bool scheduled = false;
    m_queue->sync([&] { scheduled = m_isCommitScheduled; });
    return scheduled;
}

bool VRLAPIStatusFlags::beginListFetch() {
    bool started = false;
    m_queue->sync([&] {
        if (m_isPerformingOperation) {
            m_isUpdateScheduled = true;
            return;
        }
        m_isPerformingOperation = true;
        m_isUpdateScheduled = false;
        m_isCommitScheduled = true;
        started = true;
    });
    return started;
}

bool VRLAPIStatusFlags::beginCommit(bool canCommit) {
    bool started = false;
    m_queue->sync([&] {
        if (m_isPerformingOperation || !canCommit) {
            m_isCommitScheduled = true;
            return;
        }
        m_isPerformingOperation = true;
        m_isCommitScheduled = false;
        started = true;
    });
    return started;
}

void VRLAPIStatusFlags::becameIdle() {
    std::function<void()> Actions::*next = &Actions::handlePendingPaths;
    if (m_isUpdateScheduled)
        next = &Actions::updateFileList;
    else if (m_isCommitScheduled)
        next = &Actions::commitPendingActions;
    // Started on the main queue, never here: the started operation reads the flags synchronously.
    VRLQueue::main().async([weak = std::weak_ptr<const Actions>(m_actions), next] {
        if (std::shared_ptr<const Actions> actions = weak.lock())
            if (const auto& action = (*actions).*next) action();
    });
}
