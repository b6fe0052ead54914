// VRLPasswordSignIn.cpp
//
// Thread: main thread.
#include "auth/VRLPasswordSignIn.h"

#include "platform/VRLLocalization.h"

namespace {

// Allocated on the heap by signIn and owned by nothing. It deletes itself in finish after the
// first delegate message, so only one handler runs. Later messages go to whichever delegate finish
// put back.
class SignInDelegate : public VRLAuthorizerDelegate {
public:
    SignInDelegate(VRLAuthorizer& authorizer, VRLPasswordSignIn::Handler handler,
                   VRLPasswordSignIn::FailureHandler failureHandler)
        : m_authorizer(authorizer), m_previous(authorizer.delegate()), m_handler(std::move(handler)),
          m_failureHandler(std::move(failureHandler)) {
        // The constructor saves the authorizer's current delegate before replacing it, so finish
        // can restore it afterwards.
        authorizer.setDelegate(this);
    }

    void authorizerDidGetAccessToken(VRLAuthorizer&, const VRLAccessToken& token) override {
        // The handler is moved into a local before finish deletes this object, because the member
        // would not survive the delete.
        VRLPasswordSignIn::Handler handler = std::move(m_handler);
        finish();
        if (handler) handler(token);
    }

    void authorizerFailedGettingAccessToken(VRLAuthorizer&, const VRLError& error) override {
        VRLPasswordSignIn::FailureHandler failureHandler = std::move(m_failureHandler);
        finish();
        if (failureHandler) failureHandler(error);
    }

private:
    // Called last: the delegate deletes itself.
    void finish() {
        // The previous delegate is restored only while this one is still set, so a delegate
        // installed by someone else in the meantime stays.
        if (m_authorizer.delegate() == this) m_authorizer.setDelegate(m_previous);
        delete this;
    }

    VRLAuthorizer& m_authorizer;
    VRLAuthorizerDelegate* m_previous;
    VRLPasswordSignIn::Handler m_handler;
    VRLPasswordSignIn::FailureHandler m_failureHandler;
};

} // namespace

namespace VRLPasswordSignIn {

void signIn(VRLAuthorizer& authorizer, const QString& email, const QString& password, Handler handler,
            FailureHandler failureHandler) {
    // A SignInDelegate already in place means a sign-in is under way. The new call fails at once
    // with CouldNotVerifyAccount and leaves the first one untouched.
    if (dynamic_cast<SignInDelegate*>(authorizer.delegate())) {
        const QString description = VRLLocalizedString("A sign-in is already under way");
        failureHandler(VRLError(VRLAuthorizerErrorDomain, VRLAuthorizer::CouldNotVerifyAccount, description,
                                {{QStringLiteral("NSLocalizedDescription"), description}}));
        return;
    }
    // Nothing here keeps the pointer: the delegate frees itself when the grant reports.
    new SignInDelegate(authorizer, std::move(handler), std::move(failureHandler));
    authorizer.getAccessTokenWithUsername(email, password);
}

QString reasonText(const VRLError& error) {
    const QString reason = error.userInfo.value(QStringLiteral("NSLocalizedFailureReason")).toString();
    // For example, description "Could not verify account" with reason "invalid_grant" gives "Could
    // not verify account (invalid_grant)". An empty description falls back to error.toString().
    QString text = error.description.isEmpty() ? error.toString() : error.description;
    if (!reason.isEmpty()) text += QStringLiteral(" (%1)").arg(reason);
    return text;
}

} // namespace VRLPasswordSignIn
