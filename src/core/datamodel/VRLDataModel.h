// VRLDataModel.h
//
// The process-wide owner of the file-record store and the only way the rest of the system touches
// records: write tasks run one at a time on the saving queue, each in one transaction that commits
// at its end; read tasks run on the reading queue against the store as last committed. A task gets
// the context it must use, and its records are valid only inside the task: work that moves to
// another queue carries a remotePath and looks the record up again there.
//   model.saveDataWithBlock([](VRLContext& context) {
//       if (VRLFile* file = VRLFile::fileWithPath("/A/b.txt", context, false))
//           file->setFileStatusUp(VRLFileStatusUpPendingUpdate);
//   }, [](bool committed) { /* main thread, after the commit or the rollback */ });
// What a task's effects are recorded as elsewhere (a list hash, a pending set) advances only when
// its completion is told the task committed.
// The sync operations (server list, downloads, local changes) are further operations of this class
// in their own source files.
// Thread: any thread submits; tasks run on the two queues; completions on the main thread.
#pragma once

#include "datamodel/VRLContext.h"
#include "datamodel/VRLFile.h"
#include "datamodel/VRLListingEntry.h"
#include "platform/VRLBackoff.h"
#include "platform/VRLQueue.h"
#include "json/VRLJSONValue.h"

#include <QMutex>
#include <QString>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class VRLDataModel {
public:
    using Task = std::function<void(VRLContext& context)>;
    // Runs after a write task; `committed` is false when nothing of the task was kept (a store
    // error on the way, a failed commit, or a transaction that could not be opened).
    using Completion = std::function<void(bool committed)>;
    using PendingActionsHandler =
        std::function<void(const std::vector<VRLFile*>& newFiles, const std::vector<VRLFile*>& updatedFiles,
                           const std::vector<VRLFile*>& deletedFiles)>;

    // The process's data model on storePath(), made on first use from any thread, never destroyed.
    static VRLDataModel& sharedInstance();
    // A data model on a store file of its own (tests, benchmarks, tools). The store is opened on
    // first use, not here.
    explicit VRLDataModel(QString storePath);
    // Waits for the tasks already submitted, then closes the store.
    ~VRLDataModel();
    VRLDataModel(const VRLDataModel&) = delete;
    VRLDataModel& operator=(const VRLDataModel&) = delete;

    // applicationSupportDirectory()/vorel.db.
    static QString defaultStorePath();
    const QString& storePath() const { return m_storePath; }

    // --- Tasks ---------------------------------------------------------------------------------
    // Runs `task` on the saving queue with the saving context and commits at its end; then the
    // completion, if any, on the main thread, told whether the task committed. A task whose
    // transaction cannot be opened does not run. While saving requests are cancelled (after
    // clearAll, until reportLoggedIn) neither runs.
    void saveDataWithBlock(Task task, Completion completion = {});
    // Runs `task` on the reading queue and waits for it. Must not be called from a write task
    // that a read task waits for; from a read task it runs at once inside that task.
    void syncReadDataWithBlock(const Task& task);
    void asyncReadDataWithBlock(Task task);

    // Records with statusDown != 0 or statusUp != 0, counted by the store; the largest value on failure.
    quint64 countUnsyncedFiles();
    static constexpr quint64 kCountFailed = std::numeric_limits<quint64>::max();

    // Saving requests are accepted again (the agent starts for a signed-in user).
    void reportLoggedIn();
    // Cancels saving requests, waits for the read tasks already submitted, deletes every record,
    // and runs the completion on the main thread (told whether the deletion committed).
    void clearAll(Completion completion);

    const VRLQueue& backgroundSavingQueue() const { return *m_savingQueue; }
    const VRLQueue& backgroundReadingQueue() const { return *m_readingQueue; }

    // --- Sync operations (each in its own source file) ------------------------------------------
    // Server list reconciliation: one write task over the list's entries, in the order given
    // (VRLDataModel+ServerList.cpp).
    void updateFilesFromList(const std::vector<VRLJSONValue>& entries, Completion completion = {});
    // Pending downloads (VRLDataModel+Downloads.cpp).
    void resetPendingDownloads();
    void handlePendingDownloads();
    void downloadFile(const QString& remotePath);
    // Local change detection (VRLDataModel+LocalChanges.cpp). Vanished items are held, records
    // unchanged, while the observed folder is empty although more than a few items the service
    // holds would go with it, or is not the folder it was (its device, inode and birth time, kept
    // under this defaults key).
    static constexpr char kObservedFolderIdentityKey[] = "observedFolderIdentity";
    // Set (true) once the observed folder the records were made in is known to be deleted, not
    // moved away or unmounted: the next folder at its path on the same disk then gets the whole
    // account back, and is followed once nothing is missing.
    static constexpr char kObservedFolderDeletedKey[] = "observedFolderDeleted";
    // Records (and logs) that the observed folder at `path` was deleted (any thread).
    static void noteObservedFolderDeleted(const QString& path);
    // A change from the service makes a deleted observed folder again (its parent must be there),
    // so that the whole account comes back into it; a folder moved away or on a disk that is not
    // there is never made. Called at the start of a list's write task.
    static void remakeDeletedObservedFolder();
    void compareFolderContents(const std::vector<VRLListingEntry>& listing, const QString& relativePath,
                               bool createModelIfNeeded, Completion completion = {});
    // One write task that hands the records with statusUp 11, 10 and 12 to the handler, in that order.
    void handlePendingActions(PendingActionsHandler handler);
    // --- Local change detection: steps of a comparison, inside a write task (LocalChanges) -----
    // Hashes each record's file (never through a symbolic link): gives the records whose content
    // really changed, with gcid, cidList, fileSize and oldGCID updated; confirms placed downloads.
    static std::vector<VRLFile*> setByCheckingGCIDOnPossibleModifications(const std::vector<VRLFile*>& files);
    // Marks (statusUp 12) or deletes every record below a vanished folder; true when all could be.
    static bool markChildFilesForDeletion(VRLFile* folder);
    // One comparison inside the caller's write task (what compareFolderContents runs).
    static void compareFolderContentsInContext(std::vector<VRLListingEntry> listing,
                                               const QString& relativePath, bool createModelIfNeeded,
                                               VRLContext& context);
    // Several folders compared in one write task, in order, with no completion each (the full
    // scan: one task per folder would cost more in task overhead than the comparisons themselves).
    using FolderListing = std::pair<QString, std::vector<VRLListingEntry>>; // relative path, listing
    void compareFoldersContents(std::vector<FolderListing> folders, bool createModelIfNeeded);
    // --- end of local change detection steps ---------------------------------------------------

    // --- Server list and downloads: collaborators and steps (ServerList, Downloads) ------------
    // What a download transfer needs to know of its record, as plain values (records never leave
    // their task).
    struct DownloadRequest {
        VRLFileID objectID = 0;
        QString remotePath;
        QByteArray pendingGCID; // null when the record awaits nothing
        QUrl downloadURL;
        QString temporaryPath;    // tempPendingFilePath: written while the transfer runs
        QString destinationPath;  // tempCompletedFilePath: where the finished transfer leaves it
        qint64 expectedSize = -1; // pendingFileSize as the list announced it; -1: unknown
        int statusDown = 0;
        int statusUp = 0;
        QString description; // the record as log lines show it
        // Main thread, when the transfer starts: calls `cancel` (at once or later) when the
        // record is gone, deleted or no longer waiting for this transfer; else marks it 2.
        std::function<void(const QString& remotePath, std::function<void()> cancel)> startCheck;
    };
    using DownloadHandler = std::function<void(const QString& remotePath)>;
    using DownloadFailureHandler = std::function<void(const QString& remotePath, const VRLError& error)>;
    // Set by the agent once it has an API client and the user notifications; each may be left
    // empty (no transfer is then started, no notification shown). Any thread.
    struct SyncCollaborators {
        // Queues a transfer; exactly one handler runs (main thread) unless no request could be made.
        std::function<void(const DownloadRequest&, DownloadHandler, DownloadFailureHandler)> downloadFile;
        std::function<bool(const QByteArray& gcid)> currentlyDownloadingGCID;
        std::function<bool(const QString& remotePath)> cancelDownload; // true when one was cancelled
        std::function<void(const QUrl&)> notifyFileModified;
        std::function<void(const QUrl&)> notifyFileDeleted;
        std::function<void()> displayPendingMessage;
    };
    void setSyncCollaborators(SyncCollaborators collaborators);
    SyncCollaborators syncCollaborators() const;
    // Steps of a list or a batch, inside a write task with its context's records.
    void startDownloadIfNeeded(VRLFile* file, const VRLJSONValue& entry);
    bool handleDeleteFromServer(VRLFile* file);
    void restoreFolderMadeAgain(VRLFile* folder);
    void copyDownloadedFile(VRLFile* file, const QString& tempLocation);
    // Asks for the record's transfer (read or write task); false when nothing was asked.
    bool downloadFile(VRLFile* file);
    // "Report - Conflict.txt", then "Report - Conflict (1).txt"...: the first free name beside `path`.
    static QString conflictPathForFile(const QString& path);
    // Before server content replaces or removes the file at `path`: when the file changed since
    // the record last saw it (size, date), it is moved to a conflict name. False when it changed
    // and could not be moved (it must then be left alone).
    static bool keepUnrecordedLocalEdit(const VRLFile* file, const QString& path);
    // Moves an item the service deleted to the desktop trash (removed only where its file system has
    // none) and logs which; false when it could not go.
    static bool disposeOfItemDeletedOnServer(const QString& path);
    // A folder the service deleted, still a folder at `localPath`: what the records say the
    // service had and the disk holds unchanged goes to the trash (the folder as one item when that
    // is all of it); anything else stays, with the folder, and goes up again as new (logged once).
    bool handleFolderDeleteFromServer(VRLFile* folder, const QString& localPath);
    // --- end of server list and downloads -------------------------------------------------------

    // --- Download retries (DownloadRetry) ------------------------------------------------------
    // A download failed (the transfer, its content, or placing it): the record is not asked for
    // again before its back-off has passed, and one wake-up starts a batch when the first back-off
    // ends. A failure to reach `url`'s host holds every download from that host as long. Any thread.
    void downloadDidFail(const QString& remotePath, const QString& reason, const QUrl& url = {});
    // Placed: the record's next failure starts from the base wait again. Any thread.
    void downloadDidSucceed(const QString& remotePath);
    // The record's download, or its host, is waiting out a back-off. Any thread.
    bool isDownloadWaiting(const QString& remotePath, const QUrl& url) const;
    // Removes partial and finished transfer files that no record waits for any more (inside a
    // write task, before any transfer starts); what a record still expects is kept, to be resumed
    // or placed.
    static void removeStaleTransferFiles(VRLContext& context);
    // --- end of download retries ----------------------------------------------------------------

private:
    VRLDataModel();
    // Opens the store once; a store that cannot be had at all ends the process.
    void ensureStoreOpened();
    std::unique_ptr<VRLContext> makeContext(bool writable, const QString& name);
    VRLContext& savingContext();  // saving queue only
    VRLContext& readingContext(); // reading queue only
    void runReadTask(const Task& task);

    const QString m_storePath;

    QMutex m_openLock; // guards m_storeOpened and the first connection
    bool m_storeOpened = false;
    std::unique_ptr<VRLSQLiteConnection> m_firstConnection; // handed to the first context that asks

    bool m_cancelSavingRequests = false;          // saving queue only
    std::unique_ptr<VRLContext> m_savingContext;  // saving queue only
    std::unique_ptr<VRLContext> m_readingContext; // reading queue only
    std::unique_ptr<VRLQueue> m_savingQueue;
    std::unique_ptr<VRLQueue> m_readingQueue;

    // --- Server list and downloads (ServerList, Downloads) ---
    mutable QMutex m_syncLock; // guards m_syncCollaborators
    SyncCollaborators m_syncCollaborators;
    // Transfer handlers hold this weakly: a data model dropped meanwhile (tests) is left alone.
    std::shared_ptr<VRLDataModel*> m_syncSelf = std::make_shared<VRLDataModel*>(this);
    // --- end of server list and downloads ---

    // --- Download retries ---
    void scheduleDownloadRetry();
    VRLBackoff m_downloadBackoff{QStringLiteral("download"), VRLBackoff::itemPolicy()};
    QMutex m_downloadRetryLock;               // guards the two below
    quint64 m_downloadRetryGeneration = 0;    // only the newest wake-up acts
    std::optional<double> m_downloadRetryDue; // monotonic seconds of that wake-up
    // --- end of download retries ---
};
