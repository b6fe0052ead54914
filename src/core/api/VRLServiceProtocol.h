// VRLServiceProtocol.h
//
// What every exchange with the storage service shares: the operation names, the status values of
// the answer envelope and the errors the client makes from answers ("Vorel Server Error").
// Thread: any; the status table is built once, safely, on first use from any thread.
#pragma once

#include "platform/VRLError.h"
#include "json/VRLJSONValue.h"

#include <QString>

inline const QString vrlAPIOpExtendedList = QStringLiteral("extended_list");
inline const QString vrlAPIOpCommitActions = QStringLiteral("commit_actions");
inline const QString vrlAPIOpOptimizedUpload = QStringLiteral("optimized_upload");
inline const QString vrlAPIOpWebsiteLogin = QStringLiteral("website_login");
inline const QString vrlAPIOpCheckAppUpdate = QStringLiteral("app_update");

inline const QString vrlServerErrorDomain = QStringLiteral("Vorel Server Error");

// The "status" member of an answer as a value; a missing or unknown status is an error.
enum VRLAPIStatus : int {
    VRLAPIStatusOK = 0,
    VRLAPIStatusError = 1,
    VRLAPIStatusNoChange = 2,
    VRLAPIStatusUploadNeeded = 3,
    VRLAPIStatusOldGCIDMismatch = 4,
    VRLAPIStatusUpdateNeeded = 5,
};

namespace VRLServiceProtocol {

VRLAPIStatus statusFromDictionary(const VRLJSONValue& answer);

// An error made from a service answer: domain "Vorel Server Error", `code` (the answer's
// "errorNumber", or 0), no user info.
VRLError serverError(qint64 code);

// `value` made safe as a query value: unreserved characters stay as they are, so opaque tokens
// such as list hashes and version texts are sent unchanged, while "&", "#" or "+" cannot split
// or cut the query.
QString queryValue(const QString& value);

} // namespace VRLServiceProtocol
