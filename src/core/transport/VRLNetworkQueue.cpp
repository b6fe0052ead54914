// VRLNetworkQueue.cpp
//
// The request queue. Thread: any for adding, starting and cancelling (one lock); the request
// callbacks arrive on the main thread, where the handlers are called without the lock held.
#include "transport/VRLNetworkQueue.h"

#include "platform/VRLLog.h"

#include <algorithm>

// Holds m_lock to the end of the enclosing block. The lock is recursive, so a locked method may
// call another locked one on the same thread.
#define VRL_LOCKED std::lock_guard guard(m_lock)

VRLNetworkQueuePtr VRLNetworkQueue::queue() {
    // The constructor is private, so make_shared cannot reach it. Each queue made here lives in a
    // shared_ptr, which shared_from_this and weak_from_this below require.
    return VRLNetworkQueuePtr(new VRLNetworkQueue);
}

void VRLNetworkQueue::setRequestDidStartSelector(RequestHandler handler) {
    VRL_LOCKED;
    m_didStart = std::move(handler);
}
void VRLNetworkQueue::setRequestDidFinishSelector(RequestHandler handler) {
    VRL_LOCKED;
    m_didFinish = std::move(handler);
}
void VRLNetworkQueue::setRequestDidFailSelector(RequestHandler handler) {
    VRL_LOCKED;
    m_didFail = std::move(handler);
}
void VRLNetworkQueue::setQueueDidFinishSelector(QueueHandler handler) {
    VRL_LOCKED;
    m_didFinishQueue = std::move(handler);
}
void VRLNetworkQueue::setShouldCancelAllRequestsOnFailure(bool on) {
    VRL_LOCKED;
    m_cancelAllOnFailure = on;
}
bool VRLNetworkQueue::shouldCancelAllRequestsOnFailure() const {
    VRL_LOCKED;
    return m_cancelAllOnFailure;
}
void VRLNetworkQueue::setMaxConcurrentOperationCount(int count) {
    {
        VRL_LOCKED;
        // A count below 1 becomes 1, so an unsuspended queue can always start a request.
        m_maxConcurrent = qMax(1, count);
    }
    // Runs after the lock is released: raising the limit, or un-suspending, starts waiting
    // requests at once.
    startWaitingRequests();
}
int VRLNetworkQueue::maxConcurrentOperationCount() const {
    VRL_LOCKED;
    return m_maxConcurrent;
}
void VRLNetworkQueue::setSuspended(bool suspended) {
    {
        VRL_LOCKED;
        m_suspended = suspended;
    }
    startWaitingRequests();
}
bool VRLNetworkQueue::isSuspended() const {
    VRL_LOCKED;
    return m_suspended;
}
void VRLNetworkQueue::go() {
    setSuspended(false);
}

void VRLNetworkQueue::addOperation(const VRLHTTPRequestPtr& request) {
    if (!request) {
        VRLLog("Attempted to add an object that was not an VRLHTTPRequest to an VRLNetworkQueue");
        return;
    }
    {
        VRL_LOCKED;
        ++m_requestsCount;
        // Without accurate progress, each request counts as one unit each way, so each total grows
        // by 1 per request added.
        if (!m_showAccurateProgress) {
            m_totalBytesToDownload += 1;
            m_totalBytesToUpload += 1;
        }
        request->setShowAccurateProgress(m_showAccurateProgress);
        {
            // The request's own lock guards its queue pointer and is taken inside the queue's
            // lock, so the order is queue first, then request. The queue is held weakly, so
            // requests do not keep it alive.
            std::lock_guard requestGuard(request->m_lock);
            request->m_queue = weak_from_this();
        }
        m_waiting.push_back(request);
    }
    startWaitingRequests();
}

void VRLNetworkQueue::startWaitingRequests() {
    std::vector<VRLHTTPRequestPtr> starting;
    {
        VRL_LOCKED;
        // Moves requests in the order they were added until the running limit is reached; while
        // suspended, nothing moves.
        while (!m_suspended && int(m_running.size()) < m_maxConcurrent && !m_waiting.empty()) {
            starting.push_back(m_waiting.front());
            m_running.push_back(m_waiting.front());
            m_waiting.pop_front();
        }
    }
    // Requests are started after the lock is released, so nothing their start does runs under the
    // queue's lock.
    for (const auto& request : starting)
        request->startAsynchronous();
}

void VRLNetworkQueue::cancelAllOperations() {
    std::vector<VRLHTTPRequestPtr> all;
    {
        VRL_LOCKED;
        // Only the counters are reset here. The requests stay in their lists until each one's end
        // reaches requestEnded.
        m_bytesUploadedSoFar = m_totalBytesToUpload = 0;
        m_bytesDownloadedSoFar = m_totalBytesToDownload = 0;
        // The lists are copied, so cancel() is called without the lock while the lists may change.
        all.assign(m_running.begin(), m_running.end());
        all.insert(all.end(), m_waiting.begin(), m_waiting.end());
    }
    for (const auto& request : all)
        request->cancel();
}

std::vector<VRLHTTPRequestPtr> VRLNetworkQueue::operations() const {
    VRL_LOCKED;
    std::vector<VRLHTTPRequestPtr> all(m_running.begin(), m_running.end());
    all.insert(all.end(), m_waiting.begin(), m_waiting.end());
    return all;
}
int VRLNetworkQueue::operationCount() const {
    VRL_LOCKED;
    return int(m_running.size() + m_waiting.size());
}
int VRLNetworkQueue::requestsCount() const {
    VRL_LOCKED;
    return m_requestsCount;
}

void VRLNetworkQueue::setShowAccurateProgress(bool on) {
    VRL_LOCKED;
    m_showAccurateProgress = on;
}
qint64 VRLNetworkQueue::bytesUploadedSoFar() const {
    VRL_LOCKED;
    return m_bytesUploadedSoFar;
}
qint64 VRLNetworkQueue::totalBytesToUpload() const {
    VRL_LOCKED;
    return m_totalBytesToUpload;
}
qint64 VRLNetworkQueue::bytesDownloadedSoFar() const {
    VRL_LOCKED;
    return m_bytesDownloadedSoFar;
}
qint64 VRLNetworkQueue::totalBytesToDownload() const {
    VRL_LOCKED;
    return m_totalBytesToDownload;
}
void VRLNetworkQueue::setUploadProgressDelegate(VRLProgressDelegate* delegate) {
    {
        VRL_LOCKED;
        m_uploadProgressDelegate = delegate;
    }
    if (delegate) {
        delegate->setMaxValue(1.0);
        delegate->setDoubleValue(0.0);
    }
}
void VRLNetworkQueue::setDownloadProgressDelegate(VRLProgressDelegate* delegate) {
    {
        VRL_LOCKED;
        m_downloadProgressDelegate = delegate;
    }
    if (delegate) {
        delegate->setMaxValue(1.0);
        delegate->setDoubleValue(0.0);
    }
}
void VRLNetworkQueue::setUserInfo(const QVariantMap& userInfo) {
    VRL_LOCKED;
    m_userInfo = userInfo;
}
QVariantMap VRLNetworkQueue::userInfo() const {
    VRL_LOCKED;
    return m_userInfo;
}

// ---- From the requests (main thread)

void VRLNetworkQueue::requestStarted(const VRLHTTPRequestPtr& request) {
    RequestHandler handler;
    {
        VRL_LOCKED;
        handler = m_didStart;
    }
    if (handler) handler(request);
}

int VRLNetworkQueue::requestEnded(const VRLHTTPRequestPtr& request) {
    VRL_LOCKED;
    // A request is found in at most one of the two lists. One in neither (already ended or never
    // added) returns -1, so its end is never reported twice.
    const auto running = std::find(m_running.begin(), m_running.end(), request);
    const auto waiting = std::find(m_waiting.begin(), m_waiting.end(), request);
    if (running == m_running.end() && waiting == m_waiting.end()) return -1; // not (or no longer) ours
    if (running != m_running.end())
        m_running.erase(running);
    else
        m_waiting.erase(waiting);
    // Example: with 3 open requests, one ending returns 2. The empty-queue handler runs only when
    // this reaches 0.
    return --m_requestsCount;
}

void VRLNetworkQueue::requestFinished(const VRLHTTPRequestPtr& request) {
    // Keeps the queue alive until this method returns, even if a handler drops the last outside
    // reference.
    auto self = shared_from_this(); // a handler may drop the owner's reference
    const int left = requestEnded(request);
    if (left < 0) return;
    RequestHandler handler;
    QueueHandler queueHandler;
    {
        VRL_LOCKED;
        handler = m_didFinish;
        queueHandler = m_didFinishQueue;
    }
    if (handler) handler(request);
    // Order: the finish handler, then the empty-queue handler, then waiting requests start to fill
    // the freed slot.
    if (left == 0 && queueHandler) queueHandler(*this);
    startWaitingRequests();
}

void VRLNetworkQueue::requestFailed(const VRLHTTPRequestPtr& request) {
    auto self = shared_from_this();
    const int left = requestEnded(request);
    if (left < 0) return;
    RequestHandler handler;
    QueueHandler queueHandler;
    bool cancelOthers;
    {
        VRL_LOCKED;
        handler = m_didFail;
        queueHandler = m_didFinishQueue;
        // Read after requestEnded, so the failed request no longer counts: when the last open
        // request fails, nothing is cancelled.
        cancelOthers = m_cancelAllOnFailure && m_requestsCount > 0;
    }
    if (handler) handler(request);
    if (left == 0 && queueHandler) queueHandler(*this);
    // Cancelling comes after the handlers, so the failure handler still sees the other requests
    // open.
    if (cancelOthers) cancelAllOperations();
    startWaitingRequests();
}

// Only the running sum changes here; the total grows through incrementDownloadSizeBy.
void VRLNetworkQueue::didReceiveBytes(VRLHTTPRequest&, qint64 bytes) {
    {
        VRL_LOCKED;
        m_bytesDownloadedSoFar += bytes;
    }
    updateProgress();
}
void VRLNetworkQueue::didSendBytes(VRLHTTPRequest&, qint64 bytes) {
    {
        VRL_LOCKED;
        m_bytesUploadedSoFar += bytes;
    }
    updateProgress();
}
void VRLNetworkQueue::incrementDownloadSizeBy(VRLHTTPRequest&, qint64 bytes) {
    VRL_LOCKED;
    m_totalBytesToDownload += bytes;
}
void VRLNetworkQueue::incrementUploadSizeBy(VRLHTTPRequest&, qint64 bytes) {
    VRL_LOCKED;
    m_totalBytesToUpload += bytes;
}

void VRLNetworkQueue::updateProgress() {
    VRLProgressDelegate *upload, *download;
    double up = 0, down = 0;
    {
        VRL_LOCKED;
        upload = m_uploadProgressDelegate;
        download = m_downloadProgressDelegate;
        // Progress is a fraction from 0 to 1, matching the delegates' maximum of 1.0. A zero total
        // leaves 0 instead of dividing; for example, 300 of 1200 bytes gives 0.25.
        if (m_totalBytesToUpload > 0) up = double(m_bytesUploadedSoFar) / double(m_totalBytesToUpload);
        if (m_totalBytesToDownload > 0)
            down = double(m_bytesDownloadedSoFar) / double(m_totalBytesToDownload);
    }
    // The delegates are called after the lock is released, with values read together under it.
    if (upload) upload->setDoubleValue(up);
    if (download) download->setDoubleValue(down);
}
