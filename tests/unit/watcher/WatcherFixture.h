// WatcherFixture.h
//
// A real data model on a store file in a temporary folder, an observed folder beside it (set in
// the settings store of the test's private HOME), an event stream of its own with a short latency,
// and the observed-folder watcher over both, whose commit requests are counted. Helpers make
// files, make records and read records back.
// Thread: the test's main thread.
#pragma once

#include "VRLTestSupport.h"
#include "datamodel/VRLDataModel.h"
#include "gcid/VRLGCIDUtils.h"
#include "pathwatch/VRLVorelPathWatcher.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

// What a test reads back of a record.
struct RecordState {
    int statusUp = -1;
    int statusDown = -1;
    bool isFolder = false;
    qint64 fileSize = -1;
    QByteArray gcid;
    QByteArray oldGCID;
    QByteArray pendingGCID;
};

class WatcherTest : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        root = temp.path() + QStringLiteral("/Vorel.localized");
        outside = temp.path() + QStringLiteral("/outside");
        ASSERT_TRUE(QDir().mkpath(root));
        ASSERT_TRUE(QDir().mkpath(outside));
        VRLSettingsFactory& settings = VRLSettingsFactory::sharedInstance();
        settings.setObservedURL(QUrl::fromLocalFile(root));
        settings.setLatestHash(QString());
        settings.setPendingFSEventsPaths(std::nullopt);
        // Each test has an observed folder of its own: the one an earlier test left is not it.
        settings.defaults().removeValue(VRLDataModel::kObservedFolderIdentityKey);
        model = std::make_unique<VRLDataModel>(temp.path() + QStringLiteral("/vorel.db"));
        stream.setNotificationLatency(0.05);
        stream.setUnwatchedScanInterval(0.2);
        watcher = std::make_unique<VRLVorelPathWatcher>(*model, stream);
        watcher->setCommitRequest([this] { ++commits; });
    }

    void TearDown() override {
        watcher.reset();
        model.reset();
    }

    QString at(const QString& relative) const { return relative.isEmpty() ? root : root + '/' + relative; }
    static void makeFolder(const QString& path) { ASSERT_TRUE(QDir().mkpath(path)); }
    static void write(const QString& path, const QByteArray& bytes = "x") {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    static void setModified(const QString& path, qint64 secondsSinceEpoch) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(secondsSinceEpoch),
                                     QFileDevice::FileModificationTime));
    }

    // Runs the main loop until every write task submitted so far has finished and completed.
    void waitForModel() {
        bool done = false;
        model->saveDataWithBlock({}, [&](bool) { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 30));
    }

    void scan() {
        bool done = false;
        watcher->scanEntireFolder([&] { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 60));
    }

    // A record as the service knows it: statusUp 0, content from the file on disk (if any).
    void makeRecord(const QString& remotePath, int statusUp = 0, int statusDown = 0) {
        const QString local = root + remotePath;
        bool done = false;
        model->saveDataWithBlock(
            [&](VRLContext& context) {
                VRLFile* file = VRLFile::fileWithPath(remotePath, context);
                ASSERT_NE(file, nullptr);
                const QString parentPath = remotePath.left(remotePath.lastIndexOf('/'));
                file->setParentFolder(
                    parentPath.isEmpty() ? nullptr : VRLFile::fileWithPath(parentPath, context, false));
                file->setIsFolder(QFileInfo(local).isDir());
                if (QFileInfo(local).isFile()) {
                    const QByteArray cids = VRLGCIDUtils::cidListForPath(local);
                    file->setCidList(cids);
                    file->setGcid(VRLGCIDUtils::gcidFromCIDList(cids));
                    file->setFileSize(QFileInfo(local).size());
                }
                file->setModificationTime(vrlContentModificationDate(local));
                file->setFileStatusUp(statusUp);
                file->setFileStatusDown(statusDown);
            },
            [&](bool) { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 30));
    }

    // Changes a record inside one write task and waits for it.
    void editRecord(const QString& remotePath, const std::function<void(VRLFile&)>& edit) {
        bool done = false;
        model->saveDataWithBlock(
            [&](VRLContext& context) {
                VRLFile* file = VRLFile::fileWithPath(remotePath, context, false);
                ASSERT_NE(file, nullptr) << remotePath.toStdString();
                edit(*file);
            },
            [&](bool) { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 30));
    }

    std::optional<RecordState> record(const QString& remotePath) {
        std::optional<RecordState> state;
        model->syncReadDataWithBlock([&](VRLContext& context) {
            if (VRLFile* file = VRLFile::fileWithPath(remotePath, context, false))
                state = RecordState{file->fileStatusUp(), file->fileStatusDown(), file->isFolder(),
                                    file->fileSize(),     file->gcid(),           file->oldGCID(),
                                    file->pendingGCID()};
        });
        return state;
    }

    // Compares the folder with its listing as the watcher reads it, and waits for the save.
    void compare(const QString& relativePath, bool createModelIfNeeded = false) {
        const QString folder = relativePath == "/" ? root : root + relativePath;
        const auto listing = watcher->enumerateFilesInPath(QUrl::fromLocalFile(folder));
        ASSERT_TRUE(listing.has_value()) << folder.toStdString();
        compareListing(*listing, relativePath, createModelIfNeeded);
    }
    void compareListing(const VRLVorelPathWatcher::Listing& listing, const QString& relativePath,
                        bool createModelIfNeeded = false) {
        bool done = false;
        model->compareFolderContents(listing, relativePath, createModelIfNeeded, [&](bool) { done = true; });
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }, 30));
    }

    QTemporaryDir temp;
    QString root;
    QString outside;
    std::unique_ptr<VRLDataModel> model;
    VRLPathWatcher stream;
    std::unique_ptr<VRLVorelPathWatcher> watcher;
    std::atomic<int> commits{0};
};
