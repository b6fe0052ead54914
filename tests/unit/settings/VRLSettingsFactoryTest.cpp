// The settings store: defaults, persistence, bandwidth arithmetic, the ignore list, pending paths,
// the observed folder and the erasing of per-user state.
#include "keychain/VRLGenericKeychainItem.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLHTTPRequest.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>
#include <unistd.h>

namespace {
// The shared store keeps its state from one test to the next, so tests put back the values they
// change, and the first test relies on running before the others.
VRLSettingsFactory& settings() { return VRLSettingsFactory::sharedInstance(); }

// Reads the raw file at the standard path, or returns an empty string when the file cannot be
// opened. This separates values that were written to disk from ones that were only registered.
QString defaultsFileText() {
    QFile file(VRLDefaultsStore::standardPath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}
} // namespace

// Runs first (gtest keeps file order): the store is fresh.
TEST(VRLSettingsFactory, FreshUserReadsTheDefaults) {
    auto& s = settings();
    EXPECT_EQ(s.bandwidthLimit(), 40);
    EXPECT_FALSE(s.isLimitingBandwidth());
    EXPECT_EQ(s.userNotificationType(), 1);
    EXPECT_FALSE(s.startAtLogin());
    EXPECT_TRUE(s.userEmail().isNull());
    EXPECT_TRUE(s.observedURL().isEmpty());
    EXPECT_TRUE(s.observedPath().isNull());
    // An unset event id reads as the largest quint64.
    EXPECT_EQ(s.latestPathFSEvent(), std::numeric_limits<quint64>::max());
    EXPECT_TRUE(s.pendingFSEventsPaths().isEmpty());
    EXPECT_FALSE(s.downloadsHostList().has_value());
    EXPECT_TRUE(s.latestHash().isNull());
    EXPECT_FALSE(s.hasUserCredentials());
    EXPECT_EQ(s.usedDiskSpaceDisplayString(), QString(""));
    // A fixed creation date, compared as seconds since the epoch.
    EXPECT_EQ(s.magicalFinderBusyCreationDate().toSecsSinceEpoch(), -753549904);
    // Registered defaults live in memory only.
    EXPECT_FALSE(defaultsFileText().contains(QStringLiteral("bandwidthLimit")));
}

// The engine's limit is the setting times 1024 while limiting is on: 40 gives 40960 and 100 gives
// 102400. While limiting is off it is 0, even right after the limit changes. The end restores 40
// and off for later tests.
TEST(VRLSettingsFactory, BandwidthLimitReachesTheEngineOnlyWhileLimiting) {
    auto& s = settings();
    s.setIsLimitingBandwidth(true);
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 40960);
    s.setIsLimitingBandwidth(false);
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 0);
    s.setBandwidthLimit(100);
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 0);
    s.setIsLimitingBandwidth(true);
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 102400);
    s.setIsLimitingBandwidth(false);
    s.setBandwidthLimit(40);
}

TEST(VRLSettingsFactory, IgnoreListMatchesWholeLowerCasedNames) {
    struct Case { QString name; bool ignored; };
    // Matching is against whole names, so "Icon\r" and "COM1" are ignored while "Icon", "com3" and
    // "con.txt" are not.
    for (const auto& c : {Case{QStringLiteral("Icon\r"), true}, {QStringLiteral(".DS_Store"), true},
                          {QStringLiteral("Thumbs.db"), true}, {QStringLiteral(".localized"), true},
                          {QStringLiteral("NUL"), true}, {QStringLiteral(".directory"), true}, {QStringLiteral("COM1"), true},
                          {QStringLiteral("Icon"), false}, {QStringLiteral("desktop.ini"), false},
                          {QStringLiteral("com3"), false}, {QStringLiteral("con.txt"), false}})
        EXPECT_EQ(VRLSettingsFactory::isIgnoredName(c.name), c.ignored) << c.name.toStdString();
    // The list holds 11 names.
    EXPECT_EQ(settings().fileNameIgnoreList().size(), 11);
}

TEST(VRLSettingsFactory, ValuesSurviveAReopenOfTheFile) {
    auto& s = settings();
    s.setPendingFSEventsPaths(QSet<QString>{QStringLiteral("/A"), QStringLiteral("/B b")});
    s.setLatestPathFSEvent(std::numeric_limits<quint64>::max() - 1);
    s.setDownloadsHostList(QStringList{QStringLiteral("http://h1/dl/__GCID__")});
    s.setLatestHash(QStringLiteral("rev-7"));
    EXPECT_EQ(s.pendingFSEventsPaths(), (QSet<QString>{QStringLiteral("/A"), QStringLiteral("/B b")}));

    // A second store on the same file reads what the first wrote.
    VRLDefaultsStore reopened(VRLDefaultsStore::standardPath());
    EXPECT_EQ(reopened.value(QStringLiteral("latestHash")).toString(), QStringLiteral("rev-7"));
    // One less than the largest quint64 comes back exactly, so the value does not pass through a
    // floating-point type on its way to the file and back.
    EXPECT_EQ(reopened.value(QStringLiteral("latestPathFSEvent")).toULongLong(), std::numeric_limits<quint64>::max() - 1);
    EXPECT_EQ(s.latestPathFSEvent(), std::numeric_limits<quint64>::max() - 1);
    EXPECT_EQ(s.downloadsHostList(), QStringList{QStringLiteral("http://h1/dl/__GCID__")});

    // An empty set is still stored as a key, while nullopt removes the key entirely.
    s.setPendingFSEventsPaths(QSet<QString>{});
    EXPECT_TRUE(s.defaults().contains(QStringLiteral("pendingFSEventsPaths")));
    EXPECT_TRUE(s.pendingFSEventsPaths().isEmpty());
    s.setPendingFSEventsPaths(std::nullopt);
    EXPECT_FALSE(s.defaults().contains(QStringLiteral("pendingFSEventsPaths")));
}

TEST(VRLSettingsFactory, CorruptOrUnreadableFileReadsAsAbsent) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("defaults.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length of 40 is given explicitly, so the embedded NUL and the bytes after it are written
    // too.
    file.write("[General\nlatestHash=\"unterminated\n\xff\xfe\x00garbage", 40);
    file.close();
    VRLDefaultsStore corrupt(path);
    // An unparsable file reads as having no values, and defaults registered afterwards still
    // apply.
    EXPECT_FALSE(corrupt.value(QStringLiteral("userEmail")).isValid());
    corrupt.registerDefaults({{QStringLiteral("bandwidthLimit"), 40}});
    EXPECT_EQ(corrupt.value(QStringLiteral("bandwidthLimit")).toInt(), 40);

    if (::geteuid() == 0)
        return; // root reads any file
    // With no permissions at all the file cannot be opened, and its values read as absent rather
    // than failing.
    file.setPermissions(QFileDevice::Permissions());
    VRLDefaultsStore unreadable(path);
    EXPECT_FALSE(unreadable.value(QStringLiteral("latestHash")).isValid());
}

TEST(VRLSettingsFactory, DiskSpaceText) {
    auto& s = settings();
    s.setSpaceUsed(qint64(1073741824));
    // Without a quota the text stays empty.
    EXPECT_EQ(s.usedDiskSpaceDisplayString(), QString(""));
    s.setSpaceQuota(qint64(5368709120));
    // 1 GiB used of a 5 GiB quota gives 1073741824 / 5368709120 = 20.00%, shown against 5.0GB.
    EXPECT_EQ(s.usedDiskSpaceDisplayString(), QStringLiteral("20.00% of 5.0GB"));
    s.setSpaceQuota(qint64(0));
    // A quota of 0 gives empty text, the same as an unknown one.
    EXPECT_EQ(s.usedDiskSpaceDisplayString(), QString(""));
    // Empty QVariants clear both values for later tests.
    s.setSpaceUsed(QVariant());
    s.setSpaceQuota(QVariant());
}

TEST(VRLSettingsFactory, ChangeSignalsFireAfterTheValueIsStored) {
    auto& s = settings();
    QString seen;
    // The slot reads the value back from the store, so the test passes only if the new email is
    // stored before the signal fires.
    auto connection = QObject::connect(&s, &VRLSettingsFactory::userEmailChanged, [&] { seen = s.userEmail(); });
    s.setUserEmail(QStringLiteral("someone@example.org"));
    QObject::disconnect(connection);
    EXPECT_EQ(seen, QStringLiteral("someone@example.org"));
    s.setUserEmail(QString());
}

TEST(VRLSettingsFactory, PersonalizeCreatesTheFolderOnceAndNeverTouchesAnExistingOne) {
    auto& s = settings();
    const QString parent = qEnvironmentVariable("HOME");
    // The observed folder is always Vorel.localized directly under the given parent.
    const QUrl observed = VRLSettingsFactory::observedURLInParentURL(QUrl::fromLocalFile(parent));
    EXPECT_EQ(observed.toLocalFile(), parent + QStringLiteral("/Vorel.localized"));
    s.setObservedURL(observed);
    s.personalizeObservedFolder();
    const QString path = observed.toLocalFile();
    EXPECT_TRUE(QFileInfo(path).isDir());
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/.directory")));
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral("/.localized/en.strings")));

    QDir(path + QStringLiteral("/.localized")).removeRecursively();
    QFile::remove(path + QStringLiteral("/.directory"));
    // Once the folder exists, personalizing again must not restore the marker files that were
    // removed.
    s.personalizeObservedFolder();
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/.localized")));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral("/.directory")));
    s.setObservedURL(QUrl());
}

TEST(VRLSettingsFactory, UnlinkErasesPerUserStateAndKeepsPreferences) {
    auto& s = settings();
    s.setUserEmail(QStringLiteral("user@example.org"));
    s.setUserPassword(QStringLiteral("secret"));
    s.setAccessTokenString(QStringLiteral("token__VRL__2030-01-01__VRL__refresh"));
    s.setObservedURL(QUrl::fromLocalFile(qEnvironmentVariable("HOME") + QStringLiteral("/Vorel.localized")));
    s.setLatestHash(QStringLiteral("h"));
    s.setLatestPathFSEvent(12);
    s.setPendingFSEventsPaths(QSet<QString>{QStringLiteral("/x")});
    s.setSpaceUsed(1);
    s.setSpaceQuota(2);
    s.setDownloadsHostList(QStringList{QStringLiteral("http://h/__GCID__")});
    s.setBandwidthLimit(77);
    s.setUserNotificationType(2);
    s.setStartAtLogin(true);
    // Set directly in the defaults, to check that unlinking also removes keys that have no setter.
    s.defaults().setValue(QStringLiteral("observedFolderIdentity"), QStringLiteral("2049:1234:0"));
    ASSERT_TRUE(s.hasUserCredentials());
    EXPECT_EQ(s.userPassword(), QStringLiteral("secret"));

    // Clears credentials, sync progress, quota, hosts, the observed folder and both keychain items
    // (the one under the email and the one under Access). Bandwidth, notification and login
    // preferences are kept.
    s.unlinkUserAccount();

    EXPECT_FALSE(s.hasUserCredentials());
    EXPECT_TRUE(s.userEmail().isNull());
    EXPECT_TRUE(s.latestHash().isNull());
    EXPECT_EQ(s.latestPathFSEvent(), std::numeric_limits<quint64>::max());
    EXPECT_TRUE(s.pendingFSEventsPaths().isEmpty());
    EXPECT_FALSE(s.spaceUsed().isValid());
    EXPECT_FALSE(s.spaceQuota().isValid());
    EXPECT_FALSE(s.downloadsHostList().has_value());
    EXPECT_TRUE(s.observedURL().isEmpty());
    EXPECT_FALSE(s.defaults().contains(QStringLiteral("observedFolderIdentity")));
    EXPECT_FALSE(VRLGenericKeychainItem::genericKeychainItemForService(QStringLiteral("Vorel"), QStringLiteral("user@example.org")));
    EXPECT_FALSE(VRLGenericKeychainItem::genericKeychainItemForService(QStringLiteral("Vorel"), QStringLiteral("Access")));
    EXPECT_EQ(s.bandwidthLimit(), 77);
    EXPECT_EQ(s.userNotificationType(), 2);
    EXPECT_TRUE(s.startAtLogin());
    // A new sign-in starts from empty secrets.
    s.setUserEmail(QStringLiteral("next@example.org"));
    // With no keychain item for the new email, the password reads as an empty string, not a null
    // one.
    EXPECT_EQ(s.userPassword(), QString(""));
    s.unlinkUserAccount();
}
