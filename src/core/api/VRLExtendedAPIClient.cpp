// VRLExtendedAPIClient.cpp
//
// Construction, the three request queues and their callbacks, the busy and deferred-work flags.
// Thread: main thread, but for the operations the header marks as any-thread.
#include "api/VRLExtendedAPIClient.h"

#include "notifications/VRLUserNotifications.h"
#include "platform/VRLLog.h"

namespace {
// One request at a time on the main queue, so list fetches, commits, the update check and the
// website login wait behind each other.
constexpr int kMainOperationsAtOnce = 1;
// Downloads and uploads each run up to four requests at once, in separate queues.
constexpr int kTransfersAtOnce = 4;
} // namespace

// m_self is built in the initialiser list, before the body, because configureQueue and the flag
// actions take weak copies of it; an empty m_self would leave every callback doing nothing.
VRLExtendedAPIClient::VRLExtendedAPIClient(VRLAuthorizer& authorizer, VRLProgressDelegate* progressDelegate,
                                           Collaborators collaborators)
    : m_authorizer(authorizer), m_progressDelegate(progressDelegate),
      m_collaborators(std::move(collaborators)), m_self(std::make_shared<VRLExtendedAPIClient*>(this)) {
    VRLNetworkQueuePtr main = VRLNetworkQueue::queue();
    main->setMaxConcurrentOperationCount(kMainOperationsAtOnce);
    setMainOperationsQueue(main);

    VRLNetworkQueuePtr downloads = VRLNetworkQueue::queue();
    downloads->setMaxConcurrentOperationCount(kTransfersAtOnce);
    downloads->setDownloadProgressDelegate(progressDelegate);
    setDownloadQueue(downloads);

    VRLNetworkQueuePtr uploads = VRLNetworkQueue::queue();
    uploads->setMaxConcurrentOperationCount(kTransfersAtOnce);
    uploads->setUploadProgressDelegate(progressDelegate);
    setUploadQueue(uploads);

    // Wraps a member function in a callable that locks the weak self first, so deferred work that
    // reaches the main queue after the client is dropped does nothing.
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    auto forward = [weak](void (VRLExtendedAPIClient::*operation)()) {
        return [weak, operation] {
            if (auto self = weak.lock()) ((*self)->*operation)();
        };
    };
    // The actions are given in the order the flags try them on becoming idle: deferred fetch,
    // deferred commit, then the watcher's pending folders, which is skipped when no watcher was
    // set.
    m_flags = std::make_unique<VRLAPIStatusFlags>(VRLAPIStatusFlags::Actions{
        forward(&VRLExtendedAPIClient::updateFileList),
        forward(&VRLExtendedAPIClient::commitPendingActions),
        [weak] {
            if (auto self = weak.lock())
                if ((*self)->m_collaborators.handlePendingPaths)
                    (*self)->m_collaborators.handlePendingPaths();
        },
    });
    // Called only once m_flags exists; it goes through m_flags, so it would crash earlier.
    setIsPerformingOperation(false);
}

// m_self is reset first, so callbacks fired by the cancellations below find no client and return;
// the flags go last, after no queue can reach them.
VRLExtendedAPIClient::~VRLExtendedAPIClient() {
    m_self.reset();
    VRLUserNotifications::sharedInstance().setRunningOperationsSource({});
    // Cancels every queued and running request in the three queues, transfers included.
    for (const VRLNetworkQueuePtr& queue : {m_mainOperationsQueue, m_downloadQueue, m_uploadQueue})
        queue->cancelAllOperations();
    m_flags.reset();
}

void VRLExtendedAPIClient::configureQueue(const VRLNetworkQueuePtr& queue,
                                          void (VRLExtendedAPIClient::*didStart)(const VRLHTTPRequestPtr&),
                                          void (VRLExtendedAPIClient::*didFinish)(const VRLHTTPRequestPtr&),
                                          void (VRLExtendedAPIClient::*didFail)(const VRLHTTPRequestPtr&),
                                          void (VRLExtendedAPIClient::*queueDidFinish)(VRLNetworkQueue&)) {
    std::weak_ptr<VRLExtendedAPIClient*> weak = m_self;
    // Same weak forwarding as in the constructor, for the per-request callbacks.
    auto forward = [weak](void (VRLExtendedAPIClient::*callback)(const VRLHTTPRequestPtr&)) {
        return [weak, callback](const VRLHTTPRequestPtr& request) {
            if (auto self = weak.lock()) ((*self)->*callback)(request);
        };
    };
    // One failed list fetch, download or upload must not cancel the others.
    queue->setShouldCancelAllRequestsOnFailure(false);
    // The callbacks are set before go(), so no request starts without its start and finish
    // callbacks.
    queue->setRequestDidStartSelector(forward(didStart));
    queue->setRequestDidFinishSelector(forward(didFinish));
    queue->setRequestDidFailSelector(forward(didFail));
    // Only the download and upload queues pass a drain handler; the main queue passes nullptr and
    // gets none.
    if (queueDidFinish)
        queue->setQueueDidFinishSelector([weak, queueDidFinish](VRLNetworkQueue& finished) {
            if (auto self = weak.lock()) ((*self)->*queueDidFinish)(finished);
        });
    queue->go();
}

void VRLExtendedAPIClient::setMainOperationsQueue(VRLNetworkQueuePtr queue) {
    m_mainOperationsQueue = std::move(queue);
    configureQueue(m_mainOperationsQueue, &VRLExtendedAPIClient::operationDidStart,
                   &VRLExtendedAPIClient::operationDidFinish, &VRLExtendedAPIClient::operationDidFail,
                   nullptr);
    // Each setter reinstalls the source so it captures the current queues. During construction the
    // first two calls see queues not yet set, hence the null check when counting.
    installRunningOperationsSource();
}

void VRLExtendedAPIClient::setDownloadQueue(VRLNetworkQueuePtr queue) {
    m_downloadQueue = std::move(queue);
    configureQueue(m_downloadQueue, &VRLExtendedAPIClient::downloadDidStart,
                   &VRLExtendedAPIClient::downloadDidFinish, &VRLExtendedAPIClient::downloadDidFail,
                   &VRLExtendedAPIClient::downloadQueueDidFinish);
    installRunningOperationsSource();
}

void VRLExtendedAPIClient::setUploadQueue(VRLNetworkQueuePtr queue) {
    m_uploadQueue = std::move(queue);
    configureQueue(m_uploadQueue, &VRLExtendedAPIClient::uploadDidStart,
                   &VRLExtendedAPIClient::uploadDidFinish, &VRLExtendedAPIClient::uploadDidFail,
                   &VRLExtendedAPIClient::uploadQueueDidFinish);
    installRunningOperationsSource();
}

void VRLExtendedAPIClient::installRunningOperationsSource() {
    // The status animation asks from its own queue, possibly while this client is being dropped:
    // it holds the queues themselves, never the client.
    VRLUserNotifications::sharedInstance().setRunningOperationsSource(
        [main = m_mainOperationsQueue, downloads = m_downloadQueue, uploads = m_uploadQueue] {
            // Sums the requests of all three queues; for example 0 + 2 + 0 = 2 gives true.
            int count = 0;
            for (const VRLNetworkQueuePtr& queue : {main, downloads, uploads})
                if (queue) count += queue->requestsCount();
            return count > 0;
        });
}

// Dereferences all three queues without a check, so it relies on the constructor having set them.
bool VRLExtendedAPIClient::hasRunningOperations() const {
    return m_mainOperationsQueue->requestsCount() + m_downloadQueue->requestsCount() +
               m_uploadQueue->requestsCount() >
           0;
}

// The main queue is left alone, so a list fetch or commit in flight goes on.
void VRLExtendedAPIClient::cancelAllTransfers() {
    m_downloadQueue->cancelAllOperations();
    m_uploadQueue->cancelAllOperations();
}

// --- Queue callbacks ----------------------------------------------------------------------------

void VRLExtendedAPIClient::operationDidStart(const VRLHTTPRequestPtr&) {
    // Each start pushes one updating status, and each finish or failure pops exactly one, so
    // nested requests keep the status until the last one ends.
    VRLUserNotifications::sharedInstance().pushAppUpdatingStatus();
}

void VRLExtendedAPIClient::operationDidFinish(const VRLHTTPRequestPtr&) {
    auto& notifications = VRLUserNotifications::sharedInstance();
    notifications.popAppUpdatingStatus();
    // Only main operations set the app status to idle or error; the transfer callbacks below only
    // pop.
    notifications.updateAppStatus(VRLAppStatusIdle);
}

void VRLExtendedAPIClient::operationDidFail(const VRLHTTPRequestPtr&) {
    auto& notifications = VRLUserNotifications::sharedInstance();
    notifications.popAppUpdatingStatus();
    notifications.updateAppStatus(VRLAppStatusError);
}

void VRLExtendedAPIClient::downloadDidStart(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().pushAppUpdatingStatus();
}

void VRLExtendedAPIClient::downloadDidFinish(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().popAppUpdatingStatus();
}

void VRLExtendedAPIClient::downloadDidFail(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().popAppUpdatingStatus();
}

void VRLExtendedAPIClient::uploadDidStart(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().pushAppUpdatingStatus();
}

void VRLExtendedAPIClient::uploadDidFinish(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().popAppUpdatingStatus();
}

void VRLExtendedAPIClient::uploadDidFail(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().popAppUpdatingStatus();
}

// What a drained transfer queue sets off belongs to the transfers, written with them.
void VRLExtendedAPIClient::downloadQueueDidFinish(VRLNetworkQueue&) { downloadQueueDidDrain(); }
// The queue argument is not used; draining hands on to the upload code, which commits pending
// actions.
void VRLExtendedAPIClient::uploadQueueDidFinish(VRLNetworkQueue&) { uploadQueueDidDrain(); }
