// VRLFileSecretStoreTest.cpp
//
// What only the file backend promises: the file is its owner's alone, it is replaced whole (a
// failed write leaves the previous file intact), and an unreadable file is set aside, not lost.
#include "keychain/VRLFileSecretStore.h"
#include "keychain/VRLGenericKeychainItem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Tests the promises specific to the file backend of the secret store. A fixture places the
// store's file in a fresh temporary directory and provides helpers for the file's mode bits,
// inode, bytes and neighbouring files. Some tests change process-wide state: the umask, the
// file-size limit and the SIGXFSZ handler. Each is restored right after the single store call that
// needs it, before any assertion can return early.
class FileSecretStore : public ::testing::Test {
protected:
    QString path() const { return directory.filePath(QStringLiteral("org.vorel.agent/keychain.json")); }
    static mode_t modeOf(const QString& file) {
        struct stat info {};
        EXPECT_EQ(::stat(QFile::encodeName(file).constData(), &info), 0) << file.toStdString();
        // Keeps only the permission bits, so the result compares directly with 0600 without the
        // file-type bits.
        return info.st_mode & 07777;
    }
    // A changed inode number separates a new file renamed into place from an overwrite of the same
    // file.
    static ino_t inodeOf(const QString& file) {
        struct stat info {};
        ::stat(QFile::encodeName(file).constData(), &info);
        return info.st_ino;
    }
    // Hidden files are listed too, so a leftover temporary file is caught even if its name starts
    // with a dot.
    QStringList filesBeside() const { return QFileInfo(path()).dir().entryList(QDir::Files | QDir::Hidden); }
    static QByteArray contents(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // The attributes of a generic item for service Vorel and account bob, used both to add and to
    // find.
    static VRLSecretAttributes bob() {
        return VRLGenericKeychainItem::attributesForService(QStringLiteral("Vorel"), QStringLiteral("bob"));
    }

    QTemporaryDir directory;
};

TEST_F(FileSecretStore, DefaultPathIsInTheDataDirectory) {
    EXPECT_EQ(VRLFileSecretStore::defaultPath(),
              qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/org.vorel.agent/keychain.json"));
}

TEST_F(FileSecretStore, FileIsOwnerOnlyAndEveryChangeReplacesItWhole) {
    const mode_t previousMask = ::umask(0); // even a permissive umask must not widen the mode
    VRLFileSecretStore store(path());
    auto added = store.add(bob(), QStringLiteral("Vorel"), "hunter2");
    ::umask(previousMask);
    ASSERT_TRUE(added);
    // Getting 0600 while the umask was 0 shows that the store sets the mode itself.
    EXPECT_EQ(modeOf(path()), mode_t(0600));
    EXPECT_EQ(filesBeside(), QStringList{QStringLiteral("keychain.json")});
    EXPECT_FALSE(contents(path()).contains("hunter2")) << "kept as base64, not in the clear of a grep";

    const ino_t before = inodeOf(path());
    ASSERT_TRUE(store.replaceSecret(added.value(), "changed"));
    EXPECT_NE(inodeOf(path()), before); // renamed into place, not rewritten in place
    EXPECT_EQ(filesBeside(), QStringList{QStringLiteral("keychain.json")});
    EXPECT_EQ(modeOf(path()), mode_t(0600));

    // A mode loosened by someone else is tightened on the next read.
    ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), 0644), 0);
    auto found = store.find(bob());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->secret, QByteArray("changed"));
    EXPECT_EQ(modeOf(path()), mode_t(0600));
}

TEST_F(FileSecretStore, FailedWriteLeavesThePreviousFileWhole) {
    VRLFileSecretStore store(path());
    ASSERT_TRUE(store.add(bob(), QStringLiteral("Vorel"), "first"));
    const QByteArray before = contents(path());

    // A file-size limit just above the current file makes the next write fail halfway, as a full
    // disk would.
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, which ends the process by default; with the signal
    // ignored, the write fails with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = previous;
    // The limit is the current size plus 16 bytes, far less than the 8192-byte secret about to be
    // added, so writing the new contents stops partway.
    limited.rlim_cur = rlim_t(before.size() + 16);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const VRLResult<QString> added = store.add(
        VRLGenericKeychainItem::attributesForService(QStringLiteral("Vorel"), QStringLiteral("Access")),
        QStringLiteral("Vorel"), QByteArray(8192, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    ASSERT_FALSE(added);
    EXPECT_EQ(VRLSecretStore::status(added.error()), VRLSecretStatus::IOFailure);
    // The file on disk is byte for byte unchanged, so the half-finished write never touched it.
    EXPECT_EQ(contents(path()), before);
    EXPECT_EQ(filesBeside(), QStringList{QStringLiteral("keychain.json")})
        << "the temporary file is cleaned up";
    // The store still answers with the earlier secret as well.
    EXPECT_EQ(store.find(bob())->secret, QByteArray("first"));
}

TEST_F(FileSecretStore, UnreadableFileIsSetAsideAndAFreshOneStarted) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Truncated JSON that cannot be parsed, to make the file unreadable.
        f.write("{\"items\": [ truncated");
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    VRLFileSecretStore store(path());
    const auto found = store.find(bob());
    ASSERT_FALSE(found);
    // An unreadable file reads as an empty store: the lookup fails as NotFound, not as an I/O
    // failure.
    EXPECT_EQ(VRLSecretStore::status(found.error()), VRLSecretStatus::NotFound);

    // The bad file is moved to a name starting with this prefix, so exactly one such file must
    // exist beside the new one.
    const QStringList aside = filesBeside().filter(QStringLiteral("keychain.json.unreadable-"));
    ASSERT_EQ(aside.size(), 1);
    const QString asidePath = QFileInfo(path()).dir().filePath(aside.first());
    EXPECT_EQ(contents(asidePath), QByteArray("{\"items\": [ truncated"));
    // The set-aside copy keeps the owner-only mode it was created with.
    EXPECT_EQ(modeOf(asidePath), mode_t(0600));

    ASSERT_TRUE(store.add(bob(), QStringLiteral("Vorel"), "new"));
    EXPECT_EQ(store.find(bob())->secret, QByteArray("new"));
}

TEST_F(FileSecretStore, UnknownAttributeIsRefused) {
    VRLFileSecretStore store(path());
    // colour is not an attribute this backend accepts, so the add fails as an invalid argument
    // before any file is created.
    auto added = store.add({{QStringLiteral("colour"), QStringLiteral("blue")}}, QString(), "x");
    ASSERT_FALSE(added);
    EXPECT_EQ(VRLSecretStore::status(added.error()), VRLSecretStatus::InvalidArgument);
    EXPECT_FALSE(QFile::exists(path()));
}

} // namespace
