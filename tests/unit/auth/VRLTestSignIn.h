// VRLTestSignIn.h
//
// Signs the reference service's test account in through a real authorizer and waits on the main
// loop for the answer. Shared by the fixtures that need a signed-in client.
#pragma once

#include "VRLServiceFixture.h"
#include "VRLTestSupport.h"
#include "auth/VRLAuthorizer.h"

#include <gtest/gtest.h>

inline void vrlSignInTestAccount(VRLAuthorizer& authorizer) {
    struct Delegate : VRLAuthorizerDelegate {
        bool done = false;
        void authorizerDidGetAccessToken(VRLAuthorizer&, const VRLAccessToken&) override { done = true; }
        void authorizerFailedGettingAccessToken(VRLAuthorizer&, const VRLError&) override { done = true; }
    } delegate;
    authorizer.setDelegate(&delegate);
    authorizer.getAccessTokenWithUsername(QLatin1String(VRLServiceFixture::kEmail),
                                          QLatin1String(VRLServiceFixture::kPassword));
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return delegate.done; }, 20));
    authorizer.setDelegate(nullptr);
    ASSERT_TRUE(authorizer.accessToken());
}
