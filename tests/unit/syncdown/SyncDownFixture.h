// SyncDownFixture.h
//
// A data model on a fresh store with its observed folder, list entries made from JSON text, record
// snapshots, and (for transfers) the real API client against the reference service, wired to the
// data model the way the agent wires them.
// Thread: main thread of the test.
#pragma once

#include "DataModelTestSupport.h"
#include "VRLServiceFixture.h"
#include "api/VRLExtendedAPIClient.h"
#include "auth/VRLAuthorizer.h"

#include <QByteArray>
#include <QString>

#include <atomic>

#include <memory>
#include <vector>

struct RecordSnapshot {
    bool exists = false;
    int statusUp = 0;
    int statusDown = 0;
    QByteArray gcid;
    QByteArray pendingGCID;
};

class SyncDownTest : public DataModelTest {
protected:
    void TearDown() override;

    // The GCID of these bytes, hashed from a file like the agent hashes content.
    QByteArray gcidOf(const QByteArray& bytes);
    // A file entry for this content; `extra` is added to the JSON object (", \"hostId\": 0").
    static QString fileEntry(const QString& path, const QByteArray& gcid, qint64 size);
    static QString folderEntry(const QString& path);
    static QString deletedEntry(const QString& path, bool folder = false);
    // Applies a list whose entries are the JSON objects given, and waits for its completion.
    void apply(const QStringList& entries);

    RecordSnapshot record(const QString& path);
    // Records the file now at `path` as in step with the service (statusUp/Down as given).
    void recordAsSynced(const QString& path, int statusUp = 0, int statusDown = 0);
    void setStatus(const QString& path, int statusUp, int statusDown);
    QString local(const QString& remotePath) const { return observedPath + remotePath; }
    void writeLocal(const QString& remotePath, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);
    // Every file below `root` (relative paths), sorted.
    QStringList filesBelow(const QString& directory) const;

    // --- Transfers against the reference service ---
    void startService();
    // Puts content on the service and gives its GCID.
    QByteArray put(const QString& path, const QByteArray& bytes);
    // Answers of the download route with this HTTP status since the last reset.
    int downloads(const QString& status);
    void resetStats();
    // Runs the main loop until every one of `paths` is in state `statusDown`.
    bool waitForState(const QStringList& paths, int statusDown, double seconds = 30);
    // Puts content at `path` on the service, applies it and starts its download, which the service
    // holds back for 3 s; returns once the record is in state 2 (false if it never gets there).
    bool startHeldBackDownload(const QString& path, const QByteArray& bytes);

    VRLServiceFixture service;
    std::unique_ptr<VRLAuthorizer> authorizer;
    std::unique_ptr<VRLExtendedAPIClient> client;
    std::atomic<int> downloadRequests{0}; // transfers the data model asked the client for (reading queue)
};
