// The agent's config, data and cache folders and their files are the user's alone, on a new
// install and on one an older agent left readable by others.
#include "settings/VRLPrivateFolders.h"
#include "VRLTestSupport.h"
#include "settings/VRLDefaultsStore.h"
#include "settings/VRLDirectoryLocations.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Points the XDG homes into a fresh folder for one test and back afterwards.
class PrivateFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* name : kNames) {
            saved.append(qgetenv(name));
            qputenv(name, home.filePath(QString::fromLatin1(name)).toUtf8());
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i)
            qputenv(kNames[i], saved.at(i));
    }
    QString ours(const char* xdg) const {
        return home.filePath(QString::fromLatin1(xdg)) + QStringLiteral("/org.vorel.agent");
    }
    static constexpr const char* kNames[3] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
    QTemporaryDir home;
    QList<QByteArray> saved;
};

// -1 when the path is missing; links are not followed.
int modeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return -1;
    return int(info.st_mode & 07777);
}

void makeWithMode(const QString& path, int mode, bool folder = false) {
    if (folder)
        ASSERT_TRUE(QDir().mkpath(path));
    else
        ASSERT_TRUE(vrlWriteFile(path, "x"));
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

} // namespace

TEST_F(PrivateFolders, ANewInstallIsPrivateFromTheStart) {
    const mode_t old = ::umask(022);
    VRLPrivateFolders::secure();
    const QString pending = findOrCreateDirectory(VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
                                                  QStringLiteral("org.vorel.agent/PendingDownloads"));
    VRLDefaultsStore defaults(ours("XDG_CONFIG_HOME") + QStringLiteral("/defaults.ini"));
    defaults.setValue(QStringLiteral("userEmail"), QStringLiteral("a@example.com"));
    defaults.setValue(QStringLiteral("observedURL"), QStringLiteral("file:///home/a/Vorel.localized"));
    ::umask(old);

    for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        EXPECT_EQ(modeOf(ours(xdg)), 0700) << xdg;
    EXPECT_EQ(modeOf(pending), 0700);
    // The store exists before SQLite makes it, so that its journal files take its private mode.
    EXPECT_EQ(modeOf(ours("XDG_DATA_HOME") + QStringLiteral("/vorel.db")), 0600);
    EXPECT_EQ(modeOf(ours("XDG_CONFIG_HOME") + QStringLiteral("/defaults.ini")), 0600);
    EXPECT_EQ(defaults.value(QStringLiteral("userEmail")).toString(), QStringLiteral("a@example.com"));
    // The standard folders themselves are made as any program makes them.
    EXPECT_EQ(modeOf(home.filePath(QStringLiteral("XDG_CACHE_HOME"))), 0755);
}

TEST_F(PrivateFolders, AnOlderInstallIsTightenedAndNothingElseIsTouched) {
    const QString config = ours("XDG_CONFIG_HOME"), data = ours("XDG_DATA_HOME"),
                  cache = ours("XDG_CACHE_HOME");
    makeWithMode(config, 0755, true);
    makeWithMode(data, 0775, true);
    makeWithMode(cache, 0755, true);
    makeWithMode(cache + QStringLiteral("/PendingDownloads"), 0755, true);
    const QString partial = cache + QStringLiteral("/PendingDownloads/partial");
    makeWithMode(partial, 0644); // becomes a file of the observed folder: its mode is not ours to set
    const QString outside = home.filePath(QStringLiteral("outside.txt"));
    makeWithMode(outside, 0644);
    ASSERT_EQ(
        ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(data + "/link").constData()), 0);
    struct File {
        QString path;
        int before;
        int after;
    };
    const QList<File> files{{config + QStringLiteral("/defaults.ini"), 0644, 0600},
                            {data + QStringLiteral("/vorel.db"), 0644, 0600},
                            {data + QStringLiteral("/vorel.db-wal"), 0644, 0600},
                            {data + QStringLiteral("/vorel.db-shm"), 0664, 0600},
                            {data + QStringLiteral("/keychain.json"), 0604, 0600},
                            {cache + QStringLiteral("/vorel 2026-12-12-14-20-53.log"), 0644, 0600},
                            {cache + QStringLiteral("/already.log"), 0600, 0600},
                            {cache + QStringLiteral("/readonly"), 0444, 0400}};
    for (const File& file : files)
        makeWithMode(file.path, file.before);

    VRLPrivateFolders::secure();

    for (const QString& folder : {config, data, cache, cache + QStringLiteral("/PendingDownloads")})
        EXPECT_EQ(modeOf(folder), 0700) << qPrintable(folder);
    for (const File& file : files)
        EXPECT_EQ(modeOf(file.path), file.after) << qPrintable(file.path);
    EXPECT_EQ(modeOf(partial), 0644);
    EXPECT_EQ(modeOf(outside), 0644);
    EXPECT_EQ(vrlReadFile(data + QStringLiteral("/vorel.db")), QByteArray("x"));
}
