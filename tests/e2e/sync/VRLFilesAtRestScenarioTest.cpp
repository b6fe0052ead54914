// VRLFilesAtRestScenarioTest.cpp
//
// What the agent leaves on the disk beside the observed folder, end to end: log lines that a
// file's name cannot forge, and its own folders and files readable by the user alone.
#include "SyncScenario.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

int modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

} // namespace

TEST_F(SyncScenario, ANameWithANewlineCannotForgeALogLineAndTheAgentsFilesArePrivate) {
    const QByteArray forged = "2026-01-01 00:00:00.000 vorel[1] VRLAgent::logout [Line 1] Signed out";
    const QString name = QStringLiteral("/evil\n") + QString::fromLatin1(forged) + QStringLiteral(".txt");
    startService();
    servicePut("/kept.txt", "kept");
    writeLocal(name, "a name that tries to write its own log line");
    startAgent();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(serviceGet(name), "a name that tries to write its own log line");

    const QByteArray log = agentLog();
    // The name was logged, on one line, with its newline written as "\n".
    EXPECT_TRUE(log.contains("evil\\n" + forged)) << "the name is not in the log";
    for (const QByteArray& line : log.split('\n'))
        EXPECT_FALSE(line.startsWith(forged)) << line.constData();

    const QString home = agentHome->path();
    for (const QString& folder :
         {QStringLiteral("/.config"), QStringLiteral("/.local/share"), QStringLiteral("/.cache")}) {
        const QString ours = home + folder + QStringLiteral("/org.vorel.agent");
        EXPECT_EQ(modeOf(ours), 0700) << qPrintable(ours);
        for (const QFileInfo& entry :
             QDir(ours).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            EXPECT_EQ(modeOf(entry.filePath()), entry.isDir() ? 0700 : 0600) << qPrintable(entry.filePath());
    }
    // The store and its journal files, made by SQLite, are among them.
    EXPECT_TRUE(QFileInfo::exists(home + QStringLiteral("/.local/share/org.vorel.agent/vorel.db-wal")));
}
