// VRLVorelPathWatcher.h
//
// The observed-folder watcher: turns the folder event stream's reports into a persistent set of
// pending folders (relative paths), lists each pending folder and hands the listing to the data
// model for comparison, then asks for one commit once every folder of the pass is compared. It also
// runs the full scan of the observed folder at start-up. Symbolic links are never followed: a
// link is listed as what it is, a link, and like any item that is neither a regular file nor a
// folder it is left out of listings, so nothing is hashed or uploaded through it.
// Thread: created, started and stopped on the main thread (events arrive there); the pending set,
// every listing and the scan live on `folderReadingQueue`.
#pragma once

#include "datamodel/VRLListingEntry.h"
#include "pathwatch/VRLPathWatcher.h"
#include "platform/VRLQueue.h"

#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VRLDataModel;

// `path` relative to `basePath` in the records' form: "/" when both name the same folder, else "/"
// and the components below it joined by "/". Both are cleaned first ("." and ".." resolved,
// repeated separators dropped); components are compared ignoring letter case. Nothing when `path`
// does not lie under `basePath`.
std::optional<QString> vrlPathRelativeToPath(const QString& path, const QString& basePath);

class VRLVorelPathWatcher : public VRLPathWatcherDelegate {
public:
    using Completion = std::function<void()>;
    using Listing = std::vector<VRLListingEntry>;

    // Uses the process's data model and event stream.
    VRLVorelPathWatcher();
    VRLVorelPathWatcher(VRLDataModel& dataModel, VRLPathWatcher& stream);
    // Stops watching if it still does, then waits for the work queued on the reading queue.
    ~VRLVorelPathWatcher() override;
    VRLVorelPathWatcher(const VRLVorelPathWatcher&) = delete;
    VRLVorelPathWatcher& operator=(const VRLVorelPathWatcher&) = delete;

    // What "ask the API client to commit" means: set by the agent before the watcher starts. It may
    // be called on the main thread or on the reading queue. Never called once the watcher is gone.
    void setCommitRequest(std::function<void()> request);

    // Loads the persistent pending set, then watches observedPath from "latestPathFSEvent".
    void startWatching();
    // Stops the event stream (if this watcher started it).
    void stopWatching();

    // Compares every folder of the observed folder (creating records for folders that have none),
    // then the observed folder itself; the completion runs on the main thread after every one of
    // these comparisons has been saved. A folder with an ignored name is skipped with all it holds.
    void scanEntireFolder(Completion completion = {});

    // Queues the folder at this absolute path for comparison (any thread).
    void addPendingPath(const QString& path);
    // Compares every pending folder and asks for one commit when all are done; does nothing
    // before the first list hash is stored (any thread).
    void handlePendingPaths();

    // The direct children of the folder (regular files and folders only; ignored names left out),
    // sorted by name in the records' case-insensitive order; nothing when it cannot be read. Under
    // the observed folder it is reached without following any symbolic link.
    std::optional<Listing> enumerateFilesInPath(const QUrl& folderURL) const;

    // VRLPathWatcherDelegate: every event re-examines the folder it names.
    void pathWatcher(VRLPathWatcher& watcher, const VRLPathEvent& event) override;

    const VRLQueue& folderReadingQueue() const { return *m_folderReadingQueue; }
    // A copy of the pending set, taken on the reading queue (waits for the work queued before; not
    // to be called from that queue).
    QSet<QString> pendingPaths() const;

private:
    struct Shared;
    void persistAndHandle();                          // reading queue
    void handlePendingPathsHere();                    // reading queue
    void scanEntireFolderHere(Completion completion); // reading queue

    VRLDataModel& m_dataModel;
    VRLPathWatcher& m_stream;
    bool m_startedStream = false;     // main thread
    QSet<QString> m_pendingPaths;     // reading queue only
    bool m_persistScheduled = false;  // reading queue only
    std::shared_ptr<Shared> m_shared; // outlives the watcher in completions still to come
    std::unique_ptr<VRLQueue> m_folderReadingQueue;
};
