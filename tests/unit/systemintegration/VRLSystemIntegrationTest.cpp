// System integration on the test's private home: the autostart entry and the recorded choice, the
// file manager bookmark, and the desktop link in each state the desktop may already be in.
#include "settings/VRLSystemIntegration.h"
#include "VRLTestSupport.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace {

// Captures what is logged (standard error) while it lives.
class LogCapture {
public:
    // Flushes stderr first so that text buffered before the capture still goes to the real stream.
    // It then keeps a duplicate of the original descriptor in m_saved and points descriptor 2 at
    // the temporary file, so everything the process writes to standard error lands in the file
    // until restore runs.
    LogCapture() {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        m_file.open();
        dup2(m_file.handle(), STDERR_FILENO);
    }
    ~LogCapture() { restore(); }
    // Ends the capture before reading, so output after the first call goes back to the real
    // stderr. A second call reads the same file again and returns the same text.
    QString text() {
        restore();
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll());
    }

private:
    // An m_saved of -1 marks the capture as already ended, so the destructor after a text() call
    // does nothing. The flush before dup2 sends bytes still buffered by stdio into the file rather
    // than into the restored stream.
    void restore() {
        if (m_saved < 0) return;
        std::fflush(stderr);
        dup2(m_saved, STDERR_FILENO);
        close(m_saved);
        m_saved = -1;
    }
    QTemporaryFile m_file;
    int m_saved = -1;
};

// The path where the desktop shortcut tests expect the link, named Vorel on the test home's
// desktop.
QString desktopLink() {
    return QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + QStringLiteral("/Vorel");
}

QString readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Creates the directory under the test home and returns it as a file URL. For a name with a space,
// such as "Vorel Sync.localized", the encoded form holds %20, which the bookmark test checks.
QUrl folder(const char* name) {
    const QString path = vrlTestHome() + QLatin1Char('/') + QLatin1String(name);
    QDir().mkpath(path);
    return QUrl::fromLocalFile(path);
}

} // namespace

TEST(VRLSystemIntegration, StartAtLoginWritesAndRemovesTheAutostartEntryAndRecordsTheChoice) {
    auto& settings = VRLSettingsFactory::sharedInstance();
    const QString entry = VRLSystemIntegration::autostartEntryPath();
    EXPECT_EQ(entry, vrlTestHome() + "/config/autostart/org.vorel.agent.desktop");

    // The program cannot be found (as when it cannot be registered): still written and recorded.
    VRLSystemIntegration::setProgramPathForTesting(vrlTestHome() + "/no such dir/vorel");
    // The capture starts after the program path is overridden and is read before any check, so
    // only the output of setStartAtLogin is inspected.
    LogCapture log;
    VRLSystemIntegration::setStartAtLogin(true);
    const QString logged = log.text();
    EXPECT_TRUE(settings.startAtLogin());
    EXPECT_TRUE(logged.contains("LSRegisterURL failed :: 2")) << qPrintable(logged);
    EXPECT_TRUE(logged.contains("SMLoginItemSetEnabled went ok")) << qPrintable(logged);
    const QString contents = readFile(entry);
    EXPECT_TRUE(contents.startsWith("[Desktop Entry]\nType=Application\n")) << qPrintable(contents);
    // The program path contains spaces, so the Exec value must appear quoted.
    EXPECT_TRUE(contents.contains(QString("Exec=\"%1/no such dir/vorel\"\n").arg(vrlTestHome())))
        << qPrintable(contents);

    LogCapture offLog;
    VRLSystemIntegration::setStartAtLogin(false);
    const QString offLogged = offLog.text();
    EXPECT_FALSE(settings.startAtLogin());
    EXPECT_FALSE(QFile::exists(entry));
    EXPECT_FALSE(offLogged.contains("LSRegisterURL")) << "disabling registers nothing";
    EXPECT_TRUE(offLogged.contains("SMLoginItemSetEnabled went ok"));

    // An autostart folder that cannot be made: "not good", and the choice is recorded anyway.
    QDir(vrlTestHome() + "/config").rmdir("autostart");
    // A plain file at the autostart path makes creating that directory fail. The entry cannot be
    // written, yet the choice must still be recorded as on.
    QFile blocker(vrlTestHome() + "/config/autostart");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture failLog;
    VRLSystemIntegration::setStartAtLogin(true);
    EXPECT_TRUE(failLog.text().contains("SMLoginItemSetEnabled went not good"));
    EXPECT_TRUE(settings.startAtLogin());
    // Removes the blocker and clears the program path override so the shared test home and
    // settings are left without them.
    QFile::remove(blocker.fileName());
    VRLSystemIntegration::setProgramPathForTesting({});
}

TEST(VRLSystemIntegration, ExecLineQuotesWhatTheDesktopEntryFormatReserves) {
    const QByteArray entry = VRLSystemIntegration::autostartEntry(R"(/opt/a "b" $c `d` \e 100%/vorel)");
    EXPECT_TRUE(entry.contains(R"(Exec="/opt/a \\"b\\" \\$c \\`d\\` \\\\e 100%%/vorel")"
                               "\n"))
        << entry.constData();
}

TEST(VRLSystemIntegration, SidebarBookmarkIsAppendedOnce) {
    const QString path = VRLSystemIntegration::bookmarksPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The expected contents show a newline inserted after this line before the bookmark is added,
    // so the user's line stays whole.
    file.write("file:///home/other/Music Music"); // the user's own line, without a final newline
    file.close();

    const QUrl location = folder("Vorel Sync.localized");
    LogCapture log;
    // The second call must find the bookmark already present, since the file ends up with exactly
    // one bookmark line.
    VRLSystemIntegration::addFinderSidebarItem(location);
    VRLSystemIntegration::addFinderSidebarItem(location);
    EXPECT_TRUE(
        log.text().contains(QString("Adding Finder Sidebar item for : '%1'").arg(location.toString())));
    EXPECT_EQ(readFile(path),
              "file:///home/other/Music Music\n" + QString::fromLatin1(location.toEncoded()) + "\n");
    EXPECT_TRUE(readFile(path).contains("Vorel%20Sync.localized"));
}

TEST(VRLSystemIntegration, DesktopShortcutInEachStateOfTheDesktop) {
    const QUrl first = folder("Vorel.localized");
    const QUrl second = folder("elsewhere/Vorel.localized");
    const QString link = desktopLink();

    {
        LogCapture log;
        VRLSystemIntegration::addDesktopShortcut(first);
        EXPECT_TRUE(log.text().contains("Created symlink at " + link));
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), first.toLocalFile());
    }
    {
        LogCapture log;
        // Same target as before: the existing link is kept and only the "already points" message
        // is logged.
        VRLSystemIntegration::addDesktopShortcut(first);
        EXPECT_TRUE(log.text().contains("SymLink already points to the right place"));
    }
    {
        LogCapture log; // a link pointing elsewhere is replaced
        VRLSystemIntegration::addDesktopShortcut(second);
        EXPECT_TRUE(log.text().contains("Created symlink at " + link));
        EXPECT_EQ(QFileInfo(link).symLinkTarget(), second.toLocalFile());
    }
    {
        // A real folder named "Vorel" is the user's: left alone, and no link is made.
        QFile::remove(link);
        // The /mine entry makes this a non-empty real folder, so the check at the end shows its
        // contents were not touched.
        QDir().mkpath(link + "/mine");
        LogCapture log;
        VRLSystemIntegration::addDesktopShortcut(first);
        const QString logged = log.text();
        EXPECT_TRUE(logged.contains(QString("Error linking '%1' to '%2' :: ").arg(first.toLocalFile(), link)))
            << qPrintable(logged);
        EXPECT_FALSE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QFileInfo::exists(link + "/mine"));
    }
}
