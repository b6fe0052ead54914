// Finding and creating the standard directories.
#include "settings/VRLDirectoryLocations.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <unistd.h>

TEST(VRLDirectoryLocations, CreatesNestedCacheFoldersAndFindsThemAgain) {
    // The error starts out filled in, so the test can see that a successful call clears it.
    VRLError error(QStringLiteral("stale"), 9, QStringLiteral("cleared on success"));
    const QString path = findOrCreateDirectory(VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
                                               QStringLiteral("org.vorel.agent/Nested/Deeper"), &error);
    // The folder is created under XDG_CACHE_HOME with every missing level made. A second call
    // without an error pointer returns the same path.
    EXPECT_EQ(path, qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/org.vorel.agent/Nested/Deeper"));
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(findOrCreateDirectory(VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
                                    QStringLiteral("org.vorel.agent/Nested/Deeper")),
              path);
}

// A plain file where the folder should be makes the call return a null string along with code 1 in
// DirectoryLocationDomain. userInfo carries the requested directory and domain as integers.
TEST(VRLDirectoryLocations, PlainFileInTheWayIsErrorOneAndDownloadsPathIsAbsent) {
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/org.vorel.agent");
    QDir().mkpath(cache);
    QFile blocker(cache + QStringLiteral("/PendingDownloads"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    VRLError error;
    EXPECT_TRUE(findOrCreateDirectory(VRLSearchPathDirectory::Caches, VRLSearchPathDomain::User,
                                      QStringLiteral("org.vorel.agent/PendingDownloads"), &error)
                    .isNull());
    EXPECT_EQ(error.domain, QStringLiteral("DirectoryLocationDomain"));
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.description, QStringLiteral("File exists at requested directory location."));
    EXPECT_EQ(error.userInfo.value(QStringLiteral("NSSearchPathDirectory")).toInt(), 13);
    EXPECT_EQ(error.userInfo.value(QStringLiteral("NSSearchPathDomainMask")).toInt(), 1);

    auto& settings = VRLSettingsFactory::sharedInstance();
    // The settings path reads as null while the file blocks it.
    EXPECT_TRUE(settings.pendingDownloadsPath().isNull());
    // Nothing was cached: once the file is gone, the next call makes the folder.
    ASSERT_TRUE(QFile::remove(blocker.fileName()));
    // After the file is removed, the same call creates the folder and returns its path, which
    // shows the earlier failure was not remembered.
    EXPECT_EQ(settings.pendingDownloadsPath(), cache + QStringLiteral("/PendingDownloads"));
    EXPECT_TRUE(QFileInfo(settings.completedDownloadsPath()).isDir());
}

TEST(VRLDirectoryLocations, UncreatableFolderHandsBackTheSystemsReason) {
    const QString base = qEnvironmentVariable("HOME") + QStringLiteral("/readonly");
    QDir().mkpath(base);
    // Owner read and execute but no write, so making base/a fails, and the error text has to name
    // that first folder that could not be created.
    QFile::setPermissions(base, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() == 0)
        GTEST_SKIP() << "root ignores folder permissions";
    const VRLError error = vrlCreateDirectory(base + QStringLiteral("/a/b"));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(error.description.contains(base + QStringLiteral("/a"))) << error.description.toStdString();
}
