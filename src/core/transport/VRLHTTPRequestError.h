// VRLHTTPRequestError.h
//
// The request engine's error domain, codes and messages. Every failure a request reports is made
// here so that callers and logs always see the same texts.
// Thread: any.
#pragma once

#include "platform/VRLError.h"

#include <QString>

inline const QString VRLHTTPRequestErrorDomain = QStringLiteral("VRLHTTPRequestErrorDomain");

enum class VRLHTTPRequestErrorCode : int {
    ConnectionFailure = 1,
    RequestTimedOut = 2,
    Authentication = 3,
    RequestCancelled = 4,
    UnableToCreateRequest = 5,
    InternalErrorWhileBuildingRequest = 6,
    InternalErrorWhileApplyingCredentials = 7,
    FileManagement = 8,
    TooMuchRedirection = 9,
    Compression = 11,
    AnswerTooLarge = 12,
    RedirectRefused = 13,
    UnexpectedStatus = 14,
};

namespace VRLHTTPRequestErrors {

// An error of the engine's domain with `description` as its localized description.
VRLError make(VRLHTTPRequestErrorCode code, const QString& description, QVariantMap userInfo = {});

VRLError connectionFailure(bool sslProblem, const QString& underlying, int underlyingCode);
VRLError timedOut();
VRLError authenticationNeeded();
VRLError noAuthenticationChallenge();
VRLError cancelled();
VRLError badURL();
VRLError unableToCreateReadStream();
VRLError unableToStartConnection();
VRLError noFileAtPath(const QString& path);
VRLError fileAttributes(const QString& path);
VRLError moveFailed(const QString& from, const QString& to);
// `reason` (the system's word for it, "No space left on device") is added when known.
VRLError writeFailed(const QString& path, const QString& reason = {});
VRLError tooManyRedirects();
VRLError compressionFailed(int zlibCode);
VRLError decompressionFailed(int zlibCode);
VRLError inflatedTooLarge(qint64 ceiling);
// The answer (announced or received) passed the size it may have.
VRLError answerTooLarge(quint64 limit);
// A redirect that is not followed; `reason` says why.
VRLError redirectRefused(const QString& target, const QString& reason);
// A download answered with a status other than success; nothing was written for it.
VRLError unexpectedStatus(int status);
// A status line the engine cannot read.
VRLError badStatusLine(const QString& line);

} // namespace VRLHTTPRequestErrors
