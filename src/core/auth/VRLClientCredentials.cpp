// VRLClientCredentials.cpp
//
// Thread: any.
#include "auth/VRLClientCredentials.h"

#include "settings/VRLSettingsFactory.h"

// Reads both values from the settings store each time it is called; this function keeps no copy of
// them.
VRLClientCredentials VRLClientCredentials::fromSettings() {
    return {VRLSettingsFactory::clientIdentifier(), VRLSettingsFactory::clientSecret()};
}
