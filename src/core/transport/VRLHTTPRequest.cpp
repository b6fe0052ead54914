// VRLHTTPRequest.cpp
//
// Configuration, body building, request headers, results and callback delivery of a request.
// Thread: setters and results on any thread (under the request lock); body and header building
// on the network thread; `deliver` on the main thread. The transfer itself is in
// VRLHTTPRequest+Transfer.cpp.
#include "transport/VRLHTTPRequest.h"

#include "platform/VRLQueue.h"
#include "transport/VRLBandwidthThrottle.h"
#include "transport/VRLDataCompressor.h"
#include "transport/VRLDataDecompressor.h"
#include "transport/VRLHTTPRequestError.h"
#include "transport/VRLHTTPRequestTransfer.h"
#include "transport/VRLNetworkQueue.h"
#include "transport/VRLNetworkThread.h"
#include "transport/VRLOpenedFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QSysInfo>
#include <QUuid>

#include <atomic>

namespace {
// Read only by the constructor, so a change affects requests made afterwards.
std::atomic<double> g_defaultTimeOutSeconds{10.0};

// The random UUID keeps paths from colliding between requests and runs.
QString uniqueTemporaryPath(const char* prefix) {
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(prefix) +
           QUuid::createUuid().toString(QUuid::WithoutBraces);
}
} // namespace

// ---- Class-wide settings

void VRLHTTPRequest::setDefaultTimeOutSeconds(double seconds) {
    g_defaultTimeOutSeconds = seconds;
}
double VRLHTTPRequest::defaultTimeOutSeconds() {
    return g_defaultTimeOutSeconds;
}

void VRLHTTPRequest::setMaxBandwidthPerSecond(qint64 bytesPerSecond) {
    VRLBandwidthThrottle::setMaxBandwidthPerSecond(bytesPerSecond);
    // Paused transfers look at the allowance again at once rather than at their next status check.
    VRLNetworkThread::shared().post([] {});
}
qint64 VRLHTTPRequest::maxBandwidthPerSecond() {
    return VRLBandwidthThrottle::maxBandwidthPerSecond();
}
qint64 VRLHTTPRequest::averageBandwidthUsedPerSecond() {
    return VRLBandwidthThrottle::averageBandwidthUsedPerSecond();
}

// The name falls back from the display name to the application name to "Vorel", and the version to
// "1.0".
QString VRLHTTPRequest::defaultUserAgentString() {
    QString name = QCoreApplication::instance()
                       ? QCoreApplication::instance()->property("applicationDisplayName").toString()
                       : QString();
    if (name.isEmpty()) name = QCoreApplication::applicationName();
    if (name.isEmpty()) name = QStringLiteral("Vorel");
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty()) version = QStringLiteral("1.0");
    // The kernel release as "%u.%u.%u", as the system version is shown on other platforms.
    const auto parts =
        QRegularExpression(QStringLiteral("^(\\d+)\\.(\\d+)(?:\\.(\\d+))?")).match(QSysInfo::kernelVersion());
    const QString osVersion = QStringLiteral("%1.%2.%3")
                                  .arg(parts.captured(1).toUInt())
                                  .arg(parts.captured(2).toUInt())
                                  .arg(parts.captured(3).toUInt());
    // For example "Name 1.0 (X11; Linux 6.5.0; en_US)".
    return QStringLiteral("%1 %2 (%3; %4 %5; %6)")
        .arg(name, version, QStringLiteral("X11"), QStringLiteral("Linux"), osVersion,
             QLocale::system().name());
}

// ---- Creation and configuration

VRLHTTPRequestPtr VRLHTTPRequest::requestWithURL(const QUrl& url) {
    // Start, cancel and callbacks call `shared_from_this`, which needs the request to be owned by
    // the pointer made here.
    return VRLHTTPRequestPtr(new VRLHTTPRequest(url));
}

// The time-out is the class default at the moment of creation; the in-memory bound starts at the
// decompressor's memory ceiling.
VRLHTTPRequest::VRLHTTPRequest(const QUrl& url)
    : m_url(url), m_timeOutSeconds(g_defaultTimeOutSeconds),
      m_maxResponseSize(quint64(VRLDataDecompressor::DefaultMemoryCeiling)) {}

#define VRL_LOCKED std::lock_guard guard(m_lock)

QUrl VRLHTTPRequest::url() const {
    VRL_LOCKED;
    return m_url;
}
void VRLHTTPRequest::setURL(const QUrl& url) {
    VRL_LOCKED;
    m_url = url;
}
QString VRLHTTPRequest::requestMethod() const {
    VRL_LOCKED;
    return m_method;
}
void VRLHTTPRequest::setRequestMethod(const QString& method) {
    VRL_LOCKED;
    // Upper-cased so the exact comparisons with "GET", "POST", "HEAD" and "DELETE" elsewhere match
    // any spelling.
    m_method = method.toUpper();
}
VRLHTTPRequest::Headers VRLHTTPRequest::requestHeaders() const {
    VRL_LOCKED;
    return m_requestHeaders;
}
void VRLHTTPRequest::addRequestHeader(const QString& name, const QString& value) {
    VRL_LOCKED;
    addRequestHeaderLocked(name, value);
}
// Caller holds the lock; any header with the same name in another case is dropped, so each name
// appears once.
void VRLHTTPRequest::addRequestHeaderLocked(const QString& name, const QString& value) {
    for (auto it = m_requestHeaders.begin(); it != m_requestHeaders.end();) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            it = m_requestHeaders.erase(it);
        else
            ++it;
    }
    m_requestHeaders.insert(name, value);
}

void VRLHTTPRequest::appendPostData(const QByteArray& data) {
    VRL_LOCKED;
    // Streaming must be switched on before the first append: bytes appended earlier stay in
    // `m_postBody`, and `buildPostBody` uses either the file or that buffer, not both.
    if (data.isEmpty()) return;
    if (!m_streamFromDisk) {
        m_postBody.append(data);
        return;
    }
    if (m_postBodyFilePath.isEmpty()) {
        m_postBodyFilePath = uniqueTemporaryPath("vorel-body-");
        // The file is listed as engine-made, so it is removed when the request ends or is
        // destroyed.
        m_engineFiles.push_back(m_postBodyFilePath);
    }
    QFile file(m_postBodyFilePath);
    // The failure is kept and reported once the request starts, by `startOnNetworkThread`.
    if (!file.open(QIODevice::Append) || file.write(data) != data.size())
        setErrorBeforeStart(VRLHTTPRequestErrors::writeFailed(m_postBodyFilePath));
}
void VRLHTTPRequest::setPostBody(const QByteArray& body) {
    VRL_LOCKED;
    m_postBody = body;
}
QByteArray VRLHTTPRequest::postBody() const {
    VRL_LOCKED;
    return m_postBody;
}
void VRLHTTPRequest::setShouldStreamPostDataFromDisk(bool on) {
    VRL_LOCKED;
    m_streamFromDisk = on;
}
void VRLHTTPRequest::setPostBodyFilePath(const QString& path) {
    VRL_LOCKED;
    // A path set here is not listed as engine-made and is never removed by the request; later
    // appends with streaming on go into this file.
    m_postBodyFilePath = path;
}
void VRLHTTPRequest::setShouldCompressRequestBody(bool on) {
    VRL_LOCKED;
    m_compressBody = on;
}
quint64 VRLHTTPRequest::postLength() const {
    VRL_LOCKED;
    // Known only after `buildPostBody` has run on the network thread; it includes any compression.
    return m_postLength;
}

void VRLHTTPRequest::setDownloadDestinationPath(const QString& path) {
    VRL_LOCKED;
    m_destinationPath = path;
}
QString VRLHTTPRequest::downloadDestinationPath() const {
    VRL_LOCKED;
    return m_destinationPath;
}
void VRLHTTPRequest::setTemporaryFileDownloadPath(const QString& path) {
    VRL_LOCKED;
    m_temporaryPath = path;
}
QString VRLHTTPRequest::temporaryFileDownloadPath() const {
    VRL_LOCKED;
    return m_temporaryPath;
}
void VRLHTTPRequest::setAllowResumeForFileDownloads(bool on) {
    VRL_LOCKED;
    m_allowResume = on;
}
quint64 VRLHTTPRequest::partialDownloadSize() const {
    VRL_LOCKED;
    // Worked out again by `buildRequestHeaders` on each attempt from the temporary file's size.
    return m_partialDownloadSize;
}

void VRLHTTPRequest::setTimeOutSeconds(double seconds) {
    VRL_LOCKED;
    m_timeOutSeconds = seconds;
}
double VRLHTTPRequest::timeOutSeconds() const {
    VRL_LOCKED;
    return m_timeOutSeconds;
}
void VRLHTTPRequest::setNumberOfTimesToRetryOnTimeout(int times) {
    VRL_LOCKED;
    // Counts only retries after a time-out, not redirects.
    m_retriesOnTimeout = times;
}
int VRLHTTPRequest::retryCount() const {
    VRL_LOCKED;
    return m_retryCount;
}
void VRLHTTPRequest::setShouldRedirect(bool on) {
    VRL_LOCKED;
    m_shouldRedirect = on;
}
int VRLHTTPRequest::redirectCount() const {
    VRL_LOCKED;
    return m_redirectCount;
}
void VRLHTTPRequest::setBodyCarriesCredentials(bool on) {
    VRL_LOCKED;
    m_bodyCarriesCredentials = on;
}
bool VRLHTTPRequest::carriesCredentials() const {
    VRL_LOCKED;
    // The redirect policy is told the request carries credentials when the body is marked so or
    // any Authorization, Proxy-Authorization or Cookie header is set.
    if (m_bodyCarriesCredentials) return true;
    for (auto it = m_requestHeaders.cbegin(); it != m_requestHeaders.cend(); ++it)
        for (const char* name : {"Authorization", "Proxy-Authorization", "Cookie"})
            if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
    return false;
}
void VRLHTTPRequest::setMaxResponseSize(quint64 bytes) {
    VRL_LOCKED;
    // Bounds every body held in memory; a body written to a file is bound only by the expected
    // download size.
    m_maxResponseSize = bytes;
}
quint64 VRLHTTPRequest::maxResponseSize() const {
    VRL_LOCKED;
    return m_maxResponseSize;
}
void VRLHTTPRequest::setExpectedDownloadSize(qint64 bytes) {
    VRL_LOCKED;
    // Any negative value becomes -1, meaning unknown, and then no size bound is put on the file.
    m_expectedDownloadSize = bytes < 0 ? -1 : bytes;
}
qint64 VRLHTTPRequest::expectedDownloadSize() const {
    VRL_LOCKED;
    return m_expectedDownloadSize;
}
void VRLHTTPRequest::setAllowCompressedResponse(bool on) {
    VRL_LOCKED;
    // Only asks for gzip; any gzip answer is inflated whatever this setting.
    m_allowCompressedResponse = on;
}
void VRLHTTPRequest::setShouldAttemptPersistentConnection(bool on) {
    VRL_LOCKED;
    m_persistentConnection = on;
}
void VRLHTTPRequest::setPersistentConnectionTimeoutSeconds(double seconds) {
    VRL_LOCKED;
    // Whole seconds only: `setUpTransfer` drops any fraction.
    m_persistentConnectionTimeoutSeconds = seconds;
}
void VRLHTTPRequest::setUserAgentString(const QString& userAgent) {
    VRL_LOCKED;
    m_userAgent = userAgent;
}
void VRLHTTPRequest::setShowAccurateProgress(bool on) {
    VRL_LOCKED;
    // Off means progress moves by one unit per request, at its end.
    m_showAccurateProgress = on;
}
bool VRLHTTPRequest::showAccurateProgress() const {
    VRL_LOCKED;
    return m_showAccurateProgress;
}
void VRLHTTPRequest::setUserInfo(const QVariantMap& userInfo) {
    VRL_LOCKED;
    m_userInfo = userInfo;
}
QVariantMap VRLHTTPRequest::userInfo() const {
    VRL_LOCKED;
    return m_userInfo;
}
void VRLHTTPRequest::setTag(int tag) {
    VRL_LOCKED;
    m_tag = tag;
}
int VRLHTTPRequest::tag() const {
    VRL_LOCKED;
    return m_tag;
}

void VRLHTTPRequest::setDelegate(VRLHTTPRequestDelegate* delegate) {
    VRL_LOCKED;
    // Cleared again after the request's final callback, so it must be set before the request
    // starts.
    m_delegate = delegate;
}
void VRLHTTPRequest::setStartedBlock(Block block) {
    VRL_LOCKED;
    m_startedBlock = std::move(block);
}
void VRLHTTPRequest::setCompletionBlock(Block block) {
    VRL_LOCKED;
    m_completionBlock = std::move(block);
}
void VRLHTTPRequest::setFailedBlock(Block block) {
    VRL_LOCKED;
    m_failedBlock = std::move(block);
}
void VRLHTTPRequest::setUploadProgressDelegate(VRLProgressDelegate* delegate) {
    VRL_LOCKED;
    m_uploadProgressDelegate = delegate;
}
void VRLHTTPRequest::setDownloadProgressDelegate(VRLProgressDelegate* delegate) {
    VRL_LOCKED;
    m_downloadProgressDelegate = delegate;
}
std::shared_ptr<VRLNetworkQueue> VRLHTTPRequest::queue() const {
    VRL_LOCKED;
    // Held weakly: a queue that is gone just stops receiving reports.
    return m_queue.lock();
}

// ---- Results

int VRLHTTPRequest::responseStatusCode() const {
    VRL_LOCKED;
    return m_statusCode;
}
QString VRLHTTPRequest::responseStatusMessage() const {
    VRL_LOCKED;
    return m_statusMessage;
}
VRLHTTPRequest::Headers VRLHTTPRequest::responseHeaders() const {
    VRL_LOCKED;
    return m_responseHeaders;
}
QString VRLHTTPRequest::responseHeader(const QString& name) const {
    VRL_LOCKED;
    // The first case-insensitive match wins; repeated headers were already joined into one value.
    for (auto it = m_responseHeaders.cbegin(); it != m_responseHeaders.cend(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) return it.value();
    return {};
}
quint64 VRLHTTPRequest::contentLength() const {
    VRL_LOCKED;
    return m_contentLength;
}
quint64 VRLHTTPRequest::totalBytesRead() const {
    VRL_LOCKED;
    return m_totalBytesRead;
}
quint64 VRLHTTPRequest::totalBytesSent() const {
    VRL_LOCKED;
    return m_totalBytesSent;
}
QByteArray VRLHTTPRequest::responseData() const {
    VRL_LOCKED;
    return m_responseData;
}
VRLError VRLHTTPRequest::error() const {
    VRL_LOCKED;
    return m_error;
}
bool VRLHTTPRequest::complete() const {
    VRL_LOCKED;
    return m_complete;
}
bool VRLHTTPRequest::inProgress() const {
    VRL_LOCKED;
    return m_inProgress;
}
bool VRLHTTPRequest::isCancelled() const {
    VRL_LOCKED;
    return m_cancelled;
}

QString VRLHTTPRequest::responseString() const {
    const QByteArray data = responseData();
    // `text/html; charset="utf-8"` gives "utf-8"; a missing or unknown charset falls back to
    // Latin-1, which maps every byte to a character.
    const auto charset = QRegularExpression(QStringLiteral("charset=\"?([^\";\\s]+)"),
                                            QRegularExpression::CaseInsensitiveOption)
                             .match(responseHeader(QStringLiteral("Content-Type")));
    if (charset.hasMatch()) {
        QStringDecoder decoder(charset.captured(1).toLatin1().constData());
        if (decoder.isValid()) return decoder(data);
    }
    return QString::fromLatin1(data);
}

// ---- Body and headers (network thread, lock held)

void VRLHTTPRequest::setErrorBeforeStart(const VRLError& error) {
    // Only the first error before the start is kept; one arriving after the start is ignored.
    if (!m_error && !m_started) m_error = error;
}

void VRLHTTPRequest::appendBodyPiece(BodyPiece piece) {
    m_pieces.push_back(std::move(piece));
}

VRLError VRLHTTPRequest::buildPostBody() {
    // With no pieces added, the body is the stream file when streaming with a path, otherwise the
    // in-memory body if any.
    if (m_pieces.empty()) {
        if (m_streamFromDisk && !m_postBodyFilePath.isEmpty())
            m_pieces.push_back(BodyPiece{{}, m_postBodyFilePath, nullptr});
        else if (!m_postBody.isEmpty())
            m_pieces.push_back(BodyPiece{m_postBody, {}, nullptr});
    }
    bool onDisk = false;
    for (const BodyPiece& piece : m_pieces)
        onDisk = onDisk || !piece.path.isEmpty() || piece.opened;

    // Compression turns all pieces into one gzip stream, so the result is a single piece.
    if (m_compressBody && !m_pieces.empty()) {
        if (onDisk) {
            // A body that lives on disk is compressed into a file of its own, never into memory.
            const QString compressedPath = uniqueTemporaryPath("vorel-body-gz-");
            // Listed before it is written, so a failure part way through still leaves it for
            // removal.
            m_engineFiles.push_back(compressedPath);
            QFile out(compressedPath);
            if (!out.open(QIODevice::WriteOnly)) return VRLHTTPRequestErrors::writeFailed(compressedPath);
            VRLDataCompressor compressor;
            QByteArray buffer(256 * 1024, Qt::Uninitialized);
            for (size_t i = 0; i < m_pieces.size(); ++i) {
                // Only the last chunk of the last piece finishes the stream; earlier chunks keep
                // it open across pieces.
                const bool lastPiece = i + 1 == m_pieces.size();
                auto writeCompressed = [&](const char* bytes, qint64 length, bool finish) -> VRLError {
                    auto piece = compressor.compressBytes(bytes, length, finish);
                    if (!piece) return piece.error();
                    if (out.write(*piece) != piece->size())
                        return VRLHTTPRequestErrors::writeFailed(compressedPath);
                    return {};
                };
                if (const std::shared_ptr<VRLOpenedFile>& opened = m_pieces[i].opened) {
                    const qint64 length = opened->length();
                    for (qint64 offset = 0;;) {
                        const qint64 got = opened->readAt(offset, buffer.data(),
                                                          qMin<qint64>(buffer.size(), length - offset));
                        // Positioned reads; getting 0 bytes before the stated length means the
                        // file got shorter, which is reported as a file error.
                        if (got < 0 || (got == 0 && offset < length))
                            return VRLHTTPRequestErrors::fileAttributes(opened->name());
                        offset += got;
                        const bool end = offset >= length;
                        if (auto e = writeCompressed(buffer.constData(), got, end && lastPiece)) return e;
                        if (end) break;
                    }
                    continue;
                }
                if (m_pieces[i].path.isEmpty()) {
                    if (auto e = writeCompressed(m_pieces[i].bytes.constData(), m_pieces[i].bytes.size(),
                                                 lastPiece))
                        return e;
                    continue;
                }
                QFile in(m_pieces[i].path);
                if (!in.open(QIODevice::ReadOnly))
                    return VRLHTTPRequestErrors::fileAttributes(m_pieces[i].path);
                for (;;) {
                    const qint64 got = in.read(buffer.data(), buffer.size());
                    if (got < 0) return VRLHTTPRequestErrors::fileAttributes(m_pieces[i].path);
                    // A file piece ends on a read of 0 or at end of file, and that last chunk is
                    // still passed on, even when it is empty.
                    const bool end = got == 0 || in.atEnd();
                    if (auto e = writeCompressed(buffer.constData(), got, end && lastPiece)) return e;
                    if (end) break;
                }
            }
            if (!out.flush()) return VRLHTTPRequestErrors::writeFailed(compressedPath);
            // The compressed file replaces every piece; the originals are left where they are.
            m_pieces.assign(1, BodyPiece{{}, compressedPath, nullptr});
        } else {
            // An in-memory body is joined and compressed in one call.
            QByteArray whole;
            for (const BodyPiece& piece : m_pieces)
                whole.append(piece.bytes);
            auto compressed = VRLDataCompressor::compressData(whole);
            if (!compressed) return compressed.error();
            m_pieces.assign(1, BodyPiece{*compressed, {}, nullptr});
        }
    }

    m_postLength = 0;
    for (const BodyPiece& piece : m_pieces) {
        if (piece.opened) {
            m_postLength += quint64(piece.opened->length());
            continue;
        }
        if (piece.path.isEmpty()) {
            m_postLength += quint64(piece.bytes.size());
            continue;
        }
        const QFileInfo info(piece.path);
        // A path that is missing or not a regular file fails the build, and so the start.
        if (!info.exists() || !info.isFile()) return VRLHTTPRequestErrors::fileAttributes(piece.path);
        m_postLength += quint64(info.size());
    }
    if (m_postLength > 0) {
        // A body cannot go out with GET, DELETE or HEAD, so such a request is sent as a POST.
        if (m_method == QLatin1String("GET") || m_method == QLatin1String("DELETE") ||
            m_method == QLatin1String("HEAD"))
            m_method = QStringLiteral("POST");
        addRequestHeaderLocked(QStringLiteral("Content-Length"), QString::number(m_postLength));
    }
    return {};
}

// Run on every attempt, after the body is built, so Content-Length and compression are known here.
void VRLHTTPRequest::buildRequestHeaders() {
    auto has = [this](const char* name) {
        for (auto it = m_requestHeaders.cbegin(); it != m_requestHeaders.cend(); ++it)
            if (it.key().compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return true;
        return false;
    };
    // A User-Agent set by the caller in any case is left alone.
    if (!has("User-Agent"))
        addRequestHeaderLocked(QStringLiteral("User-Agent"),
                               m_userAgent.isEmpty() ? defaultUserAgentString() : m_userAgent);
    if (m_allowCompressedResponse)
        addRequestHeaderLocked(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    if (m_compressBody && m_postLength > 0)
        addRequestHeaderLocked(QStringLiteral("Content-Encoding"), QStringLiteral("gzip"));
    m_partialDownloadSize = 0;
    // Resume needs a destination, a temporary path and an existing file there; the unbuffered
    // writes mean a retry resumes from what has already arrived.
    if (m_allowResume && !m_destinationPath.isEmpty() && !m_temporaryPath.isEmpty() &&
        QFileInfo::exists(m_temporaryPath))
        m_partialDownloadSize = quint64(QFileInfo(m_temporaryPath).size());
    if (m_partialDownloadSize > 0)
        addRequestHeaderLocked(QStringLiteral("Range"),
                               QStringLiteral("bytes=%1-").arg(m_partialDownloadSize));
    else
        m_requestHeaders.remove(QStringLiteral("Range"));
}

// ---- Running

void VRLHTTPRequest::startAsynchronous() {
    {
        VRL_LOCKED;
        // A request starts once; a second call, or one after it ended, does nothing.
        if (m_started || m_complete) return;
        m_started = true;
        // Set here as well, so the request shows as in progress before the network thread picks it
        // up.
        m_inProgress = true;
    }
    // The captured shared reference keeps the request alive until the network thread runs the
    // start.
    VRLNetworkThread::shared().post([self = shared_from_this()] { self->startOnNetworkThread(); });
}

void VRLHTTPRequest::cancel() {
    // The cancel runs on the network thread, which ignores it for a request already complete or
    // cancelled.
    VRLNetworkThread::shared().post([self = shared_from_this()] { self->cancelOnNetworkThread(); });
}

// ---- Callbacks (posted from the network thread, delivered on the main thread)

void VRLHTTPRequest::postCallback(Callback kind) {
    // The captured reference keeps the request alive until its callback has been delivered on the
    // main thread.
    VRLQueue::main().async([self = shared_from_this(), kind] { self->deliver(kind); });
}

void VRLHTTPRequest::deliver(Callback kind) {
    VRLHTTPRequestDelegate* delegate;
    Block block;
    std::shared_ptr<VRLNetworkQueue> queue;
    {
        // Delegate, block and queue are copied under the lock and called outside it, so callbacks
        // may use the request's getters and setters.
        VRL_LOCKED;
        delegate = m_delegate;
        block = kind == Callback::Started    ? m_startedBlock
                : kind == Callback::Finished ? m_completionBlock
                                             : m_failedBlock;
        queue = m_queue.lock();
    }
    switch (kind) {
    case Callback::Started:
        if (delegate) delegate->requestStarted(*this);
        if (block) block();
        // Started returns early and keeps the blocks, since Finished or Failed still follows.
        if (queue) queue->requestStarted(shared_from_this());
        return;
    case Callback::Finished:
        if (delegate) delegate->requestFinished(*this);
        if (block) block();
        if (queue) queue->requestFinished(shared_from_this());
        break;
    case Callback::Failed:
        if (delegate) delegate->requestFailed(*this);
        if (block) block();
        if (queue) queue->requestFailed(shared_from_this());
        break;
    }
    // Finished with: blocks often hold the request itself, so letting them go ends that cycle.
    Block released[3];
    {
        VRL_LOCKED;
        released[0] = std::move(m_startedBlock);
        released[1] = std::move(m_completionBlock);
        released[2] = std::move(m_failedBlock);
        m_startedBlock = m_completionBlock = m_failedBlock = nullptr;
        m_delegate = nullptr;
    }
}
