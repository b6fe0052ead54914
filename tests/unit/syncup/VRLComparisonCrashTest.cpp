// VRLComparisonCrashTest.cpp
//
// A kill in the middle of a folder comparison. A child process (this test executable, running the
// disabled child test below) compares the observed folder in a write task and dies at the task's
// last line, before its commit, as a kill -9 at that moment would leave the store. The restarted
// agent's first scan must still find the user's edit, and the commit must send it.
// Thread: main thread of the test.
#include "SyncUpFixture.h"

#include "gcid/VRLGCIDUtils.h"
#include "pathwatch/VRLPathWatcher.h"
#include "pathwatch/VRLVorelPathWatcher.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int kDiedBeforeCommit = 86;
constexpr char kStoreVariable[] = "VOREL_TEST_CRASH_STORE";
constexpr char kObservedVariable[] = "VOREL_TEST_CRASH_OBSERVED";

} // namespace

// Run only as the child of the test below, which names the store and the observed folder.
TEST(ComparisonCrashChild, DISABLED_ComparesTheObservedFolderAndDiesBeforeTheCommit) {
    const QString store = qEnvironmentVariable(kStoreVariable);
    const QString observed = qEnvironmentVariable(kObservedVariable);
    ASSERT_FALSE(store.isEmpty() || observed.isEmpty());
    VRLSettingsFactory::sharedInstance().setObservedURL(QUrl::fromLocalFile(observed));
    VRLDataModel model(store);
    VRLPathWatcher stream;
    VRLVorelPathWatcher watcher(model, stream);
    const auto listing = watcher.enumerateFilesInPath(QUrl::fromLocalFile(observed));
    ASSERT_TRUE(listing.has_value());
    model.saveDataWithBlock([&](VRLContext& context) {
        VRLDataModel::compareFolderContentsInContext(*listing, QStringLiteral("/"), false, context);
        std::fflush(nullptr);
        std::_Exit(kDiedBeforeCommit);
    });
    vrlRunMainLoopUntil([] { return false; }, 60);
    FAIL() << "the comparison never ran";
}

TEST_F(SyncUpTest, AnEditFoundByAComparisonKilledBeforeItsCommitIsSentAfterTheRestart) {
    put("/notes.txt", "first version");
    writeLocal("/notes.txt", "first version");
    record("/notes.txt", VRLFileStatusUpNormal);
    takeServiceHash();
    writeLocal("/notes.txt", "second version, from the user"); // the edit
    const QString edited = VRLGCIDUtils::stringWithGCID(gcidOfFile(local("/notes.txt")));

    // The agent stops; a process of its own compares the folder and is killed before the commit.
    const QString store = model->storePath();
    model.reset();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VOREL_TEST_KEEP_HOME"), QStringLiteral("1"));
    environment.insert(QString::fromLatin1(kStoreVariable), store);
    environment.insert(QString::fromLatin1(kObservedVariable), observedPath);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=ComparisonCrashChild.*"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << output.constData();
    ASSERT_EQ(child.exitCode(), kDiedBeforeCommit) << output.constData();
    VRLSettingsFactory::sharedInstance().setObservedURL(QUrl::fromLocalFile(observedPath));

    // The restart: the store as the kill left it, the first scan, then the commit.
    model = std::make_unique<VRLDataModel>(store);
    client->setDataModel(model.get());
    VRLPathWatcher stream;
    VRLVorelPathWatcher watcher(*model, stream);
    bool scanned = false;
    watcher.scanEntireFolder([&] { scanned = true; });
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return scanned; }, 60));
    EXPECT_EQ(state("/notes.txt").statusUp, VRLFileStatusUpPendingUpdate);
    EXPECT_TRUE(commitUntil([&] { return serviceTree().value("/notes.txt") == edited; }));
    // The commit's answer is written to the store by a task of its own, after the service has it.
    EXPECT_TRUE(vrlRunMainLoopUntil([&] { return state("/notes.txt").statusUp == VRLFileStatusUpNormal; }))
        << "statusUp " << state("/notes.txt").statusUp;
}
