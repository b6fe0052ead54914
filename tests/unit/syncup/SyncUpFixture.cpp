// SyncUpFixture.cpp
#include "SyncUpFixture.h"

#include "VRLTestSignIn.h"

#include "auth/VRLClientCredentials.h"
#include "gcid/VRLGCIDUtils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// The stored list hash is cleared before the client exists, so a commit finds no hash until
// takeServiceHash fetches one; tests that expect a deferred commit rely on this.
void SyncUpTest::SetUp() {
    DataModelTest::SetUp();
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setLatestHash(QString());
    ASSERT_TRUE(service.start());
    authorizer = std::make_unique<VRLAuthorizer>(VRLClientCredentials::fromSettings());
    client = std::make_unique<VRLExtendedAPIClient>(
        *authorizer, nullptr,
        VRLExtendedAPIClient::Collaborators{
            [this](const std::vector<VRLJSONValue>&, std::function<void(bool)> completion) {
                // Each list fetch only raises listFetches and reports success on a later main-loop
                // turn; the entries are never applied, so takeServiceHash detects a fetch by the
                // count rising.
                ++listFetches;
                VRLQueue::main().async([completion = std::move(completion)] { completion(true); });
            },
            {},
            {},
        });
    // Commits read and write the records of this test's model.
    client->setDataModel(model.get());

    vrlSignInTestAccount(*authorizer);
}

void SyncUpTest::TearDown() {
    // The client was built on a reference to *authorizer, so it is destroyed first, and the loop
    // runs 0.2 s so tasks it posted finish before the authorizer and service go.
    client.reset();
    vrlRunMainLoopFor(0.2);
    authorizer.reset();
    service.stop();
    DataModelTest::TearDown();
}

void SyncUpTest::writeLocal(const QString& remotePath, const QByteArray& bytes) {
    ASSERT_TRUE(vrlWriteFile(local(remotePath), bytes)) << remotePath.toStdString();
}

QByteArray SyncUpTest::readFile(const QString& path) {
    return vrlReadFile(path);
}

QByteArray SyncUpTest::gcidOfFile(const QString& path) {
    return VRLGCIDUtils::gcidForPath(path);
}

// The item must already exist on disk. Folders get the nil GCID and no size; files get a CID list,
// the GCID derived from that list, the size and the content date, as change detection leaves them.
void SyncUpTest::record(const QString& path, int statusUp, const QByteArray& oldGCID) {
    const QString file = local(path);
    const QFileInfo info(file);
    ASSERT_TRUE(info.exists()) << file.toStdString();
    ASSERT_TRUE(write([&](VRLContext& context) {
        VRLFile* record = VRLFile::fileWithPath(path, context, true);
        record->setIsFolder(info.isDir());
        if (info.isDir()) {
            record->setGcid(VRLGCIDUtils::nilGCID());
        } else {
            const QByteArray cidList = VRLGCIDUtils::cidListForPath(file);
            record->setCidList(cidList);
            record->setGcid(VRLGCIDUtils::gcidFromCIDList(cidList));
            record->setFileSize(info.size());
            record->setModificationTime(vrlContentModificationDate(file));
        }
        record->setOldGCID(oldGCID);
        record->setFileStatusUp(statusUp);
    }));
}

// No disk check here: the local file is gone, so the caller supplies the GCID and size the service
// holds.
void SyncUpTest::recordDeleted(const QString& path, const QByteArray& gcid, qint64 size) {
    ASSERT_TRUE(write([&](VRLContext& context) {
        VRLFile* record = VRLFile::fileWithPath(path, context, true);
        record->setIsFolder(false);
        record->setGcid(gcid);
        record->setFileSize(size);
        record->setFileStatusUp(VRLFileStatusUpPendingDelete);
    }));
}

// With no record at the path the default snapshot comes back, with exists false and every status
// 0.
RecordState SyncUpTest::state(const QString& path) {
    RecordState snapshot;
    read([&](VRLContext& context) {
        if (VRLFile* file = VRLFile::fileWithPath(path, context, false))
            snapshot = {true, file->isFolder(), file->fileStatusUp(), file->fileStatusDown(), file->gcid()};
    });
    return snapshot;
}

// Folders map to an empty string, so tests check a folder with contains and a file by comparing
// its GCID text.
QMap<QString, QString> SyncUpTest::serviceTree() const {
    const VRLJSONValue files =
        service
            .admin(QStringLiteral("GET"),
                   QStringLiteral("/_admin/tree?user=%1").arg(QLatin1String(VRLServiceFixture::kEmail)))
            .json()["files"];
    QMap<QString, QString> tree;
    for (auto it = files.begin(); it != files.end(); ++it) {
        const VRLJSONValue item = *it;
        tree.insert(QString::fromUtf8(it.key()),
                    item["isFolder"].toBool() ? QString() : item["gcid"].toString());
    }
    return tree;
}

QString SyncUpTest::serviceHash() const {
    return service
        .admin(QStringLiteral("GET"),
               QStringLiteral("/_admin/tree?user=%1").arg(QLatin1String(VRLServiceFixture::kEmail)))
        .json()["hash"]
        .toString();
}

// The GCID text that is returned is hex; callers turn it into bytes with fromHex before recording
// it.
QString SyncUpTest::put(const QString& path, const QByteArray& bytes) const {
    const VRLServiceFixture::Answer answer = service.admin(
        QStringLiteral("POST"),
        QStringLiteral("/_admin/put?user=%1&path=%2").arg(QLatin1String(VRLServiceFixture::kEmail), path),
        bytes);
    return answer.json()["gcid"].toString();
}

// Waits up to 20 s until a fetch has happened, no commit is scheduled and nothing runs, then 0.1 s
// more, before checking that a hash was stored.
void SyncUpTest::takeServiceHash() {
    const int before = listFetches;
    client->updateFileList();
    ASSERT_TRUE(vrlRunMainLoopUntil(
        [&] { return listFetches > before && !client->isCommitScheduled() && idle(); }, 20));
    vrlRunMainLoopFor(0.1); // what becoming idle posts
    ASSERT_FALSE(VRLSettingsFactory::sharedInstance().latestHash().isEmpty());
}

bool SyncUpTest::idle() const {
    return !client->isPerformingOperation() && !client->hasRunningOperations();
}

bool SyncUpTest::commitUntil(const std::function<bool()>& done, double seconds) {
    client->commitPendingActions();
    // done is checked only when idle, so a condition met in the middle of an operation does not
    // end the wait early; false means a timeout.
    return vrlRunMainLoopUntil([&] { return idle() && done(); }, seconds);
}

// Sums every count under the route's entry, so counts of 2 and 1 give 3; an absent route gives 0.
int SyncUpTest::requests(const QString& routeKey) const {
    const VRLJSONValue routes =
        service.admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats")).json()["routes"][routeKey];
    int count = 0;
    for (auto it = routes.begin(); it != routes.end(); ++it)
        count += (*it).toInt();
    return count;
}
