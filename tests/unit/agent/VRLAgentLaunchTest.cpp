// Launch of the agent: the log file, the single-instance rule between two processes, and the
// headless start without anybody signed in.
#include "agent/VRLLogFile.h"
#include "agent/VRLSingleInstance.h"
#include "VRLTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

QString vorelBinary() { return vrlBinaryDir() + QStringLiteral("/src/app/vorel"); }

// A private home for one run of the agent.
QProcessEnvironment environmentFor(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    return env;
}

QStringList logFiles(const QTemporaryDir& home) {
    return QDir(home.filePath(QStringLiteral("cache/org.vorel.agent"))).entryList({QStringLiteral("vorel *.log")});
}

} // namespace

TEST(VRLLogFile, NameCarriesTheLaunchSecondAndASecondLaunchAppends) {
    const QDateTime launch(QDate(2026, 12, 12), QTime(14, 20, 53));
    EXPECT_EQ(VRLLogFile::fileNameForDate(launch), QStringLiteral("vorel 2026-12-12-14-20-53.log"));

    const int saved = dup(STDERR_FILENO);
    const QString first = VRLLogFile::redirectStandardError(launch);
    fprintf(stderr, "first launch\n");
    const QString second = VRLLogFile::redirectStandardError(launch);
    fprintf(stderr, "second launch\n");
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, second);
    EXPECT_TRUE(first.endsWith(QStringLiteral("/org.vorel.agent/vorel 2026-12-12-14-20-53.log")));
    QFile log(first);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll(), QByteArray("first launch\nsecond launch\n"));
}

TEST(VRLAgentLaunch, HeadlessWithoutAccountExplainsHowToSignIn) {
    QTemporaryDir home;
    QProcess agent;
    agent.setProcessEnvironment(environmentFor(home));
    agent.start(vorelBinary(), {QStringLiteral("--headless")});
    ASSERT_TRUE(agent.waitForFinished(20000));
    EXPECT_EQ(agent.exitCode(), 2);
    EXPECT_TRUE(agent.readAllStandardOutput().contains("vorel login --email"));
    const QStringList logs = logFiles(home);
    ASSERT_EQ(logs.size(), 1);
    QFile log(home.filePath(QStringLiteral("cache/org.vorel.agent/") + logs.first()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_TRUE(log.readAll().contains("] Vorel version "));
}

TEST(VRLAgentLaunch, SecondInstanceEndsBeforeTouchingTheLogFolder) {
    // This test process plays the running agent: it holds the same lock a running agent holds.
    VRLSingleInstance running;
    ASSERT_TRUE(running.acquire());

    QTemporaryDir home;
    QProcess second;
    second.setProcessEnvironment(environmentFor(home));
    second.start(vorelBinary(), {QStringLiteral("--headless")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("cache/org.vorel.agent"))));
}
