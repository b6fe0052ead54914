// VRLHTTPRequestTransfer.h
//
// Internal to the request engine: the state of one running exchange of a request and the small
// helpers its start and its end share. Not for callers of the engine.
// Thread: the network thread only.
#pragma once

#include "transport/VRLHTTPRequest.h"
#include "transport/VRLInputStream.h"

#include <QFile>
#include <QUuid>

#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

using Clock = std::chrono::steady_clock;

struct VRLHTTPRequest::Transfer {
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    std::unique_ptr<VRLInputStream> body;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // The response being read; a new status line (after "100 Continue") starts it again.
    int status = 0;
    QString message;
    QByteArray httpVersion;
    Headers headers;
    bool headersDone = false;
    bool redirectPending = false;
    QUrl redirectURL;
    bool authPending = false;
    bool gzip = false;
    bool discardBody = false;
    bool sentRange = false;
    qsizetype headBytes = 0; // status lines and headers so far, bounded
    quint64 bodyBytes = 0;   // body bytes of this answer, before inflating
    quint64 bodyLimit = 0;   // the most body bytes this answer may have

    // The answer going to a file.
    std::unique_ptr<QFile> file;
    QString filePath;
    bool fileIsEngineMade = false;

    Clock::time_point lastActivity = Clock::now();
    qint64 firstSendBuffer = -1; // bytes out at the first upload progress reading
    qint64 bytesOut = 0;
    bool paused = false;
    VRLError pendingError; // found inside a callback, reported when curl gives up

    // Progress already reported to the main thread.
    quint64 reportedRead = 0, reportedSent = 0, reportedDownloadSize = 0, reportedUploadSize = 0;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headerList) curl_slist_free_all(headerList);
    }
};

namespace vrl_transfer {

inline QString headerValue(const VRLHTTPRequest::Headers& headers, const char* name) {
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return it.value();
    return {};
}

// The most gzip bytes that `size` bytes of content can take: deflate's worst case for stored
// blocks, the gzip header and trailer, and room for the header's optional name and comment.
inline quint64 compressedBound(quint64 size) {
    return size + (size >> 12) + (size >> 14) + (size >> 25) + 13 + 18 + 4096;
}

inline bool isSSLError(CURLcode code) {
    switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return true;
    default:
        return false;
    }
}

// Replaces `to` with `from`; `to` is never left half-written or removed before the new one is there.
inline bool moveIntoPlace(const QString& from, const QString& to) {
    const QByteArray fromPath = QFile::encodeName(from), toPath = QFile::encodeName(to);
    if (std::rename(fromPath.constData(), toPath.constData()) == 0) return true;
    if (errno != EXDEV) return false;
    // Another file system: copy beside the destination, then rename over it.
    const QString beside = to + QStringLiteral(".vrlpart-") + QUuid::createUuid().toString(QUuid::Id128);
    if (!QFile::copy(from, beside)) {
        QFile::remove(beside);
        return false;
    }
    if (std::rename(QFile::encodeName(beside).constData(), toPath.constData()) != 0) {
        QFile::remove(beside);
        return false;
    }
    QFile::remove(from);
    return true;
}

} // namespace vrl_transfer

using namespace vrl_transfer;
