// VRLTokenAnswer.h
//
// Reading the token endpoint's answer strictly: a token is taken only when "access_token" is a
// non-empty text a header can carry, "expires_in" (when present) a non-negative number and
// "refresh_token" (when present) such a text too. Anything else is no token, never an empty one.
// Also the answer as logs may show it: the secrets masked on the decoded values, so that no way
// of writing a member name (escapes, repeats, nesting) gets a secret into a log.
// Thread: any (pure functions).
#pragma once

#include "json/VRLJSONValue.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <optional>

namespace VRLTokenAnswer {

enum class Kind { Token, Refused, Unparseable };

struct Parsed {
    Kind kind = Kind::Unparseable;
    QString accessToken;
    qint64 expiresInSeconds = 0;
    std::optional<QString> refreshToken; // none: the answer left it out
    QVariant refusal;                    // the value of "error" when refused
};

// The lifetime taken when the answer does not say, and the longest one believed.
inline constexpr qint64 DefaultLifetimeSeconds = 3600;
inline constexpr qint64 MaximumLifetimeSeconds = 10LL * 365 * 24 * 3600;

Parsed parse(const VRLJSONValue& answer);

// Non-empty and made of the bearer token characters (letters, digits, "-._~+/", "=" at the end),
// so that it fits a header and the stored string form; never holding the stored form's separator.
bool isUsableToken(const QString& token);

// The answer for a log line: JSON with every member whose name speaks of a token, secret or
// password masked at any depth; an answer that is not JSON shows only its length.
QString maskedForLog(const QByteArray& body);

} // namespace VRLTokenAnswer
