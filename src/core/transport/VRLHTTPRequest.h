// VRLHTTPRequest.h
//
// One asynchronous HTTP request of the agent: body building (raw, file, gzip), redirects handled
// here rather than by the transport, 401/407 reported as failures, resumable downloads to a file
// through a temporary file, gzip answers, inactivity time-outs, cancellation and the process-wide
// bandwidth limit. libcurl underneath only moves the bytes.
// Thread: configured on any thread before it starts; runs on the network thread; every callback
// (delegate, blocks, queue, progress) reaches its caller on the main thread. Results may be read
// from any thread; they are final once the finish or failure callback runs.
#pragma once

#include "platform/VRLError.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class VRLHTTPRequest;
class VRLInputStream;
class VRLOpenedFile;
class VRLNetworkQueue;
class VRLNetworkThread;
using VRLHTTPRequestPtr = std::shared_ptr<VRLHTTPRequest>;

// Receives a request's callbacks on the main thread; each method may be left as it is.
class VRLHTTPRequestDelegate {
public:
    virtual ~VRLHTTPRequestDelegate() = default;
    virtual void requestStarted(VRLHTTPRequest& /*request*/) {}
    virtual void requestFinished(VRLHTTPRequest& /*request*/) {}
    virtual void requestFailed(VRLHTTPRequest& /*request*/) {}
};

// A progress receiver (a progress bar): values between 0 and its maximum, on the main thread.
class VRLProgressDelegate {
public:
    virtual ~VRLProgressDelegate() = default;
    virtual void setMaxValue(double /*value*/) {}
    virtual void setDoubleValue(double /*value*/) {}
};

class VRLHTTPRequest : public std::enable_shared_from_this<VRLHTTPRequest> {
public:
    using Block = std::function<void()>;
    using Headers = QMap<QString, QString>;

    static constexpr int RedirectionLimit = 5;

    static VRLHTTPRequestPtr requestWithURL(const QUrl& url);
    virtual ~VRLHTTPRequest();
    VRLHTTPRequest(const VRLHTTPRequest&) = delete;
    VRLHTTPRequest& operator=(const VRLHTTPRequest&) = delete;

    // ---- Class-wide settings (any thread)
    // Default inactivity time-out for requests created afterwards (10 s until changed).
    static void setDefaultTimeOutSeconds(double seconds);
    static double defaultTimeOutSeconds();
    // Process-wide bandwidth limit for sending and receiving, in bytes per second; 0 removes it
    // and lets paused transfers go on at once.
    static void setMaxBandwidthPerSecond(qint64 bytesPerSecond);
    static qint64 maxBandwidthPerSecond();
    static qint64 averageBandwidthUsedPerSecond();
    // "Vorel 1.0.0 (X11; Linux 6.1.0; en_US)": sent unless a request sets its own "User-Agent".
    static QString defaultUserAgentString();

    // ---- Request (set before the request starts)
    QUrl url() const;
    void setURL(const QUrl& url);
    QString requestMethod() const;
    void setRequestMethod(const QString& method); // "GET", "POST", "PUT", "DELETE", "HEAD"
    Headers requestHeaders() const;
    // Sets one header; a header of the same name (in any letter case) is replaced.
    void addRequestHeader(const QString& name, const QString& value);

    // Body in memory, or (with streaming from disk) in the file at `postBodyFilePath`.
    void appendPostData(const QByteArray& data);
    void setPostBody(const QByteArray& body);
    QByteArray postBody() const;
    void setShouldStreamPostDataFromDisk(bool on);
    void setPostBodyFilePath(const QString& path);
    void setShouldCompressRequestBody(bool on);
    // Bytes of body actually sent (after compression); known once the body is built.
    quint64 postLength() const;

    // Answer to a file: written to the temporary path while it arrives, moved to the destination
    // at the end. With resume allowed, a partial temporary file is continued with "Range".
    void setDownloadDestinationPath(const QString& path);
    QString downloadDestinationPath() const;
    void setTemporaryFileDownloadPath(const QString& path);
    QString temporaryFileDownloadPath() const;
    void setAllowResumeForFileDownloads(bool on);
    quint64 partialDownloadSize() const;

    void setTimeOutSeconds(double seconds);
    double timeOutSeconds() const;
    void setNumberOfTimesToRetryOnTimeout(int times);
    int retryCount() const;
    // Redirects are followed within the same origin; one to another origin only when the request
    // carries no credentials, and never from https to http (error 13 otherwise).
    void setShouldRedirect(bool on);
    int redirectCount() const;
    // The body holds credentials (a password or client secret): it may go to its own origin only.
    // An "Authorization", "Proxy-Authorization" or "Cookie" header counts as credentials by itself.
    void setBodyCarriesCredentials(bool on);
    bool carriesCredentials() const;
    // An answer held in memory may be at most this long (the same bound holds after inflating);
    // a longer one fails with error 12 as soon as it passes.
    void setMaxResponseSize(quint64 bytes);
    quint64 maxResponseSize() const;
    // The size the download should have once inflated, as the file list announced it; the
    // transfer fails with error 12 the moment it passes (gzip framing allowed for). -1: unknown.
    void setExpectedDownloadSize(qint64 bytes);
    qint64 expectedDownloadSize() const;
    void setAllowCompressedResponse(bool on);
    void setShouldAttemptPersistentConnection(bool on);
    void setPersistentConnectionTimeoutSeconds(double seconds);
    void setUserAgentString(const QString& userAgent);
    void setShowAccurateProgress(bool on);
    bool showAccurateProgress() const;

    void setUserInfo(const QVariantMap& userInfo);
    QVariantMap userInfo() const;
    void setTag(int tag);
    int tag() const;

    // Callbacks, on the main thread, in this order: delegate, block, queue.
    void setDelegate(VRLHTTPRequestDelegate* delegate);
    void setStartedBlock(Block block);
    void setCompletionBlock(Block block);
    void setFailedBlock(Block block);
    void setUploadProgressDelegate(VRLProgressDelegate* delegate);
    void setDownloadProgressDelegate(VRLProgressDelegate* delegate);
    std::shared_ptr<VRLNetworkQueue> queue() const;

    // ---- Running (any thread)
    // Runs the request outside any request queue.
    void startAsynchronous();
    // Fails the request with code 4 unless it is complete; a partial download file stays.
    void cancel();

    // ---- Results (any thread)
    int responseStatusCode() const;
    QString responseStatusMessage() const;
    Headers responseHeaders() const;                   // names as the server wrote them
    QString responseHeader(const QString& name) const; // any letter case
    quint64 contentLength() const;
    quint64 totalBytesRead() const;
    quint64 totalBytesSent() const;
    QByteArray responseData() const; // already inflated when the answer was gzip
    QString responseString() const;  // charset of the answer, else ISO Latin-1
    VRLError error() const;
    bool complete() const;
    bool inProgress() const;
    bool isCancelled() const;

protected:
    explicit VRLHTTPRequest(const QUrl& url);

    // Body pieces in memory or on disk; subclasses build form bodies from them.
    struct BodyPiece {
        QByteArray bytes;
        QString path;                          // a file streamed from disk when set
        std::shared_ptr<VRLOpenedFile> opened; // a file read through its descriptor when set
    };
    // Builds the body into pieces once per request; a subclass builds its form, then calls this.
    // Called on the network thread with the request lock held.
    virtual VRLError buildPostBody();
    void appendBodyPiece(BodyPiece piece); // lock held
    void addRequestHeaderLocked(const QString& name, const QString& value);
    // A configuration fault found before the start; the request fails with it when it starts.
    void setErrorBeforeStart(const VRLError& error); // lock held

    mutable std::recursive_mutex m_lock; // guards everything below against cancellation and readers

private:
    friend class VRLNetworkThread;
    friend class VRLNetworkQueue;
    struct Transfer;
    enum class Callback { Started, Finished, Failed };

    // Network thread.
    void startOnNetworkThread();
    void cancelOnNetworkThread();
    void transferDone(int curlCode);
    void statusCheck();
    void failWithError(const VRLError& error);
    void finishRequest();
    void buildRequestHeaders();
    bool setUpTransfer();
    void tearDownTransfer(bool removePartialDownload);
    void removeEngineFiles();
    void handleResponseHeaders();
    void handleRedirect();
    void oversizedDownload();
    VRLError completeDownloadFile();
    void postCallback(Callback kind);
    void postProgress(bool final);
    static size_t headerCallback(char* data, size_t size, size_t count, void* self);
    static size_t writeCallback(char* data, size_t size, size_t count, void* self);
    static size_t readCallback(char* data, size_t size, size_t count, void* self);
    static int progressCallback(void* self, qint64 dlTotal, qint64 dlNow, qint64 ulTotal, qint64 ulNow);
    size_t writeBody(const char* data, size_t length);
    bool resumeIfThrottleEnded();

    // Main thread.
    void deliver(Callback kind);

    // Configuration.
    QUrl m_url;
    QString m_method = QStringLiteral("GET");
    Headers m_requestHeaders;
    QByteArray m_postBody;
    QString m_postBodyFilePath;
    bool m_streamFromDisk = false;
    bool m_compressBody = false;
    std::vector<BodyPiece> m_pieces;    // the body as built (after compression)
    std::vector<QString> m_engineFiles; // temporary upload files the engine made, removed at the end
    bool m_bodyBuilt = false;
    quint64 m_postLength = 0;
    QString m_destinationPath;
    QString m_temporaryPath;
    bool m_allowResume = false;
    quint64 m_partialDownloadSize = 0;
    double m_timeOutSeconds;
    int m_retriesOnTimeout = 0;
    int m_retryCount = 0;
    bool m_shouldRedirect = true;
    int m_redirectCount = 0;
    bool m_bodyCarriesCredentials = false;
    quint64 m_maxResponseSize;
    qint64 m_expectedDownloadSize = -1;
    bool m_allowCompressedResponse = true;
    bool m_persistentConnection = true;
    double m_persistentConnectionTimeoutSeconds = 60.0;
    QString m_userAgent;
    bool m_showAccurateProgress = true;
    QVariantMap m_userInfo;
    int m_tag = 0;

    // Callbacks; called and released on the main thread.
    VRLHTTPRequestDelegate* m_delegate = nullptr;
    Block m_startedBlock, m_completionBlock, m_failedBlock;
    VRLProgressDelegate* m_uploadProgressDelegate = nullptr;
    VRLProgressDelegate* m_downloadProgressDelegate = nullptr;
    std::weak_ptr<VRLNetworkQueue> m_queue;

    // Results.
    int m_statusCode = 0;
    QString m_statusMessage;
    Headers m_responseHeaders;
    quint64 m_contentLength = 0;
    quint64 m_totalBytesRead = 0;
    quint64 m_totalBytesSent = 0;
    QByteArray m_responseData;
    VRLError m_error;
    bool m_complete = false;
    bool m_inProgress = false;
    bool m_cancelled = false;
    bool m_started = false; // handed to the network thread once

    std::unique_ptr<Transfer> m_transfer; // network thread: the running exchange
};
