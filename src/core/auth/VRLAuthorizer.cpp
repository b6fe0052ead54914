// VRLAuthorizer.cpp
//
// Token grants, request signing and the refresh path. Thread: see the header; every request
// callback arrives on the main thread.
#include "auth/VRLAuthorizer.h"

#include "auth/VRLAnswerDecoding.h"
#include "auth/VRLServiceEndpoints.h"
#include "auth/VRLTokenAnswer.h"
#include "auth/VRLURLQueryString.h"
#include "notifications/VRLUserNotifications.h"
#include "platform/VRLLocalization.h"
#include "platform/VRLLog.h"
#include "platform/VRLQueue.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLHTTPRequestError.h"

namespace {

// The out-of-band redirect URI goes with the refresh and authorization-code grants and into the
// authorization URL, but not with the password grant.
const QString kRedirectURI = QStringLiteral("urn:ietf:wg:oauth:2.0:oob");
// Only this status makes a signed request start a refresh in addRequest; any other failure goes
// straight to the caller.
constexpr int kHTTPUnauthorized = 401;

// The localized text is both the error's description and the user-info entry
// "NSLocalizedDescription". That key overwrites any entry of the same key that the caller passed.
VRLError authorizerError(int code, const char* englishText, QVariantMap userInfo = {}) {
    const QString description = VRLLocalizedString(englishText);
    userInfo.insert(QStringLiteral("NSLocalizedDescription"), description);
    return VRLError(VRLAuthorizerErrorDomain, code, description, std::move(userInfo));
}

// A JSON answer to a token request that refuses it ({"error": ...}), whatever its HTTP status.
std::optional<QString> refusalIn(const QByteArray& body) {
    VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(body);
    if (!answer.ok() || !answer->isDictionary() || !answer->contains("error")) return std::nullopt;
    const VRLJSONValue reason = (*answer)["error"];
    // An "error" member that is present but not a string still counts as a refusal, reported as
    // "refused".
    return reason.isString() ? reason.toString() : QStringLiteral("refused");
}

// The token endpoint follows no redirect: its body holds the password or client secret, and a
// token from anywhere else is no token of this service.
std::optional<VRLError> redirectedAnswer(const VRLHTTPRequest& request) {
    const int status = request.responseStatusCode();
    // Only statuses 300 to 399 count as a redirect; every other status goes on to decoding.
    if (status < 300 || status > 399) return std::nullopt;
    return VRLHTTPRequestErrors::redirectRefused(request.responseHeader(QStringLiteral("Location")),
                                                 VRLLocalizedString("the sign-in service is not redirected"));
}

} // namespace

VRLAuthorizer::VRLAuthorizer(VRLClientCredentials credentials, QString authorizationBase)
    : m_credentials(std::move(credentials)),
      m_authorizationBase(authorizationBase.isEmpty() ? VRLServiceEndpoints::authorizationBaseURL()
                                                      : std::move(authorizationBase)),
      m_accessTokenQueue(VRLNetworkQueue::queue()), m_self(std::make_shared<VRLAuthorizer*>(this)) {
    std::weak_ptr<VRLAuthorizer*> weak = m_self;
    // With one refresh at a time, the second of two queued refreshes runs after the first has
    // recorded any refusal. refreshWasRefused relies on that ordering to start a single wait.
    m_accessTokenQueue->setMaxConcurrentOperationCount(1);
    // A failed refresh must not cancel the refreshes queued behind it, because each carries a
    // caller's failure handler.
    m_accessTokenQueue->setShouldCancelAllRequestsOnFailure(false);
    m_accessTokenQueue->setRequestDidStartSelector([weak](const VRLHTTPRequestPtr& request) {
        if (auto self = weak.lock()) (*self)->accessTokenRequestDidStart(request);
    });
    m_accessTokenQueue->setRequestDidFinishSelector([weak](const VRLHTTPRequestPtr& request) {
        if (auto self = weak.lock()) (*self)->accessTokenRequestDidFinish(request);
    });
    m_accessTokenQueue->setRequestDidFailSelector([weak](const VRLHTTPRequestPtr& request) {
        if (auto self = weak.lock()) (*self)->accessTokenRequestDidFail(request);
    });
    m_accessTokenQueue->go();
}

VRLAuthorizer::~VRLAuthorizer() {
    // The pointer is released before the queue is cancelled, so callbacks from requests that are
    // being cancelled no longer reach this object.
    m_self.reset();
    m_accessTokenQueue->cancelAllOperations();
}

std::optional<VRLAccessToken> VRLAuthorizer::accessToken() const {
    // The token is copied out under the lock, so readers on any thread never see a half-written
    // value.
    QMutexLocker guard(&m_lock);
    return m_accessToken;
}

void VRLAuthorizer::setAccessToken(const std::optional<VRLAccessToken>& token) {
    QMutexLocker guard(&m_lock);
    m_accessToken = token;
}

QDateTime VRLAuthorizer::refreshRefusedUntil() const {
    QMutexLocker guard(&m_lock);
    return m_refreshRefusedUntil;
}

// --- Token requests -----------------------------------------------------------------------------

VRLFormDataRequestPtr VRLAuthorizer::tokenRequest(const QString& grantType) const {
    VRLFormDataRequestPtr request = VRLFormDataRequest::requestWithURL(
        VRLServiceEndpoints::operationURL(m_authorizationBase, QStringLiteral("token")));
    request->setRequestMethod(QStringLiteral("POST"));
    // Redirects are turned off here and caught again by redirectedAnswer, because the POST body
    // carries the client secret and, for the password grant, the password.
    request->setShouldRedirect(false);
    request->setBodyCarriesCredentials(true);
    request->addPostValue(grantType, QStringLiteral("grant_type"));
    request->addPostValue(m_credentials.clientID(), QStringLiteral("client_id"));
    request->addPostValue(m_credentials.clientSecret(), QStringLiteral("client_secret"));
    return request;
}

VRLFormDataRequestPtr VRLAuthorizer::accessTokenRequestWithUsername(const QString& username,
                                                                    const QString& password) const {
    VRLFormDataRequestPtr request = tokenRequest(QStringLiteral("password"));
    request->addPostValue(username, QStringLiteral("username"));
    request->addPostValue(password, QStringLiteral("password"));
    return request;
}

VRLFormDataRequestPtr VRLAuthorizer::refreshAccessTokenRequest() const {
    VRLFormDataRequestPtr request = tokenRequest(QStringLiteral("refresh_token"));
    request->addPostValue(kRedirectURI, QStringLiteral("redirect_uri"));
    const std::optional<VRLAccessToken> token = accessToken();
    // Without a stored token the grant is still sent, with an empty refresh_token value.
    request->addPostValue(token ? token->refreshToken() : QString(), QStringLiteral("refresh_token"));
    return request;
}

VRLFormDataRequestPtr VRLAuthorizer::accessTokenRequest(const QString& code) const {
    VRLFormDataRequestPtr request = tokenRequest(QStringLiteral("authorization_code"));
    request->addPostValue(kRedirectURI, QStringLiteral("redirect_uri"));
    request->addPostValue(code, QStringLiteral("code"));
    return request;
}

// --- Grants -------------------------------------------------------------------------------------

void VRLAuthorizer::getAccessTokenWithUsername(const QString& username, const QString& password) {
    // The answer is logged, masked, only for this grant; the authorization-code grant passes
    // false.
    startTokenGrant(accessTokenRequestWithUsername(username, password), true);
}

void VRLAuthorizer::startTokenGrant(const VRLFormDataRequestPtr& request, bool logAnswer) {
    std::weak_ptr<VRLAuthorizer*> weak = m_self;
    // The raw pointer avoids a reference cycle between the request and its own blocks.
    VRLHTTPRequest* raw = request.get(); // the blocks belong to the request: it outlives them
    request->setCompletionBlock([weak, raw, logAnswer] {
        auto self = weak.lock();
        if (!self) return;
        if (logAnswer) VRLLog("---- %s", VRLTokenAnswer::maskedForLog(raw->responseData()));
        // The redirect check comes before decoding, so a 3xx body is never read as a token answer.
        if (const std::optional<VRLError> redirected = redirectedAnswer(*raw)) {
            (*self)->sendDelegateError(*redirected);
            return;
        }
        VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(raw->responseData());
        if (!answer.ok()) {
            (*self)->sendDelegateError(answer.error());
            return;
        }
        (*self)->parseAccessToken(*answer);
    });
    request->setFailedBlock([weak, raw] {
        if (auto self = weak.lock()) (*self)->sendDelegateError(raw->error());
    });
    request->startAsynchronous();
}

// Only a Token answer changes state. A refusal or an unusable answer is reported to the delegate
// and returned to the caller, so the refresh path can start its backoff on Refused alone.
VRLAuthorizer::ParseResult VRLAuthorizer::parseAccessToken(const VRLJSONValue& answer) {
    const VRLTokenAnswer::Parsed parsed = VRLTokenAnswer::parse(answer);
    if (parsed.kind == VRLTokenAnswer::Kind::Refused) {
        sendDelegateError(authorizerError(CouldNotVerifyAccount, "Could not verify account",
                                          {{QStringLiteral("NSLocalizedFailureReason"), parsed.refusal}}));
        return ParseResult::Refused;
    }
    if (parsed.kind != VRLTokenAnswer::Kind::Token) {
        // A number, null, an empty text or anything a header cannot carry is no token.
        sendDelegateError(authorizerError(CouldNotVerifyAccount, "Unable to parse Access Token JSON data"));
        return ParseResult::Unparseable;
    }
    // The expiry is the time now plus the lifetime in the answer. For example, at now = 1000.0 s
    // and expires_in 3600, the stored expiry is 4600.0.
    const double expiry =
        double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 + double(parsed.expiresInSeconds);
    VRLAccessToken token;
    {
        QMutexLocker guard(&m_lock);
        // A refresh answer may leave the refresh token out: the one we hold stays valid then.
        QString refreshToken = parsed.refreshToken.value_or(QString());
        // When the answer leaves out the refresh token, the one already held is kept. With no
        // earlier token, the new token has an empty refresh token.
        if (!parsed.refreshToken && m_accessToken) refreshToken = m_accessToken->refreshToken();
        token = VRLAccessToken(parsed.accessToken, expiry, refreshToken);
        m_accessToken = token;
        // A new token ends any backoff, so the next refusal starts again from the first wait.
        m_refreshRefusedUntil = QDateTime();
        m_refreshBackoffSeconds = 0;
        m_refusalReason.clear();
    }
    // The string form is stored outside the lock, after the new token has been set in memory.
    VRLSettingsFactory::sharedInstance().setAccessTokenString(token.stringRepresentation());
    VRLLog("Got new Access Token: %s", token.description());
    // The delegate is called on success and on every failure path, and each call checks for null.
    if (m_delegate) m_delegate->authorizerDidGetAccessToken(*this, token);
    return ParseResult::GotToken;
}

void VRLAuthorizer::sendDelegateError(const VRLError& error) {
    if (m_delegate) m_delegate->authorizerFailedGettingAccessToken(*this, error);
}

// --- Refresh ------------------------------------------------------------------------------------

void VRLAuthorizer::refreshAccessTokenWithFailureHandler(FailureHandler failureHandler) {
    // While backing off, no refresh is sent; the handler gets the RefreshRefused error
    // asynchronously.
    if (failIfBackingOff(failureHandler)) return;
    VRLLog("Requesting new access token");
    VRLFormDataRequestPtr request = refreshAccessTokenRequest();
    std::weak_ptr<VRLAuthorizer*> weak = m_self;
    VRLHTTPRequest* raw = request.get();
    request->setCompletionBlock([weak, raw, failureHandler] {
        // self may be null here. The caller's handler still runs; only the token parsing and the
        // backoff are skipped.
        auto self = weak.lock();
        if (const std::optional<VRLError> redirected = redirectedAnswer(*raw)) {
            VRLLog("Error refreshing access token : %s", *redirected);
            if (failureHandler) failureHandler(*redirected);
            return;
        }
        VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(raw->responseData());
        if (!answer.ok()) {
            VRLLog("Error parsing response '%s' :: %s", VRLTokenAnswer::maskedForLog(raw->responseData()),
                   answer.error());
            if (failureHandler) failureHandler(answer.error());
            return;
        }
        // A refused answer that arrives with a success status starts the backoff here. The
        // HTTP-error case is handled in the failed block.
        if (self && (*self)->parseAccessToken(*answer) == ParseResult::Refused)
            (*self)->refreshWasRefused((*answer)["error"].toString());
        // The request that led here is not sent again; its caller's next attempt carries the new token.
        if (failureHandler) failureHandler(VRLError());
    });
    // A 4xx whose body carries an "error" member starts the backoff and ends with an empty error,
    // just as a refusal does in the completion block. Any other failure passes the request's own
    // error on.
    request->setFailedBlock([weak, raw, failureHandler] {
        // A refusal sent with an error status is still a refusal, not a network failure.
        if (const std::optional<QString> reason = refusalIn(raw->responseData());
            reason && raw->responseStatusCode() >= 400 && raw->responseStatusCode() < 500) {
            VRLLog("Refresh token refused (HTTP %d): %s", raw->responseStatusCode(), *reason);
            if (auto self = weak.lock()) (*self)->refreshWasRefused(*reason);
            if (failureHandler) failureHandler(VRLError());
            return;
        }
        VRLLog("Error refreshing access token : %s", raw->error());
        if (failureHandler) failureHandler(raw->error());
    });
    // Refreshes go through the authorizer's own single-request queue, which also drives the
    // app-status callbacks below.
    m_accessTokenQueue->addOperation(request);
}

void VRLAuthorizer::refreshWasRefused(const QString& reason) {
    QMutexLocker guard(&m_lock);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Refreshes queued before the first refusal are answered alike: one wait, not one per answer.
    if (m_refreshRefusedUntil.isValid() && m_refreshRefusedUntil > now) return;
    m_refreshBackoffSeconds = nextRefreshBackoffSeconds(m_refreshBackoffSeconds);
    m_refreshRefusedUntil = now.addSecs(m_refreshBackoffSeconds);
    m_refusalReason = reason;
    VRLLog("The service refused the refresh token (%s); signed requests wait %d seconds", reason,
           m_refreshBackoffSeconds);
}

// The first refusal waits the first backoff. Each later refusal doubles the previous wait up to
// the maximum, for example first, 2×first, 4×first and so on. A non-positive previous value starts
// over.
int VRLAuthorizer::nextRefreshBackoffSeconds(int previousSeconds) {
    if (previousSeconds <= 0) return kFirstRefreshBackoffSeconds;
    return std::min(previousSeconds * 2, kMaximumRefreshBackoffSeconds);
}

bool VRLAuthorizer::failIfBackingOff(const FailureHandler& failureHandler) {
    VRLError error;
    {
        QMutexLocker guard(&m_lock);
        // The refusal time stays set after it passes and is cleared only by a new token. Once that
        // time is reached, requests go through again.
        if (!m_refreshRefusedUntil.isValid() || m_refreshRefusedUntil <= QDateTime::currentDateTimeUtc())
            return false;
        error =
            authorizerError(RefreshRefused, "The service refused to renew the sign-in; trying again later",
                            {{QStringLiteral("NSLocalizedFailureReason"), m_refusalReason},
                             {QStringLiteral("VRLRetryAfterDate"), m_refreshRefusedUntil}});
    }
    // The handler always runs later on the main queue and never inside the caller's own call, and
    // the app status shows an error first.
    VRLQueue::main().async([failureHandler, error] {
        VRLUserNotifications::sharedInstance().updateAppStatus(VRLAppStatusError);
        if (failureHandler) failureHandler(error);
    });
    return true;
}

void VRLAuthorizer::accessTokenRequestDidStart(const VRLHTTPRequestPtr&) {
    VRLUserNotifications::sharedInstance().pushAppUpdatingStatus();
}

// The updating status is pushed when a request starts and popped on finish or fail, so concurrent
// pushes stay balanced.
void VRLAuthorizer::accessTokenRequestDidFinish(const VRLHTTPRequestPtr&) {
    auto& notifications = VRLUserNotifications::sharedInstance();
    notifications.popAppUpdatingStatus();
    // A refusal arrives as a finished request; the icon must still show that sync has stopped.
    notifications.updateAppStatus(refreshRefusedUntil().isValid() ? VRLAppStatusError : VRLAppStatusIdle);
}

void VRLAuthorizer::accessTokenRequestDidFail(const VRLHTTPRequestPtr&) {
    auto& notifications = VRLUserNotifications::sharedInstance();
    notifications.popAppUpdatingStatus();
    notifications.updateAppStatus(VRLAppStatusError);
}

// --- Signing ------------------------------------------------------------------------------------

void VRLAuthorizer::addAuthenticatedRequest(const VRLHTTPRequestPtr& request, const VRLNetworkQueuePtr& queue,
                                            Handler handler, FailureHandler failureHandler) {
    // When backing off, the request is never sent; the caller gets the RefreshRefused error.
    if (failIfBackingOff(failureHandler)) return;
    const std::optional<VRLAccessToken> token = accessToken();
    // No token counts as one expiring now.
    const double expiry = token ? token->accessTokenExpirationSeconds() : 0;
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    // A token too close to expiry is not used. This request is dropped and a refresh starts
    // instead. After a handled refresh the caller's handler gets an empty error and must send
    // again.
    if (expiry - now < kExpiryMarginSeconds) {
        // The refresh is posted to the main queue rather than run in place, so it always starts
        // after this call returns.
        VRLQueue::main().async([weak = std::weak_ptr<VRLAuthorizer*>(m_self), failureHandler] {
            if (auto self = weak.lock()) (*self)->refreshAccessTokenWithFailureHandler(failureHandler);
        });
        return;
    }
    addRequest(request, queue, std::move(handler), std::move(failureHandler));
}

void VRLAuthorizer::addRequest(const VRLHTTPRequestPtr& request, const VRLNetworkQueuePtr& queue,
                               Handler handler, FailureHandler failureHandler) {
    const std::optional<VRLAccessToken> token = accessToken();
    // With no token the header is "Bearer " with an empty value, and the service's 401 answer then
    // leads to a refresh.
    request->addRequestHeader(
        QStringLiteral("Authorization"),
        QStringLiteral("%1 %2").arg(QStringLiteral("Bearer"), token ? token->accessToken() : QString()));
    // The caller's handler becomes the request's completion block, so a success goes to the caller
    // without passing through the authorizer.
    request->setCompletionBlock(std::move(handler));
    std::weak_ptr<VRLAuthorizer*> weak = m_self;
    VRLHTTPRequest* raw = request.get();
    request->setFailedBlock([weak, raw, failureHandler] {
        if (raw->responseStatusCode() == kHTTPUnauthorized) {
            VRLLog("Got HTTP 401 result, refreshing access token");
            // If the authorizer is gone, a 401 falls through and the caller gets the request's own
            // error.
            if (auto self = weak.lock()) {
                (*self)->refreshAccessTokenWithFailureHandler(failureHandler);
                return;
            }
        }
        if (failureHandler) failureHandler(raw->error());
    });
    queue->addOperation(request);
}

// --- Authorization-code flow --------------------------------------------------------------------

QUrl VRLAuthorizer::authCodeRequest() const {
    // Only the client ID is percent-encoded; the fixed redirect URI is inserted as it stands.
    const QString query =
        QStringLiteral("response_type=code&client_id=%1&redirect_uri=%2")
            .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_credentials.clientID())), kRedirectURI);
    return VRLServiceEndpoints::operationURL(m_authorizationBase, QStringLiteral("auth"), query);
}

void VRLAuthorizer::handleAuthCodeFromCallbackURL(const QUrl& url) {
    const QMap<QString, QString> params = queryStringParams(url);
    // A callback without a "code" parameter is reported to the delegate with the URL it came from,
    // and no grant is sent.
    if (!params.contains(QStringLiteral("code"))) {
        sendDelegateError(authorizerError(UnableToParseAuthorizationCode,
                                          "Unable to parse Authorization Code",
                                          {{QStringLiteral("NSURL"), url}}));
        return;
    }
    startTokenGrant(accessTokenRequest(params.value(QStringLiteral("code"))), false);
}

// --- Logging ------------------------------------------------------------------------------------

QString VRLAuthorizer::maskedAnswerText(const QString& text) {
    // The text is converted to UTF-8 and passed to the same masking used for token answers in the
    // log.
    return VRLTokenAnswer::maskedForLog(text.toUtf8());
}
