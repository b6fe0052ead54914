// VRLSecretStoreFallbackTest.cpp
//
// Runs without any session bus (see CMakeLists.txt): the process's store must be the owner-only
// file, announced by exactly one warning however often the store is asked for.
#include "keychain/VRLFileSecretStore.h"
#include "keychain/VRLGenericKeychainItem.h"

#include <gtest/gtest.h>

namespace {

int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(SecretStoreFallback, WithoutSecretServiceUsesTheFileAndWarnsOnce) {
    ::testing::internal::CaptureStderr();
    auto store = VRLSecretStore::shared();
    auto file = std::dynamic_pointer_cast<VRLFileSecretStore>(store);
    ASSERT_NE(file, nullptr) << store->name().toStdString();
    EXPECT_EQ(file->path(), VRLFileSecretStore::defaultPath());
    EXPECT_EQ(VRLSecretStore::shared(), store); // chosen once

    auto item = VRLGenericKeychainItem::addGenericKeychainItemForService(
        QStringLiteral("Vorel"), QStringLiteral("bob@example.org"), QStringLiteral("hunter2"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(VRLGenericKeychainItem::genericKeychainItemForService(QStringLiteral("Vorel"),
                                                                    QStringLiteral("bob@example.org"))
                  ->password(),
              QStringLiteral("hunter2"));

    // Made again (as only tests do), the choice does not warn a second time.
    VRLSecretStore::setShared(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<VRLFileSecretStore>(VRLSecretStore::shared()), nullptr);

    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(log, "Warning: no Secret Service"), 1) << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos);
}

} // namespace
