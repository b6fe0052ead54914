// Launch of the agent: the log file, the single-instance rule between two processes, and the
// headless start without anybody signed in.
#include "VRLTestSupport.h"
#include "agent/VRLLogFile.h"
#include "agent/VRLSingleInstance.h"
#include "platform/VRLLog.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The built agent executable, found under the build folder.
QString vorelBinary() {
    return vrlBinaryDir() + QStringLiteral("/src/app/vorel");
}

// A private home for one run of the agent.
QProcessEnvironment environmentFor(const QTemporaryDir& home) {
    // Starts from this process's environment and points HOME and the config, data and cache
    // folders into `home`. XDG_RUNTIME_DIR is the one directory each launch shares with the test
    // process.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    return env;
}

QStringList logFiles(const QTemporaryDir& home) {
    // Only names matching "vorel *.log" in the cache's org.vorel.agent folder count as logs.
    return QDir(home.filePath(QStringLiteral("cache/org.vorel.agent")))
        .entryList({QStringLiteral("vorel *.log")});
}

int modeOf(const QString& path) {
    struct stat info {};
    // lstat examines a link itself rather than its target. The result is the permission bits
    // masked with 07777, or -1 when the path does not exist.
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

// "vorel 2026-11-<day>-08-00-00.log" holding `size` bytes.
QString writeOldLog(const QString& folder, int day, int size) {
    // The day is padded to two digits, so day 3 gives "vorel 2026-11-03-08-00-00.log".
    const QString name = QStringLiteral("vorel 2026-11-%1-08-00-00.log").arg(day, 2, 10, QLatin1Char('0'));
    vrlWriteFile(folder + QLatin1Char('/') + name, QByteArray(size, 'l'));
    return name;
}

} // namespace

TEST(VRLLogFile, PruningKeepsTheNewestWithinBoundsAndOnlyRemovesOurLogs) {
    // keptFiles and keptBytes are the bounds handed to pruneLogFiles, and kept lists the days
    // expected to survive. The current day 03 is in every list: with a bound of one file it is 03
    // that stays, not the newer 06.
    struct Case {
        int keptFiles;
        qint64 keptBytes;
        QStringList kept;
    };
    // Days 01..06, 100 bytes each; the current log (day 03, 250 bytes) is not the newest: a clock
    // set back must not cost it.
    for (const Case& c :
         {Case{4, 10000, {"03", "04", "05", "06"}}, Case{10, 450, {"03", "05", "06"}}, // 250 + 100 + 100
          Case{10, 100, {"03"}}, // the current one alone exceeds the bound
          Case{1, 10000, {"03"}}, Case{10, 10000, {"01", "02", "03", "04", "05", "06"}}}) {
        QTemporaryDir folder;
        QString current;
        for (int day = 1; day <= 6; ++day) {
            const QString name = writeOldLog(folder.path(), day, day == 3 ? 250 : 100);
            if (day == 3) current = folder.filePath(name);
        }
        // Not ours, or not a plain file: never counted, never removed.
        const QString outside = folder.filePath(QStringLiteral("outside"));
        vrlWriteFile(outside + QStringLiteral("/target.log"), "keep");
        QFile::link(outside + QStringLiteral("/target.log"),
                    folder.filePath(QStringLiteral("vorel 2026-10-01-08-00-00.log")));
        QDir().mkpath(folder.filePath(QStringLiteral("vorel 2026-10-02-08-00-00.log")));
        const QStringList strangers{QStringLiteral("notes.txt"), QStringLiteral("vorel backup.log"),
                                    QStringLiteral("vorel 2026-10-03-08-00-00.log.gz")};
        for (const QString& name : strangers)
            vrlWriteFile(folder.filePath(name), "mine");

        // The count of removed files covers only the six dated logs; the second case keeps three
        // of them, so three are removed.
        const int removed = VRLLogFile::pruneLogFiles(folder.path(), current, c.keptFiles, c.keptBytes);

        QStringList kept;
        for (int day = 1; day <= 6; ++day)
            if (QFileInfo::exists(folder.filePath(
                    QStringLiteral("vorel 2026-11-%1-08-00-00.log").arg(day, 2, 10, QLatin1Char('0')))))
                kept << QStringLiteral("%1").arg(day, 2, 10, QLatin1Char('0'));
        EXPECT_EQ(kept, c.kept) << c.keptFiles << " files, " << c.keptBytes << " bytes";
        EXPECT_EQ(removed, 6 - c.kept.size());
        for (const QString& name : strangers)
            EXPECT_TRUE(QFileInfo::exists(folder.filePath(name))) << qPrintable(name);
        // The link and the directory stay in place, and the link's target keeps its contents.
        EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("vorel 2026-10-01-08-00-00.log"))).isSymLink());
        EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("vorel 2026-10-02-08-00-00.log"))).isDir());
        EXPECT_EQ(vrlReadFile(outside + QStringLiteral("/target.log")), QByteArray("keep"));
    }
}

TEST(VRLLogFile, AFileThatGrowsPastItsSizeIsFollowedByANewOne) {
    const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/org.vorel.agent");
    const QStringList before = QDir(folder).entryList({QStringLiteral("vorel *.log")});
    // Standard error is duplicated first so that it can be restored once the redirection is done.
    const int saved = dup(STDERR_FILENO);
    const QString first =
        VRLLogFile::redirectStandardError(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)), 2000);
    const QByteArray filler(100, 'f');
    // Thirty lines of more than 100 bytes each add up to over 3000 bytes, past the bound of 2000,
    // so a turn-over has to happen.
    for (int i = 0; i < 30; ++i)
        VRLLog("line %d %s", i, filler);
    vrl_log_detail::setLogTurnOver(0, nullptr);
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    ASSERT_FALSE(first.isNull());
    const qint64 firstSize = QFileInfo(first).size();
    EXPECT_GT(firstSize, 2000);
    EXPECT_LT(firstSize, 2300); // the line that passed the size is the last one
    QStringList added = QDir(folder).entryList({QStringLiteral("vorel *.log")});
    // Removing the names that existed before and the first file's name leaves only the file the
    // turn-over created.
    for (const QString& name : before + QStringList{QFileInfo(first).fileName()})
        added.removeAll(name);
    ASSERT_EQ(added.size(), 1) << qPrintable(added.join(QLatin1Char(',')));
    QFile latest(folder + QLatin1Char('/') + added.first()); // named for the moment of the turn-over
    ASSERT_TRUE(latest.open(QIODevice::ReadOnly));
    const QByteArray rest = latest.readAll();
    EXPECT_TRUE(rest.contains("] line 29 ")) << rest.constData();
    EXPECT_FALSE(rest.contains("] line 0 "));
    EXPECT_EQ(modeOf(latest.fileName()), 0600);
}

TEST(VRLAgentLaunch, LaunchKeepsTenLogsAndMakesTheAgentsFilesPrivate) {
    QTemporaryDir home;
    const QString cache = home.filePath(QStringLiteral("cache/org.vorel.agent"));
    const QString config = home.filePath(QStringLiteral("config/org.vorel.agent"));
    QDir().mkpath(cache);
    QDir().mkpath(config);
    for (int day = 1; day <= 12; ++day)
        writeOldLog(cache, day, 10);
    vrlWriteFile(config + QStringLiteral("/defaults.ini"), "[General]\nuserEmail=someone@example.com\n");
    for (const QString& path : {cache, config, config + QStringLiteral("/defaults.ini"),
                                cache + QStringLiteral("/vorel 2026-11-12-08-00-00.log")})
        ::chmod(QFile::encodeName(path).constData(), QFileInfo(path).isDir() ? 0755 : 0644);

    QProcess agent;
    agent.setProcessEnvironment(environmentFor(home));
    agent.start(vorelBinary(), {QStringLiteral("--headless")});
    ASSERT_TRUE(agent.waitForFinished(20000));
    // Exit code 2 is the same as for the headless launch without an account further down.
    EXPECT_EQ(agent.exitCode(), 2);

    const QStringList logs = logFiles(home);
    ASSERT_EQ(logs.size(), 10) << qPrintable(logs.join(QLatin1Char(',')));
    EXPECT_FALSE(logs.contains(QStringLiteral("vorel 2026-11-03-08-00-00.log"))); // the oldest went
    EXPECT_TRUE(logs.contains(QStringLiteral("vorel 2026-11-04-08-00-00.log")));
    // The data folder is checked too, although the test never created it.
    for (const QString& folder : {cache, config, home.filePath(QStringLiteral("data/org.vorel.agent"))})
        EXPECT_EQ(modeOf(folder), 0700) << qPrintable(folder);
    for (const QString& log : logs)
        EXPECT_EQ(modeOf(cache + QLatin1Char('/') + log), 0600) << qPrintable(log);
    EXPECT_EQ(modeOf(config + QStringLiteral("/defaults.ini")), 0600);
}

TEST(VRLLogFile, NameCarriesTheLaunchSecondAndASecondLaunchAppends) {
    const QDateTime launch(QDate(2026, 12, 12), QTime(14, 20, 53));
    // The name carries the launch time down to the second.
    EXPECT_EQ(VRLLogFile::fileNameForDate(launch), QStringLiteral("vorel 2026-12-12-14-20-53.log"));

    const int saved = dup(STDERR_FILENO);
    const QString first = VRLLogFile::redirectStandardError(launch);
    fprintf(stderr, "first launch\n");
    // A second redirection with the same launch time returns the same path and appends to the file
    // instead of truncating it.
    const QString second = VRLLogFile::redirectStandardError(launch);
    fprintf(stderr, "second launch\n");
    fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);

    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(first, second);
    EXPECT_EQ(modeOf(first), 0600);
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
    // Standard output tells how to sign in, and exactly one log exists: the one this launch wrote.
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
    // This process holds the lock, so the launched agent finds it taken.
    ASSERT_TRUE(running.acquire());

    QTemporaryDir home;
    QProcess second;
    second.setProcessEnvironment(environmentFor(home));
    second.start(vorelBinary(), {QStringLiteral("--headless")});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(second.readAllStandardError().contains("already running"));
    // The cache folder was never created, so the instance check comes before any log setup.
    EXPECT_FALSE(QFileInfo::exists(home.filePath(QStringLiteral("cache/org.vorel.agent"))));
}
