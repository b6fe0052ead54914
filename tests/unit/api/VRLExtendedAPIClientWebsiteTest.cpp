// VRLExtendedAPIClientWebsiteTest.cpp
//
// The update check and the website login against the real reference service. Thread: main thread.
#include "VRLAPIClientFixture.h"

namespace {

// Each member is optional so a test can tell a handler that was never called from one called with
// empty values.
struct Result {
    std::optional<QString> version;
    std::optional<QUrl> url;
    std::optional<VRLError> error;
};

} // namespace

class WebsiteTest : public APIClientTest {
protected:
    // The handlers write into a local Result captured by reference. waitUntilIdle makes them run
    // before the function returns it.
    Result checkUpdate(const QString& version) {
        Result result;
        client->checkAppUpdate(
            version,
            [&](const QString& newVersion, const QUrl& page) {
                result.version = newVersion;
                result.url = page;
            },
            [&](const VRLError& error) { result.error = error; });
        waitUntilIdle();
        return result;
    }

    Result websiteLogin() {
        Result result;
        client->getWebsiteLoginURL([&](const QUrl& url) { result.url = url; },
                                   [&](const VRLError& error) { result.error = error; });
        // The wait ends on either handler or at the limit; if neither handler ran, both url and
        // error stay empty.
        vrlRunMainLoopUntil([&] { return result.url || result.error; }, 20);
        return result;
    }

    // A status fault makes the next answer on the route a 200 with this body. quoted() supplies
    // the body as a JSON string inside the rule, which is why "%2" has no quotes of its own.
    void answerWith(const QString& route, const QByteArray& body) {
        service.addFault(QStringLiteral(R"({"route": "%1", "kind": "status", "status": 200, "body": %2})")
                             .arg(route, QString::fromUtf8(quoted(body)))
                             .toUtf8());
    }
};

// 1.0.0 is older than the configured 9.9.9, so the success handler gets the version and the link.
// Checking with 9.9.9 itself gets "nochange".
TEST_F(WebsiteTest, UpdateCheckIsUnsignedAndOffersANewerVersion) {
    // Nobody is signed in: a signed request would have to refresh a token first.
    service.countRequests(QStringLiteral("/auth/0/token"));
    service.admin(QStringLiteral("POST"), QStringLiteral("/_admin/app_update"),
                  R"({"newAppVersion": "9.9.9", "link": "https://vorel.test/download/linux"})");
    Result result = checkUpdate(QStringLiteral("1.0.0"));
    EXPECT_EQ(result.version, QStringLiteral("9.9.9"));
    EXPECT_EQ(result.url, QUrl(QStringLiteral("https://vorel.test/download/linux")));
    EXPECT_FALSE(result.error);

    result = checkUpdate(QStringLiteral("9.9.9")); // "nochange": neither handler
    EXPECT_FALSE(result.version || result.error);
    // Zero token requests across both checks show that the update check is never signed.
    EXPECT_EQ(service.faultFiredCount(QStringLiteral("/auth/0/token")), 0);
}

// A missing link, a link that is not a URL, a file: URL and a status other than "updateneeded" all
// end in the failure handler with code 0 and never in the success handler.
TEST_F(WebsiteTest, UpdateAnswersWithoutAUsableLinkOrWithAnotherStatusFailWithCodeZero) {
    for (const QByteArray& body :
         {QByteArray(R"({"status":"updateneeded","newAppVersion":"2.0"})"),
          QByteArray(R"({"status":"updateneeded","newAppVersion":"2.0","link":"not a url"})"),
          QByteArray(R"({"status":"updateneeded","newAppVersion":"2.0","link":"file:///etc/passwd"})"),
          QByteArray(R"({"status":"ok","newAppVersion":"2.0","link":"https://vorel.test/"})")}) {
        answerWith(QStringLiteral("/auth/0/app_update"), body);
        const Result result = checkUpdate(QStringLiteral("1.0.0"));
        EXPECT_FALSE(result.version) << body.constData();
        ASSERT_TRUE(result.error) << body.constData();
        EXPECT_EQ(result.error->domain, QStringLiteral("Vorel Server Error"));
        EXPECT_EQ(result.error->code, 0);
    }
    // A body that is not JSON fails in the JSON reader's domain rather than the server domain.
    answerWith(QStringLiteral("/auth/0/app_update"), "{oops");
    const Result undecodable = checkUpdate(QStringLiteral("1.0.0"));
    ASSERT_TRUE(undecodable.error);
    EXPECT_EQ(undecodable.error->domain, QStringLiteral("VRLJSONErrorDomain"));
}

// The first answer comes from the service itself. The second has status "error" but a link, and
// the link is still delivered. The third has status "ok" but no link, and fails with code 0.
TEST_F(WebsiteTest, WebsiteLoginGivesTheLinkWhateverTheStatus) {
    signIn();
    Result result = websiteLogin();
    ASSERT_TRUE(result.url) << qPrintable(result.error ? result.error->toString() : QString());
    EXPECT_TRUE(result.url->path().endsWith(QStringLiteral("/website/enter")));

    answerWith(QStringLiteral("/api/0/website_login"),
               R"({"status":"error","link":"https://vorel.test/in"})");
    result = websiteLogin();
    EXPECT_EQ(result.url, QUrl(QStringLiteral("https://vorel.test/in")));

    answerWith(QStringLiteral("/api/0/website_login"), R"({"status":"ok"})");
    result = websiteLogin();
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, 0);
}

// No signIn here. The authorizer has no token, so it asks for a refresh exactly once, is refused,
// and the failure handler runs without the login request ever being sent.
TEST_F(WebsiteTest, WebsiteLoginIsSigned) {
    // Without a token the request is not sent: a refresh is asked for, and refused.
    service.countRequests(QStringLiteral("/auth/0/token"));
    const Result result = websiteLogin();
    EXPECT_FALSE(result.url);
    EXPECT_TRUE(result.error);
    EXPECT_EQ(service.faultFiredCount(QStringLiteral("/auth/0/token")), 1);
}
