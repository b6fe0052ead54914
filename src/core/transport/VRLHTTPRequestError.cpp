// VRLHTTPRequestError.cpp
//
// Texts of the request engine's errors. Thread: any.
#include "transport/VRLHTTPRequestError.h"

#include "platform/VRLLocalization.h"

namespace VRLHTTPRequestErrors {

namespace {
// Looks each message up in the "Errors" table through VRLLocalizedString. Every message below is
// translated with its %1 or %2 placeholders still in place and filled in afterwards, so the lookup
// key is the text with its placeholders.
QString tr(const char* text) {
    return VRLLocalizedString(text, "Errors");
}
} // namespace

// Also stores the description in userInfo under "NSLocalizedDescription", replacing any value the
// caller put there. userInfo is taken by value, so the caller's map is not changed.
VRLError make(VRLHTTPRequestErrorCode code, const QString& description, QVariantMap userInfo) {
    userInfo.insert(QStringLiteral("NSLocalizedDescription"), description);
    return VRLError(VRLHTTPRequestErrorDomain, static_cast<int>(code), description, std::move(userInfo));
}

// libcurl's error text and code go into userInfo beside the message, so logs can show the cause
// without parsing the message.
VRLError connectionFailure(bool sslProblem, const QString& underlying, int underlyingCode) {
    QString text = tr("A connection failure occurred");
    // The plain message is translated first and becomes the %1 prefix of the longer SSL message,
    // so the SSL variant always begins with the same words as the plain one.
    if (sslProblem)
        text = tr("%1: SSL problem (Possible causes may include a bad/expired/self-signed certificate, clock "
                  "set "
                  "to wrong date)")
                   .arg(text);
    QVariantMap info;
    info.insert(QStringLiteral("underlyingError"), underlying);
    info.insert(QStringLiteral("underlyingErrorCode"), underlyingCode);
    return make(VRLHTTPRequestErrorCode::ConnectionFailure, text, info);
}

VRLError timedOut() {
    return make(VRLHTTPRequestErrorCode::RequestTimedOut, tr("The request timed out"));
}
VRLError authenticationNeeded() {
    return make(VRLHTTPRequestErrorCode::Authentication, tr("Authentication needed"));
}
VRLError noAuthenticationChallenge() {
    return make(VRLHTTPRequestErrorCode::InternalErrorWhileApplyingCredentials,
                tr("Failed to get authentication object from response headers"));
}
VRLError cancelled() {
    return make(VRLHTTPRequestErrorCode::RequestCancelled, tr("The request was cancelled"));
}
VRLError badURL() {
    return make(VRLHTTPRequestErrorCode::UnableToCreateRequest, tr("Unable to create request (bad url?)"));
}
// This error, unableToStartConnection and noFileAtPath all share code 6, so callers that must tell
// them apart have to read the description.
VRLError unableToCreateReadStream() {
    return make(VRLHTTPRequestErrorCode::InternalErrorWhileBuildingRequest,
                tr("Unable to create read stream"));
}
VRLError unableToStartConnection() {
    return make(VRLHTTPRequestErrorCode::InternalErrorWhileBuildingRequest,
                tr("Unable to start HTTP connection"));
}
VRLError noFileAtPath(const QString& path) {
    return make(VRLHTTPRequestErrorCode::InternalErrorWhileBuildingRequest,
                tr("No file exists at %1").arg(path));
}
// fileAttributes, moveFailed and writeFailed share code 8 (FileManagement).
VRLError fileAttributes(const QString& path) {
    return make(VRLHTTPRequestErrorCode::FileManagement,
                tr("Failed to get attributes for file at path '%1'").arg(path));
}
VRLError moveFailed(const QString& from, const QString& to) {
    return make(VRLHTTPRequestErrorCode::FileManagement,
                tr("Failed to move file from '%1' to '%2'").arg(from, to));
}
VRLError writeFailed(const QString& path, const QString& reason) {
    // An empty reason picks the shorter message, so no dangling ": " follows the path.
    if (reason.isEmpty())
        return make(VRLHTTPRequestErrorCode::FileManagement,
                    tr("Failed to write to file at path '%1'").arg(path));
    return make(VRLHTTPRequestErrorCode::FileManagement,
                tr("Failed to write to file at path '%1': %2").arg(path, reason));
}
VRLError tooManyRedirects() {
    return make(VRLHTTPRequestErrorCode::TooMuchRedirection,
                tr("The request failed because it redirected too many times"));
}
// The zlib code is narrowed to short before formatting, so a small negative code such as -3 prints
// as "-3".
VRLError compressionFailed(int zlibCode) {
    return make(VRLHTTPRequestErrorCode::Compression,
                tr("Compression of data failed with code %1").arg(static_cast<short>(zlibCode)));
}
VRLError decompressionFailed(int zlibCode) {
    return make(VRLHTTPRequestErrorCode::Compression,
                tr("Decompression of data failed with code %1").arg(static_cast<short>(zlibCode)));
}
// Reports code 11 (Compression), not 12, although it is also a size limit. The ceiling is kept as
// a number under "VRLInflateCeiling" for callers that need it without parsing the text.
VRLError inflatedTooLarge(qint64 ceiling) {
    return make(VRLHTTPRequestErrorCode::Compression,
                tr("Decompression of data failed: the data inflates to more than %1 bytes").arg(ceiling),
                {{QStringLiteral("VRLInflateCeiling"), ceiling}});
}
// The limit is kept as a number under "VRLSizeLimit" as well as in the text.
VRLError answerTooLarge(quint64 limit) {
    return make(VRLHTTPRequestErrorCode::AnswerTooLarge,
                tr("The answer is larger than the %1 bytes it may have").arg(limit),
                {{QStringLiteral("VRLSizeLimit"), limit}});
}
VRLError redirectRefused(const QString& target, const QString& reason) {
    return make(VRLHTTPRequestErrorCode::RedirectRefused,
                tr("The redirect to '%1' was not followed: %2").arg(target, reason),
                {{QStringLiteral("VRLRedirectTarget"), target}});
}
VRLError unexpectedStatus(int status) {
    return make(VRLHTTPRequestErrorCode::UnexpectedStatus,
                tr("The server answered the download with status %1; nothing was written").arg(status),
                {{QStringLiteral("VRLHTTPStatus"), status}});
}
// Uses code 1, the same code as connectionFailure. Only the first 80 characters of the line are
// shown, so a 200-character line is cut to 80 in the message.
VRLError badStatusLine(const QString& line) {
    return make(
        VRLHTTPRequestErrorCode::ConnectionFailure,
        tr("A connection failure occurred: the answer's status line cannot be read (%1)").arg(line.left(80)));
}

} // namespace VRLHTTPRequestErrors
