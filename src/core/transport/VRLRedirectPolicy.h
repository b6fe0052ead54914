// VRLRedirectPolicy.h
//
// Where a redirect may lead. A "Location" is resolved against the address that answered, and only
// web addresses with a host and without user information are accepted. A redirect never leaves
// https for http, and a request that carries credentials (an Authorization or Cookie header, or a
// body that holds a password or client secret) never goes to another origin (scheme, host and
// port): a hostile or compromised server would otherwise collect them.
// Thread: any (pure functions).
#pragma once

#include "platform/VRLResult.h"

#include <QString>
#include <QUrl>

namespace VRLRedirectPolicy {

// The target of a "Location" value, or error 13 when it is no usable web address.
VRLResult<QUrl> resolveLocation(const QUrl& current, const QString& location);

// Scheme, host and port (default ports filled in) are equal.
bool sameOrigin(const QUrl& a, const QUrl& b);

// None when the redirect from `current` to `target` may be followed; else the error 13 to fail with.
VRLError check(const QUrl& current, const QUrl& target, bool carriesCredentials);

} // namespace VRLRedirectPolicy
