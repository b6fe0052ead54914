// VRLKeychainItemTest.cpp
//
// Keychain items against the real Secret Service (gnome-keyring on the test's session bus) and
// against the owner-only file: one suite, run once per backend. Every store call goes through a
// counting twin so that "no call" and "no write" can be seen.
#include "VRLCountingSecretStore.h"
#include "keychain/VRLFileSecretStore.h"
#include "keychain/VRLGenericKeychainItem.h"
#include "keychain/VRLInternetKeychainItem.h"
#include "keychain/VRLLibsecretStore.h"

#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Runs one parameterized suite of generic and internet keychain item tests twice: once on the
// Secret Service and once on the owner-only file store. Both runs go through a counting wrapper
// installed as the shared store. SetUp skips the Secret Service run unless
// VOREL_SECRET_SERVICE_AVAILABLE is set, then requires the service to answer, and TearDown clears
// the shared store. Each test gets a random service name because the keyring outlives the run, and
// the counters let tests assert that nothing reached the store or nothing was written. Some tests
// go behind an item's back through inner(), so the change is neither counted nor seen by the item.
enum class Backend { SecretService, File };

class KeychainItem : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        std::shared_ptr<VRLSecretStore> backend;
        if (GetParam() == Backend::SecretService) {
            // Without the variable this run is skipped, not failed, so runs without a session bus
            // can still pass.
            if (!qEnvironmentVariableIsSet("VOREL_SECRET_SERVICE_AVAILABLE"))
                GTEST_SKIP()
                    << "No Secret Service in this run (VOREL_SECRET_SERVICE_AVAILABLE is not set; run "
                       "under dbus-run-session -- scripts/with-keyring.sh)";
            auto secretService = std::make_shared<VRLLibsecretStore>();
            // Once the variable promises a service, a service that does not answer is a failure
            // rather than a skip.
            const VRLResult<void> available = secretService->checkAvailable();
            ASSERT_TRUE(available) << "the Secret Service does not answer: "
                                   << available.error().toString().toStdString();
            backend = secretService;
        } else {
            ASSERT_TRUE(directory.isValid());
            backend =
                std::make_shared<VRLFileSecretStore>(directory.filePath(QStringLiteral("keychain.json")));
        }
        store = std::make_shared<VRLCountingSecretStore>(backend);
        // The item classes reach the store through this shared slot, so every call they make is
        // counted by the wrapper.
        VRLSecretStore::setShared(store);
        // The keyring lives for the whole run: every test keeps to its own service name.
        service = QStringLiteral("Vorel test ") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    void TearDown() override { VRLSecretStore::setShared(nullptr); }

    std::unique_ptr<VRLGenericKeychainItem> find(const QString& user) {
        return VRLGenericKeychainItem::genericKeychainItemForService(service, user);
    }
    std::unique_ptr<VRLGenericKeychainItem> add(const QString& user, const QString& password) {
        return VRLGenericKeychainItem::addGenericKeychainItemForService(service, user, password);
    }

    // Holds the file backend's file; the directory is deleted along with the fixture.
    QTemporaryDir directory;
    std::shared_ptr<VRLCountingSecretStore> store;
    QString service;
};

TEST_P(KeychainItem, AbsentArgumentsMakeNoStoreCall) {
    const QString user = QStringLiteral("bob@example.org");
    // A null service or user, or a null password on add, returns nullptr without touching the
    // store, as the zero call count after all eight checks shows.
    EXPECT_EQ(find(QString()), nullptr);
    EXPECT_EQ(VRLGenericKeychainItem::genericKeychainItemForService(QString(), user), nullptr);
    EXPECT_EQ(add(QString(), QStringLiteral("secret")), nullptr);
    EXPECT_EQ(add(user, QString()), nullptr);
    EXPECT_EQ(VRLGenericKeychainItem::addGenericKeychainItemForService(QString(), user, QStringLiteral("s")),
              nullptr);
    EXPECT_EQ(VRLInternetKeychainItem::internetKeychainItemForServer(QString(), user, {}, 21, vrlProtocolFTP),
              nullptr);
    EXPECT_EQ(VRLInternetKeychainItem::internetKeychainItemForServer(QStringLiteral("h"), QString(), {}, 21,
                                                                     vrlProtocolFTP),
              nullptr);
    EXPECT_EQ(VRLInternetKeychainItem::addInternetKeychainItemForServer(QStringLiteral("h"), user, QString(),
                                                                        {}, 21, vrlProtocolFTP),
              nullptr);
    EXPECT_EQ(store->calls(), 0);

    // An empty user name is a name: it is searched for.
    EXPECT_EQ(find(QStringLiteral("")), nullptr);
    // Exactly one find was counted, so only the empty, non-null name reached the store.
    EXPECT_EQ(store->finds, 1);
}

TEST_P(KeychainItem, AddedItemIsFoundWithItsSecret) {
    const QString user = QStringLiteral("bob@example.org");
    // Non-ASCII characters and spaces check that the secret goes through UTF-8 both ways
    // unchanged.
    const QString password = QStringLiteral("pässwörd ☃ with spaces");
    auto added = add(user, password);
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(added->isInKeychain());
    EXPECT_EQ(added->password(), password);

    auto found = find(user);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->username(), user);
    EXPECT_EQ(found->password(), password);
    EXPECT_EQ(found->serviceName(), service);
    EXPECT_TRUE(found->label().isNull()); // never loaded from the store
    // Another user under the same service must not match.
    EXPECT_EQ(find(QStringLiteral("alice@example.org")), nullptr);
}

TEST_P(KeychainItem, EmptySecretReadsBackAsEmptyNotAbsent) {
    ASSERT_NE(add(QStringLiteral("Access"), QStringLiteral("")), nullptr);
    auto found = find(QStringLiteral("Access"));
    ASSERT_NE(found, nullptr);
    // An empty stored secret gives an empty but non-null QString; a null password is reserved for
    // secrets that are not valid UTF-8.
    EXPECT_FALSE(found->password().isNull());
    // Here QString() compares equal to the empty string, so only the isNull check above tells
    // empty from absent.
    EXPECT_EQ(found->password(), QString());
}

TEST_P(KeychainItem, AddingAnExistingItemFailsAndKeepsTheFirstSecret) {
    const QString user = QStringLiteral("bob@example.org");
    auto first = add(user, QStringLiteral("first"));
    ASSERT_NE(first, nullptr);
    // A second add for the same service and user returns nullptr and leaves the first secret in
    // place.
    EXPECT_EQ(add(user, QStringLiteral("second")), nullptr);
    EXPECT_EQ(find(user)->password(), QStringLiteral("first"));

    // Once the first item is removed, the same service and user can be added again.
    ASSERT_TRUE(first->removeFromKeychain());
    EXPECT_NE(add(user, QStringLiteral("third")), nullptr);
}

TEST_P(KeychainItem, SetPasswordWritesOnlyWhenHandedAnotherString) {
    const QString user = QStringLiteral("bob@example.org");
    auto item = add(user, QStringLiteral("one"));
    ASSERT_NE(item, nullptr);
    store->resetCounts();

    // A write is skipped only when the very string held is passed. An equal string with its own
    // data still writes once, and after that it is the string held.
    item->setPassword(item->password()); // the very string the item holds
    EXPECT_EQ(store->secretWrites, 0);

    const QString equalButDistinct = QString::fromUtf8("one");
    item->setPassword(equalButDistinct);
    EXPECT_EQ(store->secretWrites, 1);
    item->setPassword(equalButDistinct); // now held: the same string again
    EXPECT_EQ(store->secretWrites, 1);

    item->setPassword(QStringLiteral("two"));
    EXPECT_EQ(store->secretWrites, 2);
    EXPECT_EQ(item->password(), QStringLiteral("two"));
    EXPECT_EQ(find(user)->password(), QStringLiteral("two"));

    item->setPassword(QString()); // absent is written as the empty secret
    EXPECT_EQ(store->secretWrites, 3);
    EXPECT_EQ(find(user)->password(), QStringLiteral(""));
}

TEST_P(KeychainItem, AttributeSettersWriteThrough) {
    auto item = add(QStringLiteral("bob@example.org"), QStringLiteral("pw"));
    ASSERT_NE(item, nullptr);
    store->resetCounts();

    // Setting the username to its current value makes no attribute write.
    item->setUsername(item->username());
    EXPECT_EQ(store->attributeWrites, 0);
    item->setUsername(QStringLiteral("alice@example.org"));
    item->setLabel(QStringLiteral("Vorel account"));
    // One attribute write each for the username and the label.
    EXPECT_EQ(store->attributeWrites, 2);
    EXPECT_EQ(item->label(), QStringLiteral("Vorel account"));
    // The stored item itself moved: the old user no longer finds it, and the secret came along.
    EXPECT_EQ(find(QStringLiteral("bob@example.org")), nullptr);
    ASSERT_NE(find(QStringLiteral("alice@example.org")), nullptr);
    EXPECT_EQ(find(QStringLiteral("alice@example.org"))->password(), QStringLiteral("pw"));

    const QString oldService = service;
    service += QStringLiteral(" renamed");
    // Changing the service moves the item as well, so only the new service name finds it.
    item->setServiceName(service);
    EXPECT_EQ(item->serviceName(), service);
    ASSERT_NE(find(QStringLiteral("alice@example.org")), nullptr);
    EXPECT_EQ(VRLGenericKeychainItem::genericKeychainItemForService(oldService,
                                                                    QStringLiteral("alice@example.org")),
              nullptr);
}

TEST_P(KeychainItem, RenamingOntoAnotherItemIsRefusedByTheStore) {
    auto bob = add(QStringLiteral("bob"), QStringLiteral("bob's"));
    auto alice = add(QStringLiteral("alice"), QStringLiteral("alice's"));
    ASSERT_NE(bob, nullptr);
    ASSERT_NE(alice, nullptr);
    // The rename fails in the store, so both items still answer with their own user and secret.
    bob->setUsername(QStringLiteral("alice"));
    // Two items answering one search would make the secret a matter of chance.
    EXPECT_EQ(find(QStringLiteral("alice"))->password(), QStringLiteral("alice's"));
    ASSERT_NE(find(QStringLiteral("bob")), nullptr);
    EXPECT_EQ(find(QStringLiteral("bob"))->password(), QStringLiteral("bob's"));
}

TEST_P(KeychainItem, RemovedItemKeepsItsValuesAndRefusesChanges) {
    const QString user = QStringLiteral("bob@example.org");
    auto item = add(user, QStringLiteral("pw"));
    ASSERT_NE(item, nullptr);
    ASSERT_TRUE(item->removeFromKeychain());
    EXPECT_FALSE(item->isInKeychain());
    EXPECT_EQ(item->username(), user);
    EXPECT_EQ(item->password(), QStringLiteral("pw"));
    EXPECT_EQ(item->serviceName(), service);
    EXPECT_EQ(find(user), nullptr);

    // After removal every call is refused locally: none reaches the store, the held values stay,
    // and a message goes to stderr instead.
    store->resetCounts();
    ::testing::internal::CaptureStderr();
    // A second removal fails because the item is no longer in the keychain.
    EXPECT_FALSE(item->removeFromKeychain());
    item->setPassword(QStringLiteral("other"));
    item->setUsername(QStringLiteral("other"));
    item->setLabel(QStringLiteral("other"));
    item->setServiceName(QStringLiteral("other"));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(store->calls(), 0);
    EXPECT_EQ(item->password(), QStringLiteral("pw"));
    EXPECT_EQ(item->username(), user);
    // The removal message and the modification message differ, and both must appear.
    EXPECT_NE(
        log.find("Core keychain item is nil. You cannot remove a keychain item that is not in the keychain "
                 "already."),
        std::string::npos);
    EXPECT_NE(
        log.find("Core keychain item is nil. You cannot modify a keychain item that is not in the keychain."),
        std::string::npos);
}

TEST_P(KeychainItem, FailedRemovalLeavesTheObjectInTheKeychain) {
    auto item = add(QStringLiteral("bob"), QStringLiteral("pw"));
    ASSERT_NE(item, nullptr);
    // Someone else deletes the item first.
    auto match =
        store->inner().find(VRLGenericKeychainItem::attributesForService(service, QStringLiteral("bob")));
    ASSERT_TRUE(match);
    ASSERT_TRUE(store->inner().remove(match->item));

    // Removing an item that is already gone fails, and the object stays marked as in the keychain.
    EXPECT_FALSE(item->removeFromKeychain());
    EXPECT_TRUE(item->isInKeychain());
}

TEST_P(KeychainItem, SecretThatIsNotUTF8ReadsAsAbsent) {
    // Each case stores raw bytes under its own user name straight into the backend, then reads
    // them back through an item.
    const struct {
        const char* name;
        QByteArray bytes;
        bool text;
    } cases[] = {
        {"valid multi-byte", QByteArray("caf\xc3\xa9 \xe2\x98\x83"), true},
        {"stray continuation byte", QByteArray("abc\x80"), false},
        {"0xFF byte", QByteArray("\xff\xfe"), false},
        {"overlong slash", QByteArray("\xc0\xaf"), false},
        {"UTF-16 surrogate", QByteArray("\xed\xa0\x80"), false},
        {"truncated sequence", QByteArray("ab\xe2\x98"), false},
    };
    for (const auto& c : cases) {
        const QString user = QString::fromLatin1(c.name);
        // Adding through inner() stores raw bytes that setPassword, which takes a QString, could
        // not produce.
        ASSERT_TRUE(
            store->inner().add(VRLGenericKeychainItem::attributesForService(service, user), service, c.bytes))
            << c.name;
        auto item = find(user);
        ASSERT_NE(item, nullptr) << c.name;
        // Invalid UTF-8 yields a null password rather than a lossy conversion; valid bytes come
        // back identical.
        EXPECT_EQ(!item->password().isNull(), c.text) << c.name;
        if (c.text) {
            EXPECT_EQ(item->password().toUtf8(), c.bytes) << c.name;
        }
    }
}

TEST_P(KeychainItem, FailedCallsAreLoggedOnlyWhenAskedFor) {
    ASSERT_NE(add(QStringLiteral("bob"), QStringLiteral("hunter2")), nullptr);
    struct Case {
        bool logsErrors;
        size_t lines;
    };
    // Each pass makes one failed find and one failed add: with logging off nothing is printed, and
    // with it on exactly two lines.
    for (const Case c : {Case{false, 0}, Case{true, 2}}) {
        VRLKeychainItem::setLogsErrors(c.logsErrors);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(find(QStringLiteral("nobody")), nullptr);
        EXPECT_EQ(add(QStringLiteral("bob"), QStringLiteral("hunter2")), nullptr);
        const std::string log = ::testing::internal::GetCapturedStderr();
        // Logging is switched off before any check, so a failing check cannot leave it on for
        // later tests.
        VRLKeychainItem::setLogsErrors(false);
        size_t lines = 0;
        for (char ch : log)
            lines += ch == '\n';
        EXPECT_EQ(lines, c.lines) << log;
        if (c.logsErrors) {
            EXPECT_NE(log.find("Error (find) - The specified item could not be found in the keychain."),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("Error (add) - The specified item already exists in the keychain."),
                      std::string::npos)
                << log;
        }
        // The secret must never appear in the log, with logging on or off.
        EXPECT_EQ(log.find("hunter2"), std::string::npos);
    }
}

TEST_P(KeychainItem, InternetItemRoundTripAndSetters) {
    // Building the server name from the random service keeps items left in the keyring by other
    // tests from matching.
    const QString server = service + QStringLiteral(".example.org");
    auto added = VRLInternetKeychainItem::addInternetKeychainItemForServer(
        server, QStringLiteral("bob"), QStringLiteral("pw"), QString(), 8443, vrlProtocolHTTPS);
    ASSERT_NE(added, nullptr);
    // An absent path is stored, and searched, as the empty path.
    auto found = VRLInternetKeychainItem::internetKeychainItemForServer(
        server, QStringLiteral("bob"), QStringLiteral(""), 8443, vrlProtocolHTTPS);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->password(), QStringLiteral("pw"));
    EXPECT_EQ(found->server(), server);
    EXPECT_EQ(found->port(), 8443);
    EXPECT_EQ(found->protocol(), vrlProtocolHTTPS);
    // The port is part of the search: the same item asked for on port 443 is not found.
    EXPECT_EQ(VRLInternetKeychainItem::internetKeychainItemForServer(server, QStringLiteral("bob"), QString(),
                                                                     443, vrlProtocolHTTPS),
              nullptr);

    // The port, path and protocol setters move the stored item, so a search with the new values
    // finds it with the same secret.
    found->setPort(2121);
    found->setPath(QStringLiteral("/pub"));
    found->setProtocol(vrlProtocolFTP);
    auto moved = VRLInternetKeychainItem::internetKeychainItemForServer(
        server, QStringLiteral("bob"), QStringLiteral("/pub"), 2121, vrlProtocolFTP);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->password(), QStringLiteral("pw"));
    EXPECT_EQ(moved->path(), QStringLiteral("/pub"));
}

TEST_P(KeychainItem, FtpSearchFallsBackToFtpAccountOnce) {
    const QString server = service + QStringLiteral(".example.org");
    ASSERT_NE(VRLInternetKeychainItem::addInternetKeychainItemForServer(
                  server, QStringLiteral("bob"), QStringLiteral("pw"), QStringLiteral("/"), 21,
                  vrlProtocolFTPAccount),
              nullptr);
    store->resetCounts();
    auto found = VRLInternetKeychainItem::internetKeychainItemForServer(
        server, QStringLiteral("bob"), QStringLiteral("/"), 21, vrlProtocolFTP);
    ASSERT_NE(found, nullptr);
    // Two finds: the FTP search misses, then one retry as an FTP account hits.
    EXPECT_EQ(store->finds, 2);
    EXPECT_EQ(found->protocol(), vrlProtocolFTP); // what the caller asked for
    EXPECT_EQ(found->password(), QStringLiteral("pw"));

    // Only 'ftp ' is retried.
    store->resetCounts();
    EXPECT_EQ(VRLInternetKeychainItem::internetKeychainItemForServer(
                  server, QStringLiteral("bob"), QStringLiteral("/"), 21, vrlProtocolHTTP),
              nullptr);
    // A missed HTTP search is not retried: exactly one find.
    EXPECT_EQ(store->finds, 1);
}

TEST_P(KeychainItem, ConcurrentSettersLeaveObjectAndStoreAgreeing) {
    const QString user = QStringLiteral("bob");
    auto item = add(user, QStringLiteral("start"));
    ASSERT_NE(item, nullptr);
    std::vector<std::thread> threads;
    // Four threads set eight distinct passwords each, 32 in all. Every string is new, so no write
    // is skipped as already held.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&item, t] {
            for (int i = 0; i < 8; ++i)
                item->setPassword(QStringLiteral("thread %1 write %2").arg(t).arg(i));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Every call reached the store, and the final secret in the store matches the object's, so
    // interleaving left them on the same last value.
    EXPECT_EQ(store->secretWrites, 32);
    EXPECT_EQ(find(user)->password(), item->password());
}

INSTANTIATE_TEST_SUITE_P(Backends, KeychainItem, ::testing::Values(Backend::SecretService, Backend::File),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::SecretService ? "SecretService" : "File";
                         });

} // namespace
