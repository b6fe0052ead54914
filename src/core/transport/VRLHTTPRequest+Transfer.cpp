// VRLHTTPRequest+Transfer.cpp
//
// The exchange of one request over libcurl: starting it, reading status and headers, redirects,
// authentication failures, the answer into memory or a temporary file, completion and the move
// into place, the 0.25 s status check (time-outs, bandwidth pauses, progress) and cancellation.
// Thread: the network thread only; curl callbacks run inside curl_multi_perform there.
#include "transport/VRLHTTPRequest.h"

#include "platform/VRLQueue.h"
#include "transport/VRLBandwidthThrottle.h"
#include "transport/VRLDataDecompressor.h"
#include "transport/VRLHTTPRequestError.h"
#include "transport/VRLHTTPRequestTransfer.h"
#include "transport/VRLHTTPResponseHead.h"
#include "transport/VRLInputStream.h"
#include "transport/VRLNetworkQueue.h"
#include "transport/VRLNetworkThread.h"
#include "transport/VRLRedirectPolicy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <limits>

// ---- Start

void VRLHTTPRequest::startOnNetworkThread() {
    // Runs for the first attempt and again for every redirect and every retry after a time-out, so
    // each step below must be safe to repeat.
    std::lock_guard guard(m_lock);
    if (m_cancelled || m_complete) return;
    m_inProgress = true;
    // The body is built once per request; a redirect or retry reuses `m_pieces` and `m_postLength`
    // as they were left, which is why `handleRedirect` clears them itself when it turns the
    // request into a GET.
    if (!m_bodyBuilt) {
        m_bodyBuilt = true;
        if (m_error) { // a form entry or body write that failed before the start
            const VRLError error = m_error;
            // Cleared first because `failWithError` returns at once while `m_error` is set, so
            // without this the stored error would never be reported.
            m_error = {};
            failWithError(error);
            return;
        }
        if (VRLError error = buildPostBody()) {
            failWithError(error);
            return;
        }
    }
    buildRequestHeaders();
    // Results are reset per attempt, so after a redirect or retry they describe only the latest
    // exchange.
    m_statusCode = 0;
    m_statusMessage.clear();
    m_responseHeaders.clear();
    m_responseData.clear();
    m_contentLength = 0;
    m_totalBytesRead = 0;
    m_totalBytesSent = 0;
    // Started is posted for every attempt; `deliver` keeps the blocks after a Started callback, so
    // later callbacks still find theirs.
    postCallback(Callback::Started);
    setUpTransfer();
}

// Returns false once it has already failed the request through `failWithError`; the caller has
// nothing left to do in that case.
bool VRLHTTPRequest::setUpTransfer() {
    const QString scheme = m_url.scheme().toLower();
    if (!m_url.isValid() || m_url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        failWithError(VRLHTTPRequestErrors::badURL());
        return false;
    }
    // A fresh Transfer for each attempt; callers tear down any earlier one before coming here.
    m_transfer = std::make_unique<Transfer>();
    Transfer& t = *m_transfer;
    t.easy = curl_easy_init();
    if (!t.easy) {
        failWithError(VRLHTTPRequestErrors::unableToCreateReadStream());
        return false;
    }
    CURL* e = t.easy;
    // libcurl copies string options, so this local buffer may go when the function returns.
    const QByteArray url = m_url.toEncoded();
    curl_easy_setopt(e, CURLOPT_URL, url.constData());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which it needs when running off the main
    // thread.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L); // redirects are ours: method, header and count rules
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    // With persistent connections off, each connection is closed after its transfer instead of
    // going back to the pool.
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, m_persistentConnection ? 0L : 1L);
    // The cast drops any fraction of a second: 2.9 becomes 2.
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, long(m_persistentConnectionTimeoutSeconds));
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, long(VRLBandwidthThrottle::downloadBufferSize(1LL << 40)));
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 256L * 1024);
    // Every callback gets the raw `this`; the shared reference handed to `addTransfer` below is
    // what the network thread is given for this transfer.
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &VRLHTTPRequest::headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &VRLHTTPRequest::writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &VRLHTTPRequest::progressCallback);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    // Turns on the transfer-info callback, which is how upload progress and activity reach
    // `progressCallback`.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

    bool hasContentType = false;
    for (auto it = m_requestHeaders.cbegin(); it != m_requestHeaders.cend(); ++it) {
        // The match is case-insensitive, so "content-type" set by the caller also counts.
        hasContentType =
            hasContentType || it.key().compare(QLatin1String("Content-Type"), Qt::CaseInsensitive) == 0;
        t.headerList =
            curl_slist_append(t.headerList, (it.key() + QStringLiteral(": ") + it.value()).toUtf8());
    }
    // Set when `buildRequestHeaders` added a Range header; `handleResponseHeaders` uses it with
    // Content-Range to choose appending over truncating.
    t.sentRange = m_partialDownloadSize > 0;
    // An empty "Expect:" removes libcurl's default 100-continue wait before sending a body.
    t.headerList = curl_slist_append(t.headerList, "Expect:"); // the body goes out at once
    if (!hasContentType)
        t.headerList = curl_slist_append(t.headerList, "Content-Type:"); // no type the caller did not set
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList);

    if (m_postLength > 0) {
        // Each piece's length is taken now: an opened file's length, the bytes' size, or the
        // file's size on disk at this moment.
        std::vector<VRLInputStream::Piece> pieces;
        for (const BodyPiece& piece : m_pieces)
            pieces.push_back(VRLInputStream::Piece{piece.bytes, piece.path,
                                                   piece.opened           ? piece.opened->length()
                                                   : piece.path.isEmpty() ? piece.bytes.size()
                                                                          : QFileInfo(piece.path).size(),
                                                   piece.opened});
        t.body = std::make_unique<VRLInputStream>(std::move(pieces));
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_postLength));
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &VRLHTTPRequest::readCallback);
        curl_easy_setopt(e, CURLOPT_READDATA, this);
        // Only a rewind to the very start is honoured; any other seek, or one after the transfer
        // is gone, is refused. The unary `+` turns the captureless lambda into the plain function
        // pointer the C interface needs.
        curl_easy_setopt(
            e, CURLOPT_SEEKFUNCTION, +[](void* self, curl_off_t offset, int origin) -> int {
                auto* request = static_cast<VRLHTTPRequest*>(self);
                std::lock_guard guard(request->m_lock);
                if (offset != 0 || origin != SEEK_SET || !request->m_transfer) return CURL_SEEKFUNC_CANTSEEK;
                request->m_transfer->body->rewind();
                return CURL_SEEKFUNC_OK;
            });
        curl_easy_setopt(e, CURLOPT_SEEKDATA, this);
        // A body with any other method, such as PUT, keeps the POST body handling but sends its
        // own method name.
        if (m_method != QLatin1String("POST"))
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_method.toLatin1().constData());
    } else if (m_method == QLatin1String("HEAD")) {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (m_method == QLatin1String("GET")) {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else if (m_method == QLatin1String("POST")) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m_method.toLatin1().constData());
    }

    // Starts the inactivity clock that `statusCheck` compares against the time-out.
    t.lastActivity = Clock::now();
    if (!VRLNetworkThread::shared().addTransfer(e, shared_from_this())) {
        failWithError(VRLHTTPRequestErrors::unableToStartConnection());
        return false;
    }
    return true;
}

// ---- curl callbacks

size_t VRLHTTPRequest::headerCallback(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<VRLHTTPRequest*>(self);
    std::lock_guard guard(request->m_lock);
    Transfer* t = request->m_transfer.get();
    const size_t length = size * count;
    // Returning fewer bytes than given makes libcurl stop the transfer with a write error;
    // `transferDone` then reports `pendingError` ahead of the curl code.
    if (!t || t->pendingError) return 0;
    // Counted over every header block of this transfer, including any informational ones, against
    // one bound.
    t->headBytes += qsizetype(length);
    if (t->headBytes > VRLHTTPResponseHead::MaximumHeadSize) {
        t->pendingError = VRLHTTPRequestErrors::answerTooLarge(quint64(VRLHTTPResponseHead::MaximumHeadSize));
        return 0;
    }
    // Trimming removes the line's CR LF, so the blank line ending a block becomes empty.
    const QByteArray line = QByteArray(data, qsizetype(length)).trimmed();
    // Each status line starts a new block and clears the headers, so only the final block's
    // headers survive, for example after a 100 Continue.
    if (line.startsWith("HTTP/")) {
        const std::optional<VRLHTTPResponseHead::StatusLine> status =
            VRLHTTPResponseHead::parseStatusLine(line);
        if (!status) {
            t->pendingError = VRLHTTPRequestErrors::badStatusLine(QString::fromLatin1(line));
            return 0;
        }
        t->httpVersion = status->version;
        t->status = status->status;
        t->message = status->message;
        t->headers.clear();
        return length;
    }
    // A line that does not parse as a header is skipped but still counted in `headBytes`.
    if (!line.isEmpty()) {
        if (const auto header = VRLHTTPResponseHead::parseHeaderLine(line)) {
            const auto& [name, value] = *header;
            auto same = t->headers.begin();
            while (same != t->headers.end() && same.key().compare(name, Qt::CaseInsensitive) != 0)
                ++same;
            if (same == t->headers.end())
                t->headers.insert(name, value);
            else
                same.value() += QStringLiteral(", ") + value; // a repeated header, as one list
        }
        return length;
    }
    // End of one header block; informational answers are followed by the real one.
    if (t->status >= 100 && t->status < 200) return length;
    request->handleResponseHeaders();
    // An error set while handling the headers stops the transfer before any body is read.
    return t->pendingError ? 0 : length;
}

void VRLHTTPRequest::handleResponseHeaders() {
    Transfer& t = *m_transfer;
    // From here on the head of the answer is in the public results, whatever happens to the body.
    t.headersDone = true;
    t.lastActivity = Clock::now();
    m_statusCode = t.status;
    m_statusMessage = t.message;
    m_responseHeaders = t.headers;
    const std::optional<quint64> announced =
        VRLHTTPResponseHead::parseContentLength(headerValue(t.headers, "Content-Length"));
    // An absent or unparseable Content-Length leaves the length at 0, meaning unknown.
    m_contentLength = announced.value_or(0);
    // Whatever is held in memory (an answer, a redirect's or a refusal's body) has one bound.
    t.bodyLimit = m_maxResponseSize;

    const QString location = headerValue(t.headers, "Location");
    // Only 301, 302, 303 and 307 with a Location header are followed; any other status, 308
    // included, is handled as an ordinary answer.
    if (m_shouldRedirect && !location.isEmpty() &&
        (t.status == 301 || t.status == 302 || t.status == 303 || t.status == 307)) {
        // Checked before the body is read: a refused redirect goes no further.
        VRLResult<QUrl> target = VRLRedirectPolicy::resolveLocation(m_url, location);
        if (!target) {
            t.pendingError = target.error();
            return;
        }
        if (VRLError refused = VRLRedirectPolicy::check(m_url, *target, carriesCredentials())) {
            t.pendingError = refused;
            return;
        }
        // The body of a followed redirect is read and counted against `bodyLimit` but not kept;
        // `transferDone` then calls `handleRedirect`.
        t.redirectPending = true;
        t.redirectURL = *target;
        t.discardBody = true;
        return;
    }
    if (t.status == 401 || t.status == 407) {
        t.authPending = true; // the body is kept in memory; a partial download file is left alone
        return;
    }
    // Any Content-Encoding value containing "gzip", in any case, marks the body for inflating in
    // `finishRequest` or `completeDownloadFile`.
    t.gzip = headerValue(t.headers, "Content-Encoding").contains(QLatin1String("gzip"), Qt::CaseInsensitive);
    if (m_destinationPath.isEmpty()) {
        // An answer announced larger than the bound fails before its body arrives; one without a
        // length is held to the bound byte by byte in `writeBody`.
        if (announced && *announced > t.bodyLimit)
            t.pendingError = VRLHTTPRequestErrors::answerTooLarge(t.bodyLimit);
        return;
    }
    // A refusal or an error page is not the file: it is never written where the file goes, and a
    // partial file from an earlier attempt stays for the next one (unless the range was refused).
    if (t.status < 200 || t.status > 299) {
        // 416 means the requested range could not be served, so the partial file is removed and
        // the next attempt starts from zero.
        if (t.status == 416 && !m_temporaryPath.isEmpty()) QFile::remove(m_temporaryPath);
        t.pendingError = VRLHTTPRequestErrors::unexpectedStatus(t.status);
        return;
    }
    t.filePath = m_temporaryPath;
    // With no temporary path given, a unique file in the system temp folder is used;
    // `fileIsEngineMade` makes `failWithError` always remove it.
    if (t.filePath.isEmpty()) {
        t.filePath = QDir::tempPath() + QStringLiteral("/vorel-download-") +
                     QUuid::createUuid().toString(QUuid::WithoutBraces);
        t.fileIsEngineMade = true;
    }
    // A 200 answer to a range request carries no Content-Range, so the file is truncated and
    // written again from the start.
    const bool append = t.sentRange && !headerValue(t.headers, "Content-Range").isEmpty();
    // Content length becomes the whole file's size: 400 bytes already on disk plus 600 announced
    // gives 1000.
    if (append) m_contentLength += m_partialDownloadSize;
    t.bodyLimit = std::numeric_limits<quint64>::max();
    if (m_expectedDownloadSize >= 0) {
        // The file may not pass the announced size; gzip bytes may pass it by their framing.
        const quint64 whole =
            t.gzip ? compressedBound(quint64(m_expectedDownloadSize)) : quint64(m_expectedDownloadSize);
        const quint64 already = append ? m_partialDownloadSize : 0;
        // Worked example without gzip: expected 1000 and 400 already appended leaves a limit of
        // 600; an announced 700 fails, and a partial file of 1200 fails because it already passes
        // the whole.
        t.bodyLimit = whole > already ? whole - already : 0;
        if ((announced && *announced > t.bodyLimit) || already > whole) {
            oversizedDownload();
            return;
        }
    }
    t.file = std::make_unique<QFile>(t.filePath);
    // Unbuffered: what has arrived is on disk, so a cancel or a crash leaves it for resume.
    const QIODevice::OpenMode mode =
        append ? QIODevice::Append : (QIODevice::WriteOnly | QIODevice::Truncate);
    // A failed open leaves no file, so `transferDone` reports the write error instead of
    // finishing.
    if (!t.file->open(mode | QIODevice::Unbuffered)) {
        t.pendingError = VRLHTTPRequestErrors::writeFailed(t.filePath);
        t.file.reset();
    }
}

void VRLHTTPRequest::oversizedDownload() {
    Transfer& t = *m_transfer;
    // The error names the expected size, not the number of bytes that arrived.
    t.pendingError = VRLHTTPRequestErrors::answerTooLarge(quint64(m_expectedDownloadSize));
    // What was written is not the announced file: resuming it would only add to the wrong bytes.
    if (t.file) t.file->close();
    t.file.reset();
    // Also reached before the file is opened here, where it removes the partial file left by an
    // earlier attempt.
    if (!t.filePath.isEmpty()) QFile::remove(t.filePath);
}

// A static trampoline for libcurl; the body logic is in `writeBody`, which runs with the lock
// held.
size_t VRLHTTPRequest::writeCallback(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<VRLHTTPRequest*>(self);
    std::lock_guard guard(request->m_lock);
    return request->writeBody(data, size * count);
}

size_t VRLHTTPRequest::writeBody(const char* data, size_t length) {
    Transfer* t = m_transfer.get();
    // Returning 0 makes libcurl end the transfer with a write error.
    if (!t || t->pendingError) return 0;
    if (VRLBandwidthThrottle::shouldThrottle()) {
        t->paused = true; // curl keeps these bytes and hands them over again on resume
        return CURL_WRITEFUNC_PAUSE;
    }
    // Stopped the moment it passes its bound: an endless answer costs no more than the bound.
    if (length > t->bodyLimit - t->bodyBytes) {
        if (t->file)
            oversizedDownload();
        else
            t->pendingError = VRLHTTPRequestErrors::answerTooLarge(t->bodyLimit);
        return 0;
    }
    // Counted before the discard check, so a redirect's body is bounded as well.
    t->bodyBytes += length;
    // Discarded bytes are not reported to the throttle or progress and do not refresh the
    // inactivity clock.
    if (t->discardBody) return length;
    VRLBandwidthThrottle::incrementBandwidthUsedInLastSecond(qint64(length));
    t->lastActivity = Clock::now();
    m_totalBytesRead += length;
    if (t->file) {
        // A short write is an error; the file is unbuffered, so each write reaches the disk at
        // once.
        if (t->file->write(data, qint64(length)) != qint64(length)) {
            t->pendingError = VRLHTTPRequestErrors::writeFailed(t->filePath, t->file->errorString());
            return 0;
        }
        return length;
    }
    m_responseData.append(data, qsizetype(length));
    return length;
}

size_t VRLHTTPRequest::readCallback(char* data, size_t size, size_t count, void* self) {
    auto* request = static_cast<VRLHTTPRequest*>(self);
    std::lock_guard guard(request->m_lock);
    Transfer* t = request->m_transfer.get();
    // Aborting here ends the transfer if libcurl asks for body bytes after the transfer or its
    // stream is gone.
    if (!t || !t->body) return CURL_READFUNC_ABORT;
    if (VRLBandwidthThrottle::shouldThrottle()) {
        t->paused = true;
        return CURL_READFUNC_PAUSE;
    }
    // A return of 0 tells libcurl the body has ended.
    const qint64 got = t->body->read(data, qint64(size * count));
    if (got < 0) {
        QString name;
        for (const BodyPiece& piece : request->m_pieces)
            if (name.isEmpty()) name = piece.opened ? piece.opened->name() : piece.path;
        t->pendingError = VRLHTTPRequestErrors::fileAttributes(name);
        return CURL_READFUNC_ABORT;
    }
    return size_t(got);
}

// Only the upload count is used; download bytes are counted in `writeBody` instead.
int VRLHTTPRequest::progressCallback(void* self, qint64, qint64, qint64, qint64 ulNow) {
    auto* request = static_cast<VRLHTTPRequest*>(self);
    std::lock_guard guard(request->m_lock);
    Transfer* t = request->m_transfer.get();
    // A nonzero return makes libcurl abort a transfer that no longer has its state.
    if (!t) return 1;
    if (ulNow > t->bytesOut) {
        // Records the upload count first seen, which `statusCheck` uses to tell whether sending
        // has moved past its first buffer.
        if (t->firstSendBuffer < 0) t->firstSendBuffer = ulNow;
        t->bytesOut = ulNow;
        t->lastActivity = Clock::now();
        request->m_totalBytesSent = quint64(ulNow);
    }
    return 0;
}

// ---- Status check, throttling, progress

bool VRLHTTPRequest::resumeIfThrottleEnded() {
    std::lock_guard guard(m_lock);
    Transfer* t = m_transfer.get();
    // Nothing to do unless this transfer paused itself and the throttle now allows traffic again.
    if (!t || !t->paused || VRLBandwidthThrottle::shouldThrottle()) return false;
    t->paused = false;
    t->lastActivity = Clock::now(); // time spent paused is not inactivity
    // Resumes both directions; libcurl then hands the held bytes back to the write callback.
    curl_easy_pause(t->easy, CURLPAUSE_CONT);
    return true;
}

void VRLHTTPRequest::statusCheck() {
    std::lock_guard guard(m_lock);
    Transfer* t = m_transfer.get();
    if (!t || m_complete) return;
    resumeIfThrottleEnded();
    if (!m_transfer) return;
    // Progress is posted on every check, not only when bytes arrive.
    postProgress(false);
    // A paused transfer never times out, and a time-out of zero or less turns the check off.
    if (t->paused || m_timeOutSeconds <= 0) return;
    // A request still inside its first send buffer waits longer: the buffer may not have gone out.
    const bool insideFirstSendBuffer =
        m_postLength > 0 && (t->firstSendBuffer < 0 || t->bytesOut <= t->firstSendBuffer);
    // With a 10 s time-out, a request still in its first send buffer gets 15 s.
    const double limit = insideFirstSendBuffer ? m_timeOutSeconds * 1.5 : m_timeOutSeconds;
    if (std::chrono::duration<double>(Clock::now() - t->lastActivity).count() <= limit) return;
    // A retry builds a fresh transfer and posts Started again; `m_retryCount` is never reset, so
    // the bound holds for the whole request.
    if (m_retryCount < m_retriesOnTimeout) {
        ++m_retryCount;
        tearDownTransfer(false);
        startOnNetworkThread();
        return;
    }
    failWithError(VRLHTTPRequestErrors::timedOut());
}

// Called with the lock held; it only snapshots values here and does the reporting later on the
// main thread.
void VRLHTTPRequest::postProgress(bool final) {
    Transfer* t = m_transfer.get();
    if (!t) return;
    std::shared_ptr<VRLNetworkQueue> queue = m_queue.lock();
    const bool accurate = m_showAccurateProgress;
    const quint64 read = m_totalBytesRead, sent = m_totalBytesSent;
    quint64 readDelta = 0, sentDelta = 0, downloadSize = 0, uploadSize = 0;
    if (accurate) {
        // The reported counters live in the Transfer, so each attempt starts reporting from zero;
        // `qMin` keeps a delta from going below zero.
        readDelta = read - qMin(read, t->reportedRead);
        sentDelta = sent - qMin(sent, t->reportedSent);
        // Sizes are reported only as they grow: a Content-Length of 5000 is added to the queue
        // once, then never again unless it rises.
        if (m_contentLength > t->reportedDownloadSize)
            downloadSize = m_contentLength - t->reportedDownloadSize;
        if (m_postLength > t->reportedUploadSize) uploadSize = m_postLength - t->reportedUploadSize;
        t->reportedRead = read;
        t->reportedSent = sent;
        t->reportedDownloadSize += downloadSize;
        t->reportedUploadSize += uploadSize;
    } else if (final) {
        // Without accurate progress each request counts as one unit, sent and read, when it ends.
        readDelta = sentDelta = 1; // one unit per request
    }
    if (!readDelta && !sentDelta && !downloadSize && !uploadSize && !final) return;
    VRLProgressDelegate* uploadDelegate = m_uploadProgressDelegate;
    VRLProgressDelegate* downloadDelegate = m_downloadProgressDelegate;
    // With no known length the fraction stays 0 until the final report, which sets it to 1.
    const double downloadFraction =
        m_contentLength ? double(read) / double(m_contentLength) : (final ? 1 : 0);
    const double uploadFraction = m_postLength ? double(sent) / double(m_postLength) : (final ? 1 : 0);
    // The captured `self` keeps the request alive until the main thread has run this report.
    VRLQueue::main().async([self = shared_from_this(), queue, readDelta, sentDelta, downloadSize, uploadSize,
                            uploadDelegate, downloadDelegate, downloadFraction, uploadFraction] {
        if (queue) {
            if (downloadSize) queue->incrementDownloadSizeBy(*self, qint64(downloadSize));
            if (uploadSize) queue->incrementUploadSizeBy(*self, qint64(uploadSize));
            if (readDelta) queue->didReceiveBytes(*self, qint64(readDelta));
            if (sentDelta) queue->didSendBytes(*self, qint64(sentDelta));
        }
        if (downloadDelegate) downloadDelegate->setDoubleValue(downloadFraction);
        if (uploadDelegate) uploadDelegate->setDoubleValue(uploadFraction);
    });
}
