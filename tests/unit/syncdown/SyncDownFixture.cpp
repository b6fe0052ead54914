// SyncDownFixture.cpp
#include "SyncDownFixture.h"

#include "auth/VRLClientCredentials.h"
#include "gcid/VRLGCIDUtils.h"
#include "json/VRLJSON.h"

#include <QDirIterator>
#include <QFile>

// Order matters here. The collaborators are cleared first, so the data model stops calling the
// client and this fixture's counting wrapper. The main loop then runs briefly, so the reports of
// transfers that the client's reset cancelled are delivered while the model still exists. The
// authorizer the client was built from goes only after the client, and the base teardown comes
// last.
void SyncDownTest::TearDown() {
    if (model) model->setSyncCollaborators({});
    client.reset(); // cancelled transfers report to a data model that is still there
    vrlRunMainLoopFor(0.2);
    authorizer.reset();
    service.stop();
    DataModelTest::TearDown();
}

// Hashes the bytes from a real file so the GCID matches what the agent computes for placed
// content. The scratch file under `root` is truncated on each call and removed afterwards. EXPECT
// is used instead of ASSERT because gtest's ASSERT macros only compile in functions returning
// void.
QByteArray SyncDownTest::gcidOf(const QByteArray& bytes) {
    const QString path = root + QStringLiteral("/hash-me");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const QByteArray gcid = VRLGCIDUtils::gcidForPath(path);
    QFile::remove(path);
    return gcid;
}

// The GCID is written as upper-case hex. For example, the bytes 0xAB 0x01 become "AB01".
QString SyncDownTest::fileEntry(const QString& path, const QByteArray& gcid, qint64 size) {
    return QStringLiteral(
               R"({"fullPath": "%1", "isFolder": false, "fileSize": %2, "gcid": "%3", "hostId": 0})")
        .arg(path)
        .arg(size)
        .arg(QString::fromLatin1(gcid.toHex().toUpper()));
}

// A folder entry carries the nil GCID and no hostId.
QString SyncDownTest::folderEntry(const QString& path) {
    return QStringLiteral(R"({"fullPath": "%1", "isFolder": true, "fileSize": 0, "gcid": "%2"})")
        .arg(path, QLatin1String(vrlNilGCIDString));
}

// A deletion carries only the path, the folder flag and `deleted`, with no size or GCID.
QString SyncDownTest::deletedEntry(const QString& path, bool folder) {
    return QStringLiteral(R"({"fullPath": "%1", "isFolder": %2, "deleted": true})")
        .arg(path, folder ? QStringLiteral("true") : QStringLiteral("false"));
}

void SyncDownTest::apply(const QStringList& entries) {
    // For example, two entries become "[{...},{...}]". The parsed array is then copied into the
    // vector the data model takes.
    const QByteArray text = ('[' + entries.join(QLatin1Char(',')) + ']').toUtf8();
    VRLResult<VRLJSONValue> parsed = VRLJSON::objectFromJSONData(text);
    ASSERT_TRUE(parsed.ok()) << text.constData();
    std::vector<VRLJSONValue> list;
    for (const VRLJSONValue& entry : *parsed)
        list.push_back(entry);
    bool done = false, committed = false;
    // `kept` is the model's report of whether the list was committed to the store. The test fails
    // both when the completion never comes within 30 s and when it reports false.
    model->updateFilesFromList(list, [&](bool kept) {
        committed = kept;
        done = true;
    });
    ASSERT_TRUE(vrlRunMainLoopUntil([&done] { return done; }, 30));
    ASSERT_TRUE(committed);
}

// A path with no record leaves the default snapshot, whose `exists` is false. Passing false to
// fileWithPath, as setStatus does, returns null for an unknown path.
RecordSnapshot SyncDownTest::record(const QString& path) {
    RecordSnapshot snapshot;
    read([&](VRLContext& context) {
        if (VRLFile* file = VRLFile::fileWithPath(path, context, false)) {
            snapshot = {true, file->fileStatusUp(), file->fileStatusDown(), file->gcid(),
                        file->pendingGCID()};
        }
    });
    return snapshot;
}

// The record copies the GCID, size and modification time the file has on disk now. A later
// writeLocal to the same path therefore leaves a record that describes the old file, which is how
// the tests build an edit the scan has not seen.
void SyncDownTest::recordAsSynced(const QString& path, int statusUp, int statusDown) {
    const QString file = local(path);
    ASSERT_TRUE(write([&](VRLContext& context) {
        VRLFile* record = VRLFile::fileWithPath(path, context, true);
        record->setIsFolder(false);
        record->setGcid(VRLGCIDUtils::gcidForPath(file));
        record->setFileSize(QFileInfo(file).size());
        record->setModificationTime(vrlContentModificationDate(file));
        record->setFileStatusUp(statusUp);
        record->setFileStatusDown(statusDown);
    }));
}

void SyncDownTest::setStatus(const QString& path, int statusUp, int statusDown) {
    // Only an existing record is changed; an unknown path fails the test.
    ASSERT_TRUE(write([&](VRLContext& context) {
        VRLFile* record = VRLFile::fileWithPath(path, context, false);
        ASSERT_TRUE(record);
        record->setFileStatusUp(statusUp);
        record->setFileStatusDown(statusDown);
    }));
}

void SyncDownTest::writeLocal(const QString& remotePath, const QByteArray& bytes) {
    ASSERT_TRUE(vrlWriteFile(local(remotePath), bytes)) << remotePath.toStdString();
}

QByteArray SyncDownTest::readFile(const QString& path) {
    return vrlReadFile(path);
}

// Only files are listed, hidden and system ones included, as paths relative to `directory`.
// Anything whose relative path starts with "vorel.db" is left out, which covers the store file and
// its siblings that share the prefix.
QStringList SyncDownTest::filesBelow(const QString& directory) const {
    QStringList files;
    QDirIterator it(directory, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir(directory).relativeFilePath(it.next());
        if (!file.startsWith(QLatin1String("vorel.db"))) files << file; // the store's own files
    }
    files.sort();
    return files;
}

// The order of steps matters. The host list points downloads at the service, with `__GCID__` in
// the URL. The client's second collaborator starts a download batch on the model. The counting
// wrapper must be installed after attachDownloadsTo, because it wraps the downloadFile that call
// installed. The stats are reset last, so the setup's own requests are not counted.
void SyncDownTest::startService() {
    ASSERT_TRUE(service.start());
    VRLSettingsFactory::sharedInstance().setDownloadsHostList(
        QStringList{service.baseURL() + QStringLiteral("/dl/__GCID__")});
    authorizer = std::make_unique<VRLAuthorizer>(VRLClientCredentials::fromSettings());
    VRLDataModel* dataModel = model.get();
    client = std::make_unique<VRLExtendedAPIClient>(*authorizer);
    client->setCollaborators({{}, [dataModel] { dataModel->handlePendingDownloads(); }, {}});
    // Until the queue callback of the client calls it, the test wires the drained queue here.
    VRLExtendedAPIClient* api = client.get();
    client->downloadQueue()->setQueueDidFinishSelector(
        [api](VRLNetworkQueue&) { api->downloadQueueDidDrain(); });

    // The agent's wiring, with a count of the transfers the data model asks for.
    client->attachDownloadsTo(*model);
    VRLDataModel::SyncCollaborators collaborators = model->syncCollaborators();
    collaborators.downloadFile = [this, downloadFile = collaborators.downloadFile](
                                     const VRLDataModel::DownloadRequest& request,
                                     VRLDataModel::DownloadHandler handler,
                                     VRLDataModel::DownloadFailureHandler failureHandler) {
        ++downloadRequests;
        downloadFile(request, std::move(handler), std::move(failureHandler));
    };
    model->setSyncCollaborators(collaborators);
    resetStats();
}

// The GCID is computed locally from the same bytes, not read back from the service.
QByteArray SyncDownTest::put(const QString& path, const QByteArray& bytes) {
    service.put(path, bytes);
    return gcidOf(bytes);
}

// `status` is the key of the service's per-route counters, for example "200" or "206".
int SyncDownTest::downloads(const QString& status) {
    const VRLJSONValue stats = service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats")).json();
    return stats["routes"]["GET /dl/*"][status].toInt();
}

void SyncDownTest::resetStats() {
    service.admin(QStringLiteral("DELETE"), QStringLiteral("/_admin/stats"));
}

// Each poll reads every path afresh, and the wait ends only when all of them are in the state at
// once. An empty list is satisfied at once.
bool SyncDownTest::waitForState(const QStringList& paths, int statusDown, double seconds) {
    return vrlRunMainLoopUntil(
        [&] {
            for (const QString& path : paths)
                if (record(path).statusDown != statusDown) return false;
            return true;
        },
        seconds);
}

// The delay fault has a count of 1, so only the first download answer is held back for 3 s. The
// wait of up to 10 s for the downloading state lets the caller act while that transfer is still in
// flight.
bool SyncDownTest::startHeldBackDownload(const QString& path, const QByteArray& bytes) {
    const QByteArray gcid = put(path, bytes);
    service.addFault(R"({"route": "/dl/*", "kind": "delay", "seconds": 3, "count": 1})");
    apply({fileEntry(path, gcid, bytes.size())});
    model->handlePendingDownloads();
    return waitForState({path}, VRLFileStatusDownDownloading, 10);
}
