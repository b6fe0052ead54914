// SyncUpFixture.h
//
// A data model on a fresh store with its observed folder, and a signed-in API client against the
// reference service that commits and uploads for that data model. Records are set up as the
// local change detection would leave them; the service is changed through its admin routes.
// Thread: main thread of the test.
#pragma once

#include "DataModelTestSupport.h"
#include "VRLServiceFixture.h"
#include "api/VRLExtendedAPIClient.h"
#include "auth/VRLAuthorizer.h"

#include <QByteArray>
#include <QString>

#include <memory>

struct RecordState {
    bool exists = false;
    bool isFolder = false;
    int statusUp = 0;
    int statusDown = 0;
    QByteArray gcid;
};

class SyncUpTest : public DataModelTest {
protected:
    void SetUp() override;
    void TearDown() override;

    QString local(const QString& remotePath) const { return observedPath + remotePath; }
    void writeLocal(const QString& remotePath, const QByteArray& bytes);
    static QByteArray readFile(const QString& path);
    static QByteArray gcidOfFile(const QString& path);

    // A record for the item now at the path, hashed like the change detection hashes it, with
    // these states; `oldGCID` for updates.
    void record(const QString& path, int statusUp, const QByteArray& oldGCID = {});
    // A record of a file the service and this side agree on, whose local file is gone (deleted).
    void recordDeleted(const QString& path, const QByteArray& gcid, qint64 size);
    RecordState state(const QString& path);

    // The service's tree: path → GCID text ("" for folders); the hash of its newest revision.
    QMap<QString, QString> serviceTree() const;
    QString serviceHash() const;
    // Puts content on the service as another client; gives its GCID text.
    QString put(const QString& path, const QByteArray& bytes) const;
    // Fetches the list once so that a list hash is stored (its entries are not applied).
    void takeServiceHash();

    // Commits and runs the loop until `done` holds and nothing is running any more.
    bool commitUntil(const std::function<bool()>& done, double seconds = 30);
    bool idle() const;
    int requests(const QString& routeKey) const;

    VRLServiceFixture service;
    std::unique_ptr<VRLAuthorizer> authorizer;
    std::unique_ptr<VRLExtendedAPIClient> client;
    int listFetches = 0;
};
