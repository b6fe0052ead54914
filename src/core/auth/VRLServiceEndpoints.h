// VRLServiceEndpoints.h
//
// The service's base URLs: the build's defaults, each overridden by an environment variable
// (VOREL_API_URL, VOREL_AUTH_URL, VOREL_UPLOAD_URL) so that the agent can talk to the reference
// service. Every base ends in "/" and a request URL is the base followed by the operation name.
// Thread: any.
#pragma once

#include <QString>
#include <QUrl>

class VRLServiceEndpoints {
public:
    // List, commit, website login.
    static QString apiBaseURL();
    // The token endpoint, the authorization page and the update check.
    static QString authorizationBaseURL();
    // File uploads.
    static QString uploadBaseURL();

    // `base` + `operation`, then "?" + `query` when a query is given.
    static QUrl operationURL(const QString& base, const QString& operation, const QString& query = QString());
};
