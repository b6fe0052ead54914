// VRLNetworkQueue.h
//
// A queue of requests: created suspended, starts at most a fixed number at a time after `go`,
// tells its handlers about every start, finish and failure, tells when it has run empty, cancels
// the rest after a failure (unless told not to), and adds up progress.
// Thread: requests may be added, the queue started and cancelled from any thread; every handler
// and progress receiver is called on the main thread.
#pragma once

#include "transport/VRLHTTPRequest.h"

#include <QVariantMap>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VRLNetworkQueue;
using VRLNetworkQueuePtr = std::shared_ptr<VRLNetworkQueue>;

class VRLNetworkQueue : public std::enable_shared_from_this<VRLNetworkQueue> {
public:
    using RequestHandler = std::function<void(const VRLHTTPRequestPtr&)>;
    using QueueHandler = std::function<void(VRLNetworkQueue&)>;

    static VRLNetworkQueuePtr queue();
    VRLNetworkQueue(const VRLNetworkQueue&) = delete;
    VRLNetworkQueue& operator=(const VRLNetworkQueue&) = delete;

    // The delegate's messages: handlers that capture their receiver. None is set at creation.
    void setRequestDidStartSelector(RequestHandler handler);
    void setRequestDidFinishSelector(RequestHandler handler);
    void setRequestDidFailSelector(RequestHandler handler);
    // Called each time the count of open requests returns to 0.
    void setQueueDidFinishSelector(QueueHandler handler);

    void setShouldCancelAllRequestsOnFailure(bool on); // on at creation
    bool shouldCancelAllRequestsOnFailure() const;
    void setMaxConcurrentOperationCount(int count); // 4 at creation
    int maxConcurrentOperationCount() const;
    void setSuspended(bool suspended); // suspended at creation
    bool isSuspended() const;
    // Un-suspends the queue: its requests start, at most the maximum number at a time.
    void go();

    // Adds a request (a null one is refused and logged); it starts when its turn comes.
    void addOperation(const VRLHTTPRequestPtr& request);
    // Zeroes the progress counters and cancels every request; each then fails with code 4.
    void cancelAllOperations();
    // Requests added and not yet finished or failed, in the order they were added.
    std::vector<VRLHTTPRequestPtr> operations() const;
    int operationCount() const;
    int requestsCount() const;

    // Progress: bytes (accurate progress) or one unit per request (the default).
    void setShowAccurateProgress(bool on); // off at creation
    qint64 bytesUploadedSoFar() const;
    qint64 totalBytesToUpload() const;
    qint64 bytesDownloadedSoFar() const;
    qint64 totalBytesToDownload() const;
    void setUploadProgressDelegate(VRLProgressDelegate* delegate);
    void setDownloadProgressDelegate(VRLProgressDelegate* delegate);

    void setUserInfo(const QVariantMap& userInfo);
    QVariantMap userInfo() const;

private:
    friend class VRLHTTPRequest;
    VRLNetworkQueue() = default;

    // From the queue's requests, on the main thread.
    void requestStarted(const VRLHTTPRequestPtr& request);
    void requestFinished(const VRLHTTPRequestPtr& request);
    void requestFailed(const VRLHTTPRequestPtr& request);
    void didReceiveBytes(VRLHTTPRequest& request, qint64 bytes);
    void didSendBytes(VRLHTTPRequest& request, qint64 bytes);
    void incrementDownloadSizeBy(VRLHTTPRequest& request, qint64 bytes);
    void incrementUploadSizeBy(VRLHTTPRequest& request, qint64 bytes);

    // Removes an ended request; the open-request count left. Lock taken inside.
    int requestEnded(const VRLHTTPRequestPtr& request);
    void startWaitingRequests();
    void updateProgress();

    mutable std::recursive_mutex m_lock; // guards everything below
    RequestHandler m_didStart, m_didFinish, m_didFail;
    QueueHandler m_didFinishQueue;
    bool m_cancelAllOnFailure = true;
    int m_maxConcurrent = 4;
    bool m_suspended = true;
    std::deque<VRLHTTPRequestPtr> m_waiting;
    std::vector<VRLHTTPRequestPtr> m_running;
    int m_requestsCount = 0;
    bool m_showAccurateProgress = false;
    qint64 m_bytesUploadedSoFar = 0, m_totalBytesToUpload = 0;
    qint64 m_bytesDownloadedSoFar = 0, m_totalBytesToDownload = 0;
    VRLProgressDelegate* m_uploadProgressDelegate = nullptr;
    VRLProgressDelegate* m_downloadProgressDelegate = nullptr;
    QVariantMap m_userInfo;
};
