// VRLServiceEndpoints.cpp
//
// Thread: any.
#include "auth/VRLServiceEndpoints.h"

namespace {

const char* kDefaultAPIBaseURL = "https://api.vorel.com/api/0/";
const char* kDefaultAuthorizationBaseURL = "https://api.vorel.com/auth/0/";
const char* kDefaultUploadBaseURL = "https://upload.vorel.com/upload/0/";

QString baseURL(const char* variable, const char* fallback) {
    QString base = qEnvironmentVariable(variable);
    if (base.isEmpty()) base = QString::fromLatin1(fallback);
    // The operation name is appended directly: a base set without its final "/" would otherwise
    // name another path ("…/0extended_list").
    if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
    return base;
}

} // namespace

QString VRLServiceEndpoints::apiBaseURL() {
    return baseURL("VOREL_API_URL", kDefaultAPIBaseURL);
}
QString VRLServiceEndpoints::authorizationBaseURL() {
    return baseURL("VOREL_AUTH_URL", kDefaultAuthorizationBaseURL);
}
QString VRLServiceEndpoints::uploadBaseURL() {
    return baseURL("VOREL_UPLOAD_URL", kDefaultUploadBaseURL);
}

QUrl VRLServiceEndpoints::operationURL(const QString& base, const QString& operation, const QString& query) {
    QString text = base + operation;
    // The test is isNull, not isEmpty. An empty but non-null query still appends "?", giving
    // "base/op?", while the default QString() appends nothing.
    if (!query.isNull()) text += QLatin1Char('?') + query;
    return QUrl(text);
}
