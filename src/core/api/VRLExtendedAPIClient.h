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
#include "datamodel/VRLDataModel.h"
#include "platform/VRLBackoff.h"
#include "platform/VRLError.h"
#include "transport/VRLNetworkQueue.h"
#include "json/VRLJSONValue.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VRLFile;

class VRLExtendedAPIClient {
public:
    using FailureHandler = std::function<void(const VRLError&)>;
    // Status value, the new list hash (null for "nochange") and the entries in entry order.
    using ListHandler = std::function<void(VRLAPIStatus, const QString&, const std::vector<VRLJSONValue>&)>;
    using UpdateHandler = std::function<void(const QString& newVersion, const QUrl& downloadPage)>;
    using URLHandler = std::function<void(const QUrl&)>;

    // Where the client hands work on. Each may be left empty: then the step is skipped, except
    // that a list is never marked as applied (its hash never stored) without `updateFilesFromList`.
    struct Collaborators {
        // The data model applies the ordered entries, then calls `completion` on the main queue,
        // telling whether what it applied was committed.
        std::function<void(const std::vector<VRLJSONValue>& entries,
                           std::function<void(bool committed)> completion)>
            updateFilesFromList;
        // The data model starts the next batch of downloads.
        std::function<void()> handlePendingDownloads;
        // The watcher examines its pending folders (the client has become idle with nothing deferred).
        std::function<void()> handlePendingPaths;
    };

    // The process's data model for the list and the downloads; no watcher (the spine sets it).
    static Collaborators dataModelCollaborators();

    // Creates and starts the three queues (main, download, upload), then the status queue, and
    // becomes idle. `progressDelegate` (may be null) follows downloads and uploads.
    explicit VRLExtendedAPIClient(VRLAuthorizer& authorizer, VRLProgressDelegate* progressDelegate = nullptr,
                                  Collaborators collaborators = dataModelCollaborators());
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
    static void parseList(const VRLJSONValue& answer, const ListHandler& handler,
                   const FailureHandler& failureHandler);
    static VRLAPIStatus statusFromDictionary(const VRLJSONValue& answer) {
        return VRLServiceProtocol::statusFromDictionary(answer);
    }
    // The entry order: live entries first, by "fullPath" ascending ignoring case (a folder before
    // its contents), then deleted entries by "fullPath" descending (contents before their folder).
    static bool entryPrecedes(const VRLJSONValue& a, const VRLJSONValue& b);

    // --- Commit actions and uploads (VRLExtendedAPIClient+Commit.cpp, +Uploads.cpp) -----------
    // Sends every pending action (new, update, delete) in one commit with the stored list hash;
    // while busy or without a hash, remembers (once) to commit when idle. Any thread.
    void commitPendingActions();
    // What a commit sent for a path: the action's status and the GCID it announced. Results are
    // applied against it, so that a change made while the commit travelled is not taken as sent.
    struct SentAction {
        int statusUp = 0;
        QByteArray gcid;
    };
    using SentActions = QHash<QString, SentAction>;
    // The action object of a record for `statusUp` 10, 11 or 12 (inside a data-model task).
    static QVariantMap dictionaryForUpdatingFileChanges(VRLFile* file, int statusUp);
    // Applies the results of an "ok" commit answer in one save; the hash is stored after it.
    void handleResultsForActions(const VRLJSONValue& results, const QString& hash,
                                 const SentActions& sent = {});
    // A free URL beside the file for its conflict copy ("a - Conflict.txt", "a - Conflict (1).txt").
    static QUrl newURLForConflictedFile(const QUrl& fileURL);
    // The data model commits read and update; the process's one unless set (main thread, before work).
    void setDataModel(VRLDataModel* model) { m_dataModel = model; }
    VRLDataModel& dataModel() const;

    // Queues a signed multipart upload of the record's local file ("file" field), one per record
    // at a time; logged and skipped when the record is missing or has no local path. Any thread
    // but the data model's saving queue (it reads the record synchronously).
    void uploadFile(const QString& remotePath);
    // The same, for a record already read (inside a data-model task), whose content is `gcid`.
    // Only the regular file that hashing found to have `gcid` is sent, read through a descriptor
    // opened without following links that is checked to be that very version of the file;
    // anything else (a link put in its place, a rewrite) is not sent, and the next examination
    // of the folder decides what the file is now.
    void uploadFile(const QString& remotePath, const QString& localPath, qint64 objectID,
                    const QByteArray& gcid);
    bool isUploadingFile(qint64 objectID) const;
    // The "remotePath" of every queued or running upload, in queue order.
    QStringList currentlyUploadingFilePaths() const;
    // What a drained upload queue sets off: a commit of the actions the uploads were for.
    void uploadQueueDidDrain();
    // --- end of commit actions and uploads ------------------------------------------------------

    // --- File downloads (VRLExtendedAPIClient+Downloads.cpp) -----------------------------------
    // What a download needs of its file record, as plain values: the data model's own request
    // (records never leave their task).
    using DownloadFile = VRLDataModel::DownloadRequest;
    using DownloadHandler = VRLDataModel::DownloadHandler;
    using DownloadFailureHandler = VRLDataModel::DownloadFailureHandler;
    // An unsigned, resumable GET tagged with "objectID", "remotePath" and "gcid"; null (logged)
    // without a download URL.
    VRLHTTPRequestPtr downloadRequestForFile(const DownloadFile& file) const;
    // Queues the transfer (any thread); exactly one handler runs on the main thread when it ends,
    // none when no request could be made.
    void downloadFile(const DownloadFile& file, DownloadHandler handler,
                      DownloadFailureHandler failureHandler);
    // Cancels the first download whose "remotePath" is exactly this one; false when there is none.
    bool cancelDownload(const QString& remotePath);
    // A queued or running download expects this content.
    bool currentlyDownloadingGCID(const QByteArray& gcid) const;
    // What a drained download queue sets off: the next batch of downloads 2 seconds later.
    void downloadQueueDidDrain();
    // Gives the data model this client's transfers and the user notifications for what it places
    // and removes. The data model holds the client weakly: once the client is dropped, no
    // transfer starts. Main thread, when the client is set up.
    void attachDownloadsTo(VRLDataModel& model);
    // --- end of file downloads ------------------------------------------------------------------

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
    void listDidArrive(VRLAPIStatus status, const QString& hash, const std::vector<VRLJSONValue>& entries);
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

    // --- Commit actions and uploads ---
    void commitAnswerDidArrive(const QByteArray& body, const SentActions& sent);
    // Lists and commits back off apart: a service that lists but refuses every commit must not
    // have its commits sent again after each list.
    enum class ServiceWork { List, Commit };
    // The service failed this work (no usable answer, or a refusal of the whole of it): it is
    // asked again only when its back-off has passed, by the one wake-up `scheduleRetry` keeps.
    void serviceDidFail(ServiceWork work, const QString& reason);
    // The service did this work: its back-off starts afresh.
    void serviceDidAnswer(ServiceWork work);
    // The back-off of this work (for a commit, of lists too) has not passed: nothing is asked
    // of the service now, the wake-up is kept.
    bool serviceIsWaiting(ServiceWork work);
    // Keeps one wake-up for the first back-off that ends (lists, commits, an item); a later
    // call with an earlier end replaces it. Any thread (it hops to the main thread).
    void scheduleRetry();
    void retryNow();
    // The upload for `path` finished since the service last accepted its action; taking it
    // forgets it. Any thread.
    void markUploaded(const QString& path);
    bool takeUploaded(const QString& path);
    VRLDataModel* m_dataModel = nullptr; // main thread sets it before work; null: the shared one
    // The service as a whole, and each action or upload by its remote path.
    VRLBackoff m_serviceBackoff{QStringLiteral("the service"), VRLBackoff::servicePolicy()};
    VRLBackoff m_itemBackoff{QStringLiteral("sending"), VRLBackoff::itemPolicy()};
    quint64 m_retryGeneration = 0;           // main thread: only the newest wake-up acts
    std::optional<double> m_retryDueSeconds; // main thread: monotonic seconds of that wake-up
    mutable QMutex m_uploadedLock;
    QSet<QString> m_uploadedSinceAccepted; // remote paths whose upload finished since an "ok"
    // --- end of commit actions and uploads ---
};
