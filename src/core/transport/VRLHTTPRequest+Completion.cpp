// VRLHTTPRequest+Completion.cpp
//
// How a request's exchange ends: a followed redirect, an authentication failure, the answer put
// in place (inflated, moved from its temporary file), a failure, or a cancellation.
// Thread: the network thread only.
#include "transport/VRLHTTPRequest.h"

#include "transport/VRLDataDecompressor.h"
#include "transport/VRLHTTPRequestError.h"
#include "transport/VRLHTTPRequestTransfer.h"
#include "transport/VRLHTTPResponseHead.h"
#include "transport/VRLInputStream.h"
#include "transport/VRLNetworkThread.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <limits>

void VRLHTTPRequest::transferDone(int curlCode) {
    std::lock_guard guard(m_lock);
    Transfer* t = m_transfer.get();
    if (!t || m_complete) return;
    if (t->pendingError) {
        failWithError(t->pendingError);
        return;
    }
    if (curlCode != CURLE_OK) {
        const CURLcode code = CURLcode(curlCode);
        const QString detail = t->errorBuffer[0] ? QString::fromUtf8(t->errorBuffer)
                                                 : QString::fromUtf8(curl_easy_strerror(code));
        failWithError(VRLHTTPRequestErrors::connectionFailure(isSSLError(code), detail, curlCode));
        return;
    }
    if (t->redirectPending) {
        handleRedirect();
        return;
    }
    if (t->authPending) {
        const QString challenge =
            headerValue(t->headers, m_statusCode == 407 ? "Proxy-Authenticate" : "WWW-Authenticate");
        failWithError(VRLHTTPResponseHead::hasUsableChallenge(challenge)
                          ? VRLHTTPRequestErrors::authenticationNeeded()
                          : VRLHTTPRequestErrors::noAuthenticationChallenge());
        return;
    }
    finishRequest();
}

void VRLHTTPRequest::handleRedirect() {
    Transfer& t = *m_transfer;
    ++m_redirectCount;
    if (m_redirectCount > RedirectionLimit) {
        failWithError(VRLHTTPRequestErrors::tooManyRedirects());
        return;
    }
    const QUrl target = t.redirectURL;
    const int status = t.status;
    tearDownTransfer(false);
    m_url = target;
    if (status != 307) {
        // The new request is a plain GET: no body, and only the headers that describe the client.
        m_method = QStringLiteral("GET");
        m_pieces.clear();
        m_postBody.clear();
        m_postLength = 0;
        Headers kept;
        for (auto it = m_requestHeaders.cbegin(); it != m_requestHeaders.cend(); ++it)
            if (it.key().compare(QLatin1String("User-Agent"), Qt::CaseInsensitive) == 0 ||
                it.key().compare(QLatin1String("Accept"), Qt::CaseInsensitive) == 0)
                kept.insert(it.key(), it.value());
        m_requestHeaders = kept;
        removeEngineFiles();
    }
    startOnNetworkThread();
}

void VRLHTTPRequest::finishRequest() {
    Transfer& t = *m_transfer;
    if (t.file) {
        if (VRLError error = completeDownloadFile()) {
            failWithError(error);
            return;
        }
    } else if (t.gzip && !m_responseData.isEmpty()) {
        auto inflated = VRLDataDecompressor::uncompressData(
            m_responseData,
            qint64(qMin<quint64>(m_maxResponseSize, quint64(std::numeric_limits<qint64>::max()))));
        if (!inflated) {
            failWithError(inflated.error());
            return;
        }
        m_responseData = *inflated;
    }
    m_complete = true;
    m_inProgress = false;
    postProgress(true);
    tearDownTransfer(false);
    removeEngineFiles();
    postCallback(Callback::Finished);
}

VRLError VRLHTTPRequest::completeDownloadFile() {
    Transfer& t = *m_transfer;
    const bool flushed = t.file->flush();
    t.file->close();
    t.file.reset();
    if (!flushed) return VRLHTTPRequestErrors::writeFailed(t.filePath);
    if (t.gzip) {
        // Inflate beside the destination, then rename: nothing half-written is ever in its place.
        const QString beside =
            m_destinationPath + QStringLiteral(".vrlpart-") + QUuid::createUuid().toString(QUuid::Id128);
        if (auto inflated =
                VRLDataDecompressor::uncompressDataFromFile(t.filePath, beside, m_expectedDownloadSize);
            !inflated) {
            QFile::remove(beside);
            QFile::remove(t.filePath); // complete but unusable: a resume would only add to it
            return inflated.error();
        }
        if (!moveIntoPlace(beside, m_destinationPath)) {
            QFile::remove(beside);
            return VRLHTTPRequestErrors::moveFailed(t.filePath, m_destinationPath);
        }
        QFile::remove(t.filePath);
        return {};
    }
    if (!moveIntoPlace(t.filePath, m_destinationPath))
        return VRLHTTPRequestErrors::moveFailed(t.filePath, m_destinationPath);
    return {};
}

void VRLHTTPRequest::failWithError(const VRLError& error) {
    if (m_error || m_complete) return; // a request that already has an error reports nothing more
    m_error = error;
    m_complete = true;
    m_inProgress = false;
    postProgress(true);
    // A partial download is removed only when it cannot be resumed and the request did not just
    // get cancelled (a cancelled download may be started again by its owner).
    const bool removePartial =
        (m_transfer && m_transfer->fileIsEngineMade) || (!m_cancelled && !m_allowResume);
    tearDownTransfer(removePartial);
    removeEngineFiles();
    postCallback(Callback::Failed);
}

void VRLHTTPRequest::cancelOnNetworkThread() {
    std::lock_guard guard(m_lock);
    if (m_complete || m_cancelled) return;
    m_cancelled = true;
    failWithError(VRLHTTPRequestErrors::cancelled());
}

void VRLHTTPRequest::tearDownTransfer(bool removePartialDownload) {
    if (!m_transfer) return;
    Transfer& t = *m_transfer;
    if (t.easy) VRLNetworkThread::shared().removeTransfer(t.easy);
    const QString partial = t.filePath;
    const bool opened = t.file != nullptr || t.fileIsEngineMade;
    if (t.file) t.file->close();
    t.file.reset();
    if (removePartialDownload && opened && !partial.isEmpty()) QFile::remove(partial);
    m_transfer.reset();
}

void VRLHTTPRequest::removeEngineFiles() {
    for (const QString& path : m_engineFiles)
        QFile::remove(path);
    m_engineFiles.clear();
}

VRLHTTPRequest::~VRLHTTPRequest() {
    // The last reference goes after the request has ended, so no transfer is left running; a
    // request dropped before it ever started still owns the body files it wrote.
    removeEngineFiles();
}
