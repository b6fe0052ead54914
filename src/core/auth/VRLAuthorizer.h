// VRLAuthorizer.h
//
// Obtains OAuth2 tokens from the service (password, refresh-token and authorization-code grants)
// and signs every API request with the current access token, refreshing it first when it is about
// to expire or when the service answers 401. One authorizer lives as long as the agent.
// Thread: `addAuthenticatedRequest` and the token accessors may be called from any thread (the
// token is read and written under a lock); everything else, every handler, delegate message and
// token parse, runs on the main thread.
#pragma once

#include "auth/VRLAccessToken.h"
#include "auth/VRLClientCredentials.h"
#include "platform/VRLError.h"
#include "transport/VRLFormDataRequest.h"
#include "transport/VRLNetworkQueue.h"
#include "json/VRLJSONValue.h"

#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

inline const QString VRLAuthorizerErrorDomain = QStringLiteral("VRLAuthorizerErrorDomain");

class VRLAuthorizer;

// Receives the outcome of a password or code grant, on the main thread. Both methods may be left
// as they are.
class VRLAuthorizerDelegate {
public:
    virtual ~VRLAuthorizerDelegate() = default;
    // After every successful parse of a token answer, refreshes included.
    virtual void authorizerDidGetAccessToken(VRLAuthorizer& /*authorizer*/, const VRLAccessToken& /*token*/) {
    }
    // A password or code grant failed, was refused, or was answered without a token.
    virtual void authorizerFailedGettingAccessToken(VRLAuthorizer& /*authorizer*/,
                                                    const VRLError& /*error*/) {}
};

class VRLAuthorizer {
public:
    using Handler = std::function<void()>;
    // The error may be empty: the request was dropped for a token refresh, which has now ended.
    using FailureHandler = std::function<void(const VRLError&)>;

    enum ErrorCode {
        CouldNotVerifyAccount = 1, // also "Unable to parse Access Token JSON data"
        UnableToParseAuthorizationCode = 2,
        RefreshRefused = 3, // waiting after the service refused the refresh token
    };

    // What a token answer held.
    enum class ParseResult { GotToken, Refused, Unparseable };

    // Refreshes refused by the service are retried no sooner than after this wait, doubled at
    // each further refusal up to the maximum.
    static constexpr int kFirstRefreshBackoffSeconds = 30;
    static constexpr int kMaximumRefreshBackoffSeconds = 3600;
    // A token with less than this left is refreshed before a request is signed with it.
    static constexpr int kExpiryMarginSeconds = 10;

    // `authorizationBase` ends in "/"; the token endpoint is it + "token".
    explicit VRLAuthorizer(VRLClientCredentials credentials, QString authorizationBase = QString());
    ~VRLAuthorizer();
    VRLAuthorizer(const VRLAuthorizer&) = delete;
    VRLAuthorizer& operator=(const VRLAuthorizer&) = delete;

    const VRLClientCredentials& clientCredentials() const { return m_credentials; }
    const QString& authorizationBaseURL() const { return m_authorizationBase; }

    // Any thread.
    std::optional<VRLAccessToken> accessToken() const;
    void setAccessToken(const std::optional<VRLAccessToken>& token);

    // Main thread; not owned.
    void setDelegate(VRLAuthorizerDelegate* delegate) { m_delegate = delegate; }
    VRLAuthorizerDelegate* delegate() const { return m_delegate; }

    // Password grant, run outside any queue; the outcome reaches the delegate.
    void getAccessTokenWithUsername(const QString& username, const QString& password);

    // Any thread. Signs `request` and adds it to `queue` (the caller starts the queue), unless the
    // token expires within 10 seconds: then the request is dropped (neither signed nor queued,
    // `handler` never called) and a refresh is queued whose end calls `failureHandler`. While a
    // refused refresh is waiting out its back-off, the request fails at once, unsent.
    void addAuthenticatedRequest(const VRLHTTPRequestPtr& request, const VRLNetworkQueuePtr& queue,
                                 Handler handler, FailureHandler failureHandler);
    // Signs and queues without the expiry check. A 401 answer queues one refresh and calls
    // `failureHandler` when it ends (the request is not sent again); other failures go to
    // `failureHandler` with the request's error.
    void addRequest(const VRLHTTPRequestPtr& request, const VRLNetworkQueuePtr& queue, Handler handler,
                    FailureHandler failureHandler);
    // Refresh grant on the token queue; `failureHandler` (may be empty) is called when it ends,
    // with no error when the answer could be read.
    void refreshAccessTokenWithFailureHandler(FailureHandler failureHandler);

    // Takes a decoded token answer: stores a new token (and tells the delegate), or tells the
    // delegate why not. Main thread.
    ParseResult parseAccessToken(const VRLJSONValue& answer);

    VRLFormDataRequestPtr accessTokenRequestWithUsername(const QString& username,
                                                         const QString& password) const;
    VRLFormDataRequestPtr refreshAccessTokenRequest() const;
    VRLFormDataRequestPtr accessTokenRequest(const QString& code) const;

    // Authorization-code flow, present for completeness; the agent signs in with the password.
    QUrl authCodeRequest() const;
    void handleAuthCodeFromCallbackURL(const QUrl& url);

    const VRLNetworkQueuePtr& accessTokenQueue() const { return m_accessTokenQueue; }

    // The wait after a refusal, given the wait after the previous one (0: none since the last token).
    static int nextRefreshBackoffSeconds(int previousSeconds);
    // Until when a refused refresh keeps signed requests from being sent (invalid: not waiting).
    QDateTime refreshRefusedUntil() const;

    // The token answer text as logs may show it: the decoded answer with every secret masked.
    static QString maskedAnswerText(const QString& text);

private:
    void startTokenGrant(const VRLFormDataRequestPtr& request, bool logAnswer);
    void accessTokenRequestDidStart(const VRLHTTPRequestPtr& request);
    void accessTokenRequestDidFinish(const VRLHTTPRequestPtr& request);
    void accessTokenRequestDidFail(const VRLHTTPRequestPtr& request);
    void refreshWasRefused(const QString& reason);
    // Posts `failureHandler` with the back-off error to the main queue when waiting; false otherwise.
    bool failIfBackingOff(const FailureHandler& failureHandler);
    VRLFormDataRequestPtr tokenRequest(const QString& grantType) const;
    void sendDelegateError(const VRLError& error);

    const VRLClientCredentials m_credentials;
    const QString m_authorizationBase;
    VRLAuthorizerDelegate* m_delegate = nullptr; // main thread
    VRLNetworkQueuePtr m_accessTokenQueue;
    // Callbacks hold this weakly; once it is gone they do nothing.
    std::shared_ptr<VRLAuthorizer*> m_self;

    mutable QMutex m_lock; // guards the token and the back-off state below
    std::optional<VRLAccessToken> m_accessToken;
    QDateTime m_refreshRefusedUntil;
    int m_refreshBackoffSeconds = 0;
    QString m_refusalReason;
};
