// VRLRedirectPolicyTest.cpp
//
// Where a redirect may lead: "Location" values a hostile server may send, https never left for
// http, credentials never taken to another origin (scheme, host or port).
#include "transport/VRLRedirectPolicy.h"

#include <gtest/gtest.h>

TEST(RedirectPolicy, LocationsResolveToWebAddressesOnly) {
    const QUrl current("https://api.vorel.test/api/0/list?x=1");
    struct Case {
        const char* location;
        const char* resolved; // none: refused
    };
    const Case cases[] = {
        {"/api/0/other", "https://api.vorel.test/api/0/other"},
        {"other#frag", "https://api.vorel.test/api/0/other"},
        {"//dl.vorel.test/f", "https://dl.vorel.test/f"},
        {"https://DL.vorel.test:8443/f", "https://dl.vorel.test:8443/f"},
        {"ftp://api.vorel.test/f", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://user:pw@dl.vorel.test/f", nullptr},
        {"http://", nullptr},
        {"   ", nullptr},
    };
    for (const Case& c : cases) {
        const VRLResult<QUrl> target =
            VRLRedirectPolicy::resolveLocation(current, QString::fromLatin1(c.location));
        if (c.resolved) {
            ASSERT_TRUE(target.ok()) << c.location << " " << qPrintable(target.error().toString());
            EXPECT_EQ(target->toString(), QString::fromLatin1(c.resolved)) << c.location;
        } else {
            ASSERT_FALSE(target.ok()) << c.location;
            EXPECT_EQ(target.error().code, 13) << c.location;
        }
    }
}

TEST(RedirectPolicy, NoDowngradeAndNoCredentialsToAnotherOrigin) {
    struct Case {
        const char* from;
        const char* to;
        bool credentials;
        bool followed;
    };
    const Case cases[] = {
        {"https://a.test/x", "http://a.test/x", false, false}, // never from https to http
        {"https://a.test/x", "http://a.test/x", true, false},
        {"https://a.test/x", "https://b.test/x", false, true}, // a download host elsewhere
        {"https://a.test/x", "https://b.test/x", true, false},
        {"https://a.test/x", "https://a.test:444/x", true, false}, // another port
        {"https://a.test/x", "https://A.TEST:443/y", true, true},  // the same origin written otherwise
        {"http://a.test/x", "https://a.test/x", true, false},      // another scheme is another origin
        {"http://a.test/x", "https://a.test/x", false, true},
        {"http://a.test:80/x", "http://a.test/y", true, true},
    };
    for (const Case& c : cases) {
        const VRLError error = VRLRedirectPolicy::check(QUrl(c.from), QUrl(c.to), c.credentials);
        EXPECT_EQ(error.isEmpty(), c.followed) << c.from << " -> " << c.to << " " << c.credentials;
        if (!c.followed) {
            EXPECT_EQ(error.code, 13);
        }
    }
}
