// VRLPasswordSignIn.h
//
// One password sign-in as a pair of handlers: becomes the authorizer's delegate for the length of
// the grant and reports the outcome once. Used by `vorel login` and by the login window's sign-in.
// Thread: main thread; the handlers are called there.
#pragma once

#include "auth/VRLAuthorizer.h"

#include <functional>

namespace VRLPasswordSignIn {

using Handler = std::function<void(const VRLAccessToken& token)>;
using FailureHandler = std::function<void(const VRLError& error)>;

// Asks `authorizer` for a token with the password grant (the authorizer stores it through the
// settings store) and calls exactly one handler. Another delegate set on the authorizer is put
// back afterwards; a second sign-in started before the first ends replaces nothing: it fails.
void signIn(VRLAuthorizer& authorizer, const QString& email, const QString& password, Handler handler,
            FailureHandler failureHandler);

// "Could not verify account (invalid_grant)": the error with the service's reason, for people.
QString reasonText(const VRLError& error);

} // namespace VRLPasswordSignIn
