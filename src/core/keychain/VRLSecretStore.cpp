// VRLSecretStore.cpp
//
// Status texts of the secret store and the once-per-process choice of its backend.
// Thread: any; the choice is made under a lock on first use.
#include "keychain/VRLSecretStore.h"

#include "keychain/VRLFileSecretStore.h"
#include "keychain/VRLLibsecretStore.h"
#include "platform/VRLLog.h"

#include <mutex>

// The domain of every error built by error(). status() casts a non-empty error's code back as it
// stands, without checking the domain.
const QString VRLSecretStore::errorDomain = QStringLiteral("VRLSecretStoreErrorDomain");

namespace {

std::mutex sharedLock;
// May be null: before the first shared() call, or after setShared(nullptr), which makes the next
// call choose again.
std::shared_ptr<VRLSecretStore> sharedStore; // guarded by sharedLock
std::once_flag fileWarningOnce;

// Builds a new file store on each call. The warning is logged once per process, even when a later
// choice after setShared(nullptr) picks the file again.
std::shared_ptr<VRLSecretStore> fileStore(const QString& reason) {
    auto store = std::make_shared<VRLFileSecretStore>(VRLFileSecretStore::defaultPath());
    // One warning per process, however often the choice is made again.
    std::call_once(fileWarningOnce, [&] {
        VRLLog("Warning: no Secret Service (%s); passwords are kept in %s, readable by this user alone",
               reason, store->path());
    });
    return store;
}

// VOREL_SECRET_STORE set to "file" gives the file store. "secret-service" gives libsecret
// unchecked. Unset or any other value runs checkAvailable and, on failure, falls back to the file
// store with the failure's description as the logged reason.
std::shared_ptr<VRLSecretStore> chooseStore() {
    const QString forced = qEnvironmentVariable("VOREL_SECRET_STORE");
    if (forced == QLatin1String("file")) return fileStore(QStringLiteral("VOREL_SECRET_STORE is \"file\""));
    auto secretService = std::make_shared<VRLLibsecretStore>();
    if (forced == QLatin1String("secret-service"))
        return secretService; // forced: its calls fail while the service does not answer
    const VRLResult<void> available = secretService->checkAvailable();
    if (available) return secretService;
    return fileStore(available.error().description);
}

} // namespace

VRLSecretStore::~VRLSecretStore() = default;

std::shared_ptr<VRLSecretStore> VRLSecretStore::shared() {
    // The lock is held while the choice is made, so concurrent first callers share one choice.
    // They may wait on checkAvailable's D-Bus calls.
    std::lock_guard locker(sharedLock);
    if (!sharedStore) sharedStore = chooseStore();
    return sharedStore;
}

void VRLSecretStore::setShared(std::shared_ptr<VRLSecretStore> store) {
    std::lock_guard locker(sharedLock);
    sharedStore = std::move(store);
}

QString VRLSecretStore::statusText(VRLSecretStatus status) {
    switch (status) {
    case VRLSecretStatus::Success:
        return QStringLiteral("No error.");
    case VRLSecretStatus::NotFound:
        return QStringLiteral("The specified item could not be found in the keychain.");
    case VRLSecretStatus::AlreadyExists:
        return QStringLiteral("The specified item already exists in the keychain.");
    case VRLSecretStatus::InvalidArgument:
        return QStringLiteral("One or more parameters passed to the keychain were not valid.");
    case VRLSecretStatus::Unavailable:
        return QStringLiteral("The keychain is not available, is locked, or refused the operation.");
    case VRLSecretStatus::IOFailure:
        return QStringLiteral("The keychain file could not be read or written.");
    }
    // Reached for a code outside the enum, such as one cast back by status(): code 9 gives
    // "Unknown keychain status 9.".
    return QStringLiteral("Unknown keychain status %1.").arg(int(status));
}

VRLError VRLSecretStore::error(VRLSecretStatus status, const QString& detail) {
    QString description = statusText(status);
    // Example: error(NotFound, "(m)") gives "The specified item could not be found in the
    // keychain. (m)"; an empty detail leaves the fixed text alone.
    if (!detail.isEmpty()) description += QLatin1Char(' ') + detail;
    return VRLError(errorDomain, int(status), description);
}

VRLSecretStatus VRLSecretStore::status(const VRLError& error) {
    // An empty error is Success.
    if (error.isEmpty()) return VRLSecretStatus::Success;
    return static_cast<VRLSecretStatus>(error.code);
}
