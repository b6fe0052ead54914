// VRLAuthorizerTest.cpp
//
// The authorizer against the real reference service on 127.0.0.1: the password grant, signing,
// the 10-second rule, the 401 path, refresh after expiry, the back-off after a refused refresh, and
// that no secret reaches the log. Thread: main thread.
#include "auth/VRLAuthorizer.h"
#include "VRLServiceFixture.h"
#include "VRLTestSupport.h"
#include "auth/VRLURLQueryString.h"
#include "settings/VRLSettingsFactory.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// Holds the last token or the last error the authorizer reported. Assigning {} resets it before
// each sign-in.
struct RecordingDelegate : VRLAuthorizerDelegate {
    std::optional<VRLAccessToken> token;
    std::optional<VRLError> error;
    void authorizerDidGetAccessToken(VRLAuthorizer&, const VRLAccessToken& got) override { token = got; }
    void authorizerFailedGettingAccessToken(VRLAuthorizer&, const VRLError& failed) override {
        error = failed;
    }
    bool answered() const { return token || error; }
};

// What became of one signed request.
struct Outcome {
    int handlerCalls = 0;
    int failureCalls = 0;
    VRLError error;
    // True once either handler has run; the counts let a test see a handler called twice.
    bool ended() const { return handlerCalls + failureCalls > 0; }
};

class AuthorizerTest : public ::testing::Test {
protected:
    void SetUp() override { startService({}); }

    // Replaces the service, the authorizer and the queue. A test can call it again to restart the
    // service with arguments, as the short-lived token test does; the delegate object stays the
    // same.
    void startService(const QStringList& arguments) {
        service = std::make_unique<VRLServiceFixture>();
        ASSERT_TRUE(service->start(arguments));
        authorizer = std::make_unique<VRLAuthorizer>(VRLClientCredentials::fromSettings());
        authorizer->setDelegate(&delegate);
        queue = VRLNetworkQueue::queue();
        queue->setShouldCancelAllRequestsOnFailure(false);
        queue->go();
    }

    // The delegate is cleared first so answered() reflects only this attempt and not a previous
    // sign-in.
    void signIn(const QString& password = QLatin1String(VRLServiceFixture::kPassword)) {
        delegate = {};
        authorizer->getAccessTokenWithUsername(QLatin1String(VRLServiceFixture::kEmail), password);
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return delegate.answered(); }, 20));
    }

    // A signed GET of the list; waits for its handler or failure handler.
    Outcome signedList(double settleSeconds = 0.3) {
        Outcome outcome;
        auto request =
            VRLHTTPRequest::requestWithURL(QUrl(service->baseURL() + QStringLiteral("/api/0/extended_list")));
        authorizer->addAuthenticatedRequest(
            request, queue, [&outcome] { ++outcome.handlerCalls; },
            [&outcome](const VRLError& error) {
                ++outcome.failureCalls;
                outcome.error = error;
            });
        vrlRunMainLoopUntil([&] { return outcome.ended(); }, 20);
        vrlRunMainLoopFor(settleSeconds); // a second call of either handler would show here
        return outcome;
    }

    // Rebuilds the current token with an expiry "seconds" from now. A null refreshToken keeps the
    // current refresh token, and any other value replaces it. It dereferences accessToken(), so it
    // is only valid after a sign-in.
    void setTokenExpiringIn(double seconds, const QString& refreshToken = QString()) {
        const VRLAccessToken current = *authorizer->accessToken();
        const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
        authorizer->setAccessToken(
            VRLAccessToken(current.accessToken(), now + seconds,
                           refreshToken.isNull() ? current.refreshToken() : refreshToken));
    }

    RecordingDelegate delegate;
    std::unique_ptr<VRLServiceFixture> service;
    std::unique_ptr<VRLAuthorizer> authorizer;
    VRLNetworkQueuePtr queue;
};

} // namespace

// The token is stored both in the authorizer and in the settings as its string form. The service
// issues it for about 3600 s, and a signed request with it reaches the handler once.
TEST_F(AuthorizerTest, PasswordGrantStoresTheTokenAndSignsRequests) {
    signIn();
    ASSERT_TRUE(delegate.token) << qPrintable(delegate.error ? delegate.error->toString() : QString());
    EXPECT_EQ(authorizer->accessToken(), delegate.token);
    EXPECT_EQ(VRLAccessToken::accessTokenWithStringRepresentation(
                  VRLSettingsFactory::sharedInstance().accessTokenString()),
              delegate.token);
    const double left =
        delegate.token->accessTokenExpirationSeconds() - double(QDateTime::currentSecsSinceEpoch());
    EXPECT_NEAR(left, 3600, 5);
    const Outcome outcome = signedList();
    EXPECT_EQ(outcome.handlerCalls, 1);
    EXPECT_EQ(outcome.failureCalls, 0);
}

// A refused password gives code 1 with "invalid_grant" as the failure reason, and the token from
// the earlier sign-in stays in place.
TEST_F(AuthorizerTest, WrongPasswordCannotVerifyAccountAndKeepsTheToken) {
    signIn();
    const std::optional<VRLAccessToken> before = authorizer->accessToken();
    signIn(QStringLiteral("wrong"));
    ASSERT_TRUE(delegate.error);
    EXPECT_EQ(delegate.error->domain, VRLAuthorizerErrorDomain);
    EXPECT_EQ(delegate.error->code, 1);
    EXPECT_EQ(delegate.error->description, QStringLiteral("Could not verify account"));
    EXPECT_EQ(delegate.error->userInfo.value(QStringLiteral("NSLocalizedFailureReason")).toString(),
              QStringLiteral("invalid_grant"));
    EXPECT_EQ(authorizer->accessToken(), before);
}

// With 11 s left the request is sent as is. With 9 s left it is not sent: the authorizer refreshes
// instead and ends the request through the failure handler with an empty error. The list route is
// therefore counted once, for the first request only.
TEST_F(AuthorizerTest, TokenExpiringWithinTenSecondsIsRefreshedInsteadOfSending) {
    signIn();
    service->countRequests(QStringLiteral("/auth/0/token"));
    service->countRequests(QStringLiteral("/api/0/extended_list"));

    setTokenExpiringIn(11);
    Outcome sent = signedList();
    EXPECT_EQ(sent.handlerCalls, 1);
    EXPECT_EQ(service->faultFiredCount(QStringLiteral("/auth/0/token")), 0);

    setTokenExpiringIn(9);
    const QString oldAccess = authorizer->accessToken()->accessToken();
    Outcome dropped = signedList();
    EXPECT_EQ(dropped.handlerCalls, 0);
    EXPECT_EQ(dropped.failureCalls, 1);
    EXPECT_TRUE(dropped.error.isEmpty()) << qPrintable(dropped.error.toString());
    EXPECT_EQ(service->faultFiredCount(QStringLiteral("/auth/0/token")), 1);
    EXPECT_EQ(service->faultFiredCount(QStringLiteral("/api/0/extended_list")), 1); // only the first
    EXPECT_NE(authorizer->accessToken()->accessToken(), oldAccess);
    EXPECT_EQ(signedList().handlerCalls, 1); // the next attempt carries the new token
}

// The 401 triggers exactly one refresh and one failure call with an empty error. The longer settle
// time of 1 s would catch a late second call, and the next request carries the new token.
TEST_F(AuthorizerTest, RevokedAccessTokenGives401ThenExactlyOneRefreshAndOneFailureCall) {
    signIn();
    service->admin(QStringLiteral("POST"), QStringLiteral("/_admin/expire_tokens"));
    service->countRequests(QStringLiteral("/auth/0/token"));
    const Outcome outcome = signedList(1.0);
    EXPECT_EQ(outcome.handlerCalls, 0);
    EXPECT_EQ(outcome.failureCalls, 1);
    EXPECT_TRUE(outcome.error.isEmpty());
    EXPECT_EQ(service->faultFiredCount(QStringLiteral("/auth/0/token")), 1);
    EXPECT_EQ(signedList().handlerCalls, 1);
}

// The service issues 12-second tokens. After 2.5 s fewer than 10 s are left, so the request is
// dropped for a refresh, and that refresh keeps the same refresh token.
TEST_F(AuthorizerTest, ShortLivedTokensAreRefreshedBeforeUse) {
    startService({QStringLiteral("--token-lifetime"), QStringLiteral("12")});
    signIn();
    const VRLAccessToken first = *authorizer->accessToken();
    EXPECT_EQ(signedList().handlerCalls, 1); // 12 s left: still good
    vrlRunMainLoopFor(2.5);                  // under 10 s left now
    const Outcome outcome = signedList();
    EXPECT_EQ(outcome.failureCalls, 1);
    EXPECT_NE(authorizer->accessToken()->accessToken(), first.accessToken());
    EXPECT_EQ(authorizer->accessToken()->refreshToken(), first.refreshToken());
    EXPECT_EQ(signedList().handlerCalls, 1);
}

// A refused refresh starts the first back-off step of 30 s, read from refreshRefusedUntil.
TEST_F(AuthorizerTest, RefusedRefreshBacksOffAndFailsSignedRequestsUnsentUntilSignIn) {
    signIn();
    setTokenExpiringIn(-1, QStringLiteral("revoked-refresh-token"));
    service->countRequests(QStringLiteral("/auth/0/token"));
    service->countRequests(QStringLiteral("/api/0/extended_list"));

    const Outcome refused = signedList();
    EXPECT_EQ(refused.failureCalls, 1);
    EXPECT_TRUE(refused.error.isEmpty());
    const QDateTime until = authorizer->refreshRefusedUntil();
    ASSERT_TRUE(until.isValid());
    EXPECT_NEAR(double(QDateTime::currentDateTimeUtc().secsTo(until)), 30, 2);

    // A commit retry a second later, and the next timer tick: nothing reaches the service.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // A settle time of 0 is enough because a request inside the back-off fails at once with
        // RefreshRefused. Neither the token route nor the list route is contacted.
        const Outcome waiting = signedList(0);
        EXPECT_EQ(waiting.failureCalls, 1);
        EXPECT_EQ(waiting.error.domain, VRLAuthorizerErrorDomain);
        EXPECT_EQ(waiting.error.code, VRLAuthorizer::RefreshRefused);
    }
    EXPECT_EQ(service->faultFiredCount(QStringLiteral("/auth/0/token")), 1);
    EXPECT_EQ(service->faultFiredCount(QStringLiteral("/api/0/extended_list")), 0);

    // A password sign-in clears the back-off, and signed requests go out again.
    signIn();
    EXPECT_FALSE(authorizer->refreshRefusedUntil().isValid());
    EXPECT_EQ(signedList().handlerCalls, 1);
}

// With no token at all the refresh is still sent, with an empty refresh token. The service refuses
// it, so the back-off starts just as after any refused refresh.
TEST_F(AuthorizerTest, NoTokenAtAllRefreshesWithAnEmptyRefreshToken) {
    authorizer->setAccessToken(std::nullopt);
    const Outcome outcome = signedList();
    EXPECT_EQ(outcome.handlerCalls, 0);
    EXPECT_EQ(outcome.failureCalls, 1);
    EXPECT_TRUE(authorizer->refreshRefusedUntil().isValid()); // the service refused ""
}

// stderr is pointed at a temporary file with dup2 for the sign-in, the 401 refresh and the wrong
// password, then restored. fflush before each switch puts buffered output on the right side of it.
TEST_F(AuthorizerTest, NoTokenOrPasswordReachesTheLog) {
    QTemporaryFile log;
    ASSERT_TRUE(log.open());
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    dup2(log.handle(), STDERR_FILENO);
    signIn();
    service->admin(QStringLiteral("POST"), QStringLiteral("/_admin/expire_tokens"));
    signedList(); // 401, refresh
    signIn(QStringLiteral("wrong-password-xyz"));
    std::fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    close(savedStderr);

    QFile file(log.fileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The expected log line proves the log really reached the file, so the absence checks below
    // cannot pass on an empty capture.
    EXPECT_TRUE(text.contains("Got new Access Token")) << text.constData();
    // This is the token after the refresh; the earlier token's secrets are not checked.
    const VRLAccessToken token = *authorizer->accessToken();
    for (const QString& secret :
         {token.accessToken(), token.refreshToken(), QString::fromLatin1(VRLServiceFixture::kPassword),
          QStringLiteral("wrong-password-xyz")})
        EXPECT_FALSE(text.contains(secret.toUtf8())) << qPrintable(secret);
}

TEST_F(AuthorizerTest, AuthorizationCodeFlowGivesATokenAndAMissingCodeIsAnError) {
    const QUrl page = authorizer->authCodeRequest();
    EXPECT_EQ(page.path(), QStringLiteral("/auth/0/auth"));
    EXPECT_TRUE(page.query().contains(QStringLiteral("redirect_uri=urn:ietf:wg:oauth:2.0:oob")));

    const QMap<QString, QString> params = queryStringParams(page);
    // Submits the login form straight to the service, as a browser would, and takes the code from
    // the "Success code=" page.
    const QByteArray form =
        QStringLiteral("response_type=code&client_id=%1&redirect_uri=%2&email=%3&password=%4")
            .arg(params.value("client_id"),
                 QString::fromLatin1(QUrl::toPercentEncoding(params.value("redirect_uri"))),
                 QString::fromLatin1(QUrl::toPercentEncoding(QLatin1String(VRLServiceFixture::kEmail))),
                 QLatin1String(VRLServiceFixture::kPassword))
            .toUtf8();
    const VRLServiceFixture::Answer answer = VRLServiceFixture::http(
        QStringLiteral("POST"), service->baseURL() + QStringLiteral("/auth/0/auth"), form);
    const QRegularExpressionMatch code =
        QRegularExpression(QStringLiteral("Success code=([^<]+)<")).match(QString::fromUtf8(answer.body));
    ASSERT_TRUE(code.hasMatch()) << answer.body.constData();

    authorizer->handleAuthCodeFromCallbackURL(
        QUrl(QStringLiteral("urn:ietf:wg:oauth:2.0:oob?code=") + code.captured(1)));
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return delegate.answered(); }, 20));
    EXPECT_TRUE(delegate.token);
    EXPECT_EQ(signedList().handlerCalls, 1);

    delegate = {};
    authorizer->handleAuthCodeFromCallbackURL(
        QUrl(QStringLiteral("urn:ietf:wg:oauth:2.0:oob?error=access_denied")));
    // No main-loop wait comes before this check: a callback without a code is reported to the
    // delegate during the call itself.
    ASSERT_TRUE(delegate.error);
    EXPECT_EQ(delegate.error->code, VRLAuthorizer::UnableToParseAuthorizationCode);
    EXPECT_EQ(delegate.error->description, QStringLiteral("Unable to parse Authorization Code"));
}

// The 1 s default time-out is shorter than the 3 s delay, so the refresh gives up. It is restored
// right after the request, before any check can stop the test. A timed-out refresh reports the
// HTTP error and starts no back-off.
TEST_F(AuthorizerTest, RefreshTimingOutReportsTheErrorAndDoesNotBackOff) {
    signIn();
    setTokenExpiringIn(-1);
    // A refresh that times out: the service answers only after the request has given up.
    service->addFault(R"({"route": "/auth/0/token", "kind": "delay", "seconds": 3})");
    const double timeOut = VRLHTTPRequest::defaultTimeOutSeconds();
    VRLHTTPRequest::setDefaultTimeOutSeconds(1);
    const Outcome lost = signedList();
    VRLHTTPRequest::setDefaultTimeOutSeconds(timeOut);
    EXPECT_EQ(lost.failureCalls, 1);
    EXPECT_EQ(lost.error.domain, QStringLiteral("VRLHTTPRequestErrorDomain"))
        << qPrintable(lost.error.toString());
    EXPECT_FALSE(authorizer->refreshRefusedUntil().isValid());
    // The next request refreshes again and ends with an empty error; only the third is sent and
    // handled.
    const Outcome next = signedList(); // refreshes at once, then the request after it is sent
    EXPECT_EQ(next.failureCalls, 1);
    EXPECT_TRUE(next.error.isEmpty());
    EXPECT_EQ(signedList().handlerCalls, 1);
}

TEST_F(AuthorizerTest, TokenEndpointFollowsNoRedirect) {
    // The same service under "localhost" is another origin: a followed redirect would show as a
    // second token answer in the service's counts, with the password in its body.
    const QString foreign =
        service->baseURL().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    // Clearing the stats lets the route counts below show only this test's requests.
    service->admin(QStringLiteral("DELETE"), QStringLiteral("/_admin/stats"));
    for (const int status : {307, 302}) {
        service->addFault(
            QStringLiteral(
                R"({"route": "/auth/0/token", "kind": "redirect", "status": %1, "location": "%2/auth/0/token"})")
                .arg(status)
                .arg(foreign)
                .toUtf8());
        signIn();
        ASSERT_TRUE(delegate.error) << status;
        EXPECT_FALSE(delegate.token);
        EXPECT_EQ(delegate.error->domain, QStringLiteral("VRLHTTPRequestErrorDomain"));
        EXPECT_EQ(delegate.error->code, 13) << qPrintable(delegate.error->toString());
    }
    // No earlier sign-in happened in this test, so after both refused redirects the authorizer
    // still holds no token.
    EXPECT_FALSE(authorizer->accessToken());
    const VRLJSONValue routes =
        service->admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats")).json()["routes"];
    // Exactly two answers on the token route, one 307 and one 302, and none of them a 200.
    EXPECT_EQ(routes["POST /auth/0/token"].count(), 2); // "307" and "302", never a "200"
    EXPECT_FALSE(routes["POST /auth/0/token"].contains("200"));

    // A refresh is not redirected either; the signed request behind it learns why.
    signIn();
    ASSERT_TRUE(delegate.token);
    setTokenExpiringIn(-1);
    service->addFault(
        QStringLiteral(R"({"route": "/auth/0/token", "kind": "redirect", "location": "%1/auth/0/token"})")
            .arg(foreign)
            .toUtf8());
    const Outcome refresh = signedList();
    EXPECT_EQ(refresh.failureCalls, 1);
    EXPECT_EQ(refresh.error.code, 13) << qPrintable(refresh.error.toString());
}

// A redirect to another origin ends the signed request with code 13, and the stats show the
// foreign list route never answered 200. A redirect within the same origin is followed.
TEST_F(AuthorizerTest, SignedRequestsAreNotRedirectedToAnotherOrigin) {
    signIn();
    const QString foreign =
        service->baseURL().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    service->admin(QStringLiteral("DELETE"), QStringLiteral("/_admin/stats"));
    service->addFault(
        QStringLiteral(
            R"({"route": "/api/0/extended_list", "kind": "redirect", "location": "%1/api/0/extended_list"})")
            .arg(foreign)
            .toUtf8());
    const Outcome refused = signedList();
    EXPECT_EQ(refused.failureCalls, 1);
    EXPECT_EQ(refused.error.code, 13) << qPrintable(refused.error.toString());
    EXPECT_FALSE(service->admin(QStringLiteral("GET"), QStringLiteral("/_admin/stats"))
                     .json()["routes"]["GET /api/0/extended_list"]
                     .contains("200"));
    // Within its own origin the signed request is followed, signed.
    service->addFault(
        QStringLiteral(
            R"({"route": "/api/0/extended_list", "kind": "redirect", "location": "%1/api/0/extended_list"})")
            .arg(service->baseURL())
            .toUtf8());
    EXPECT_EQ(signedList().handlerCalls, 1);
}

// Each answer is wrong in one way: a missing or empty bearer token, the wrong type, whitespace and
// line breaks in the token, the "__VRL__" separator (which would split the stored form into four
// parts), a string or negative expiry, a non-string or empty refresh token, or a top-level array.
// All fail with the same description and store no token.
TEST_F(AuthorizerTest, TokenAnswersWithoutAUsableTokenDoNotSignIn) {
    const auto answerTokenRequestWith = [this](const QString& body) {
        const QJsonObject rule{
            {"route", "/auth/0/token"}, {"kind", "status"}, {"status", 200}, {"body", body}};
        service->addFault(QJsonDocument(rule).toJson(QJsonDocument::Compact));
    };
    const char* answers[] = {
        R"({"access_token": 12345, "expires_in": 3600, "refresh_token": "R0123456789"})",
        R"({"access_token": null, "expires_in": 3600, "refresh_token": "R0123456789"})",
        R"({"access_token": "", "expires_in": 3600, "refresh_token": "R0123456789"})",
        R"({"access_token": ["A"], "expires_in": 3600})",
        R"({"access_token": "A B\r\nX-Injected: 1", "expires_in": 3600})",
        R"({"access_token": "A__VRL__B", "expires_in": 3600})",
        R"({"access_token": "A0123456789", "expires_in": "3600"})",
        R"({"access_token": "A0123456789", "expires_in": -5})",
        R"({"access_token": "A0123456789", "expires_in": 3600, "refresh_token": 7})",
        R"({"access_token": "A0123456789", "expires_in": 3600, "refresh_token": ""})",
        R"(["access_token", "A0123456789"])",
    };
    for (const char* answer : answers) {
        answerTokenRequestWith(QString::fromUtf8(answer));
        signIn();
        ASSERT_TRUE(delegate.error) << answer;
        EXPECT_FALSE(delegate.token) << answer;
        EXPECT_EQ(delegate.error->description, QStringLiteral("Unable to parse Access Token JSON data"))
            << answer;
        EXPECT_FALSE(authorizer->accessToken()) << answer;
    }
    // A well-formed answer still signs in, whatever way its member names are written.
    answerTokenRequestWith(
        QStringLiteral(R"({"acc\u0065ss_token": "A0123456789abcdefXYZ", "expires_in": 3600})"));
    signIn();
    ASSERT_TRUE(delegate.token);
    EXPECT_EQ(delegate.token->accessToken(), QStringLiteral("A0123456789abcdefXYZ"));
    EXPECT_GT(delegate.token->accessTokenExpirationSeconds(),
              double(QDateTime::currentSecsSinceEpoch()) + 3000);
}
