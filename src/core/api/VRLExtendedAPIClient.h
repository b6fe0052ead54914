// VRLExtendedAPIClient.h
//
// The agent's single client of the storage service: its three request queues (main operations,
// downloads, uploads), the busy flag and deferred-work flags that keep list fetches and commits
// from overlapping, the list fetch that hands the account's changes to the data model, the update
// check and the website login. The agent creates one each time it is set up and drops it at
// log-out. Commits and file transfers are added to this class by their own source files.
// Thread: `updateFileList`, the flag operations and `hasRunningOperations` may be called from any
// thread; every handler and queue callback runs on the main thread; create and destroy it there.
#pragma once

#include "api/VRLAPIStatusFlags.h"
#include "api/VRLServiceProtocol.h"
#include "auth/VRLAuthorizer.h"
#include "platform/VRLError.h"
#include "transport/VRLNetworkQueue.h"
#include "json/VRLJSONValue.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class VRLExtendedAPIClient {
public:
    using FailureHandler = std::function<void(const VRLError&)>;
    // Status value, the new list hash (null for "nochange") and the entries in entry order.
    using ListHandler = std::function<void(VRLAPIStatus, const QString&, const QList<VRLJSONValue>&)>;
    using UpdateHandler = std::function<void(const QString& newVersion, const QUrl& downloadPage)>;
    using URLHandler = std::function<void(const QUrl&)>;

    // Where the client hands work on, set by the agent's spine. Each may be left empty: then the
    // step is skipped, except that a list is never marked as applied (its hash never stored)
    // without `updateFilesFromList`.
    struct Collaborators {
        // The data model applies the ordered entries, then calls `completion` on the main queue.
        std::function<void(const QList<VRLJSONValue>& entries, std::function<void()> completion)>
            updateFilesFromList;
        // The data model starts the next batch of downloads.
        std::function<void()> handlePendingDownloads;
        // The watcher examines its pending folders (the client has become idle with nothing deferred).
        std::function<void()> handlePendingPaths;
    };

    // Creates and starts the three queues (main, download, upload), then the status queue, and
    // becomes idle. `progressDelegate` (may be null) follows downloads and uploads.
    explicit VRLExtendedAPIClient(VRLAuthorizer& authorizer, VRLProgressDelegate* progressDelegate = nullptr,
                                  Collaborators collaborators = {});
    // Cancels every request of the three queues.
    ~VRLExtendedAPIClient();
    VRLExtendedAPIClient(const VRLExtendedAPIClient&) = delete;
    VRLExtendedAPIClient& operator=(const VRLExtendedAPIClient&) = delete;

    VRLAuthorizer& authorizer() const { return m_authorizer; }
    const VRLNetworkQueuePtr& mainOperationsQueue() const { return m_mainOperationsQueue; }
    const VRLNetworkQueuePtr& downloadQueue() const { return m_downloadQueue; }
    const VRLNetworkQueuePtr& uploadQueue() const { return m_uploadQueue; }
    void setMainOperationsQueue(VRLNetworkQueuePtr queue);
    void setDownloadQueue(VRLNetworkQueuePtr queue);
    void setUploadQueue(VRLNetworkQueuePtr queue);

    // Main thread, before work starts.
    void setCollaborators(Collaborators collaborators) { m_collaborators = std::move(collaborators); }

    // --- Busy and deferred work (any thread) ---
    bool isPerformingOperation() const { return m_flags->isPerformingOperation(); }
    // Setting false starts the deferred fetch, else the deferred commit, else the watcher's
    // pending folders, on the main queue.
    void setIsPerformingOperation(bool busy) { m_flags->setIsPerformingOperation(busy); }
    void scheduleUpdate(bool scheduled) { m_flags->scheduleUpdate(scheduled); }
    void scheduleCommit(bool scheduled) { m_flags->scheduleCommit(scheduled); }
    bool isUpdateScheduled() const { return m_flags->isUpdateScheduled(); }
    bool isCommitScheduled() const { return m_flags->isCommitScheduled(); }
    // The three queues together hold at least one request.
    bool hasRunningOperations() const;
    // Cancels the downloads and uploads; a list or commit request in flight goes on.
    void cancelAllTransfers();

    // --- List fetch ---
    // Fetches the changes since the stored list hash and hands them to the data model; while
    // busy, remembers (once) to fetch when idle. Any thread.
    void updateFileList();
    // The list URL: without a hash it carries no query at all.
    static QUrl extendedListURL(const QString& hash);
    void getExtendedListWithHash(const QString& hash, ListHandler handler, FailureHandler failureHandler);
    void parseList(const VRLJSONValue& answer, const ListHandler& handler,
                   const FailureHandler& failureHandler);
    static VRLAPIStatus statusFromDictionary(const VRLJSONValue& answer) {
        return VRLServiceProtocol::statusFromDictionary(answer);
    }
    // The entry order: live entries first, by "fullPath" ascending ignoring case (a folder before
    // its contents), then deleted entries by "fullPath" descending (contents before their folder).
    static bool entryPrecedes(const VRLJSONValue& a, const VRLJSONValue& b);

    // --- Commit (written with the commit actions) ---
    // Sends the pending actions; until the commit is written it only clears the deferred commit.
    void commitPendingActions();

    // --- Update check and website login ---
    // Unsigned; `handler` only for "updateneeded" with a usable link; "nochange" calls neither.
    void checkAppUpdate(const QString& appVersion, UpdateHandler handler, FailureHandler failureHandler);
    // Signed; the answer's status is not examined, only its "link".
    void getWebsiteLoginURL(URLHandler handler, FailureHandler failureHandler);

private:
    void configureQueue(const VRLNetworkQueuePtr& queue,
                        void (VRLExtendedAPIClient::*didStart)(const VRLHTTPRequestPtr&),
                        void (VRLExtendedAPIClient::*didFinish)(const VRLHTTPRequestPtr&),
                        void (VRLExtendedAPIClient::*didFail)(const VRLHTTPRequestPtr&),
                        void (VRLExtendedAPIClient::*queueDidFinish)(VRLNetworkQueue&));
    void installRunningOperationsSource();
    void listDidArrive(VRLAPIStatus status, const QString& hash, const QList<VRLJSONValue>& entries);
    void handlePendingDownloads();

    // Queue callbacks, main thread.
    void operationDidStart(const VRLHTTPRequestPtr& request);
    void operationDidFinish(const VRLHTTPRequestPtr& request);
    void operationDidFail(const VRLHTTPRequestPtr& request);
    void downloadDidStart(const VRLHTTPRequestPtr& request);
    void downloadDidFinish(const VRLHTTPRequestPtr& request);
    void downloadDidFail(const VRLHTTPRequestPtr& request);
    void uploadDidStart(const VRLHTTPRequestPtr& request);
    void uploadDidFinish(const VRLHTTPRequestPtr& request);
    void uploadDidFail(const VRLHTTPRequestPtr& request);
    void downloadQueueDidFinish(VRLNetworkQueue& queue);
    void uploadQueueDidFinish(VRLNetworkQueue& queue);

    VRLAuthorizer& m_authorizer;
    VRLProgressDelegate* m_progressDelegate;
    Collaborators m_collaborators; // main thread
    VRLNetworkQueuePtr m_mainOperationsQueue;
    VRLNetworkQueuePtr m_downloadQueue;
    VRLNetworkQueuePtr m_uploadQueue;
    std::unique_ptr<VRLAPIStatusFlags> m_flags;
    // Callbacks and deferred work hold this weakly; once it is gone they do nothing.
    std::shared_ptr<VRLExtendedAPIClient*> m_self;
};
