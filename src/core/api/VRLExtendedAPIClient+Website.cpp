// VRLExtendedAPIClient+Website.cpp
//
// The two exchanges that serve the user rather than the synchronisation: the update check and the
// link that opens the website signed in. Both run in the main operations queue.
// Thread: called on the main thread; handlers run there.
#include "api/VRLExtendedAPIClient.h"

#include "auth/VRLAnswerDecoding.h"
#include "auth/VRLServiceEndpoints.h"
#include "platform/VRLLog.h"

namespace {

// Links from the service are opened in the user's browser without a question: only web pages,
// never a local file or a program handler.
std::optional<QUrl> webLink(const VRLJSONValue& link) {
    if (!link.isString()) return std::nullopt;
    const QUrl url(link.toString(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
        return std::nullopt;
    return url;
}

} // namespace

void VRLExtendedAPIClient::checkAppUpdate(const QString& appVersion, UpdateHandler handler,
                                          FailureHandler failureHandler) {
    const QString query =
        QStringLiteral("platform=linux&appVersion=%1").arg(VRLServiceProtocol::queryValue(appVersion));
    VRLHTTPRequestPtr request = VRLHTTPRequest::requestWithURL(VRLServiceEndpoints::operationURL(
        m_authorizer.authorizationBaseURL(), vrlAPIOpCheckAppUpdate, query));
    VRLHTTPRequest* raw = request.get();
    request->setCompletionBlock([raw, handler, failureHandler] {
        VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(raw->responseData());
        if (!answer.ok()) {
            failureHandler(answer.error());
            return;
        }
        switch (statusFromDictionary(*answer)) {
        case VRLAPIStatusUpdateNeeded:
            if (const std::optional<QUrl> link = webLink((*answer)["link"])) {
                handler((*answer)["newAppVersion"].toString(), *link);
                return;
            }
            failureHandler(VRLServiceProtocol::serverError(0));
            return;
        case VRLAPIStatusNoChange:
            VRLLog("No new version");
            return;
        default:
            failureHandler(VRLServiceProtocol::serverError(0));
            return;
        }
    });
    request->setFailedBlock([raw, failureHandler] { failureHandler(raw->error()); });
    m_mainOperationsQueue->addOperation(request);
}

void VRLExtendedAPIClient::getWebsiteLoginURL(URLHandler handler, FailureHandler failureHandler) {
    VRLHTTPRequestPtr request = VRLHTTPRequest::requestWithURL(
        VRLServiceEndpoints::operationURL(VRLServiceEndpoints::apiBaseURL(), vrlAPIOpWebsiteLogin));
    VRLHTTPRequest* raw = request.get();
    m_authorizer.addAuthenticatedRequest(
        request, m_mainOperationsQueue,
        [raw, handler, failureHandler] {
            VRLResult<VRLJSONValue> answer = vrlDecodeAnswer(raw->responseData());
            if (!answer.ok()) {
                failureHandler(answer.error());
                return;
            }
            if (const std::optional<QUrl> link = webLink((*answer)["link"]))
                handler(*link);
            else
                failureHandler(VRLServiceProtocol::serverError(0));
        },
        failureHandler);
}
