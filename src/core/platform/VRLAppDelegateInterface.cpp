// VRLAppDelegateInterface.cpp
#include "platform/VRLAppDelegateInterface.h"

#include <atomic>

namespace {
// Atomic so that shared() and setShared() can run on different threads with no lock; null until
// registered.
std::atomic<VRLAppDelegateInterface*> sharedDelegate{nullptr};
}

VRLAppDelegateInterface* VRLAppDelegateInterface::shared() { return sharedDelegate.load(); }

void VRLAppDelegateInterface::setShared(VRLAppDelegateInterface* delegate) { sharedDelegate.store(delegate); }
