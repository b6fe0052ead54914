// VRLHTTPRequestTest.cpp
//
// The request engine against a real local HTTP server: callbacks and their thread, bodies,
// status handling, redirects, gzip answers, time-outs and cancellation.
#include "TransportTestServer.h"

#include "VRLTestSupport.h"
#include "transport/VRLDataCompressor.h"
#include "transport/VRLDataDecompressor.h"
#include "transport/VRLHTTPRequestError.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QThread>

#include <thread>

using RequestTest = TransportTest;

// Each callback also records whether it ran on the application's main thread.
TEST_F(RequestTest, CallbacksComeOnTheMainThreadInOrder) {
    auto request = VRLHTTPRequest::requestWithURL(url("/echo"));
    // The delegate overrides only started and finished and appends its own labels to the shared
    // list.
    struct Delegate : VRLHTTPRequestDelegate {
        QStringList* events;
        void requestStarted(VRLHTTPRequest&) override { events->append("delegate-started"); }
        void requestFinished(VRLHTTPRequest&) override { events->append("delegate-finished"); }
    } delegate;
    QStringList events;
    delegate.events = &events;
    bool allOnMain = true;
    // allOnMain turns false for good once any callback runs on another thread.
    auto onMain = [&] { allOnMain = allOnMain && QThread::currentThread() == qApp->thread(); };
    request->setDelegate(&delegate);
    request->setStartedBlock([&] {
        onMain();
        events.append("block-started");
    });
    bool done = false;
    request->setCompletionBlock([&] {
        onMain();
        events.append("block-finished");
        done = true;
    });
    request->startAsynchronous();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return done; }));
    EXPECT_TRUE(allOnMain);
    // For each event the delegate is called before the block, and both started callbacks come
    // before the finished ones.
    EXPECT_EQ(events,
              QStringList({"delegate-started", "block-started", "delegate-finished", "block-finished"}));
    EXPECT_EQ(request->responseStatusCode(), 200);
    EXPECT_TRUE(request->complete());
    const QJsonObject headers = echo(*request).value("headers").toObject();
    EXPECT_EQ(echo(*request).value("method").toString(), "GET");
    // The request sends Accept-Encoding "gzip" and a User-Agent containing a Linux platform part
    // by default.
    EXPECT_EQ(headers.value("Accept-Encoding").toString(), "gzip");
    EXPECT_TRUE(headers.value("User-Agent").toString().contains("(X11; Linux "))
        << headers.value("User-Agent").toString().toStdString();
}

TEST_F(RequestTest, HttpErrorsFinishButAuthenticationFails) {
    struct Case {
        const char* path;
        const char* outcome;
        int status;
        int errorCode;
    };
    // A 404 or 500 finishes with code 0. A 401 with no challenge or a Bearer challenge fails with
    // code 7. A Basic challenge fails with code 3, for 401 and for 407 alike.
    for (const Case& c : {Case{"/status/404", "finished", 404, 0}, Case{"/status/500", "finished", 500, 0},
                          Case{"/status/401", "failed", 401, 7},
                          Case{"/status/401?challenge=Basic%20realm%3D%22x%22", "failed", 401, 3},
                          Case{"/status/407?challenge=Basic%20realm%3D%22p%22", "failed", 407, 3},
                          Case{"/status/401?challenge=Bearer", "failed", 401, 7}}) {
        auto request = VRLHTTPRequest::requestWithURL(url(c.path));
        EXPECT_EQ(run(request), c.outcome) << c.path;
        EXPECT_EQ(request->responseStatusCode(), c.status) << c.path;
        EXPECT_EQ(request->error().code, c.errorCode) << c.path;
        if (c.errorCode) {
            EXPECT_EQ(request->error().domain, "VRLHTTPRequestErrorDomain");
            EXPECT_EQ(request->error().description,
                      c.errorCode == 3 ? "Authentication needed"
                                       : "Failed to get authentication object from response headers");
            // Even a failed authentication keeps the server's body.
            EXPECT_EQ(request->responseString(), QString("status %1").arg(c.status)); // the body is kept
        }
    }
}

TEST_F(RequestTest, BodyTurnsGetIntoPostWithLengthAndNoInventedType) {
    auto request = VRLHTTPRequest::requestWithURL(url("/echo"));
    const QByteArray body = "{\"actions\":[1,2,3]}\x00\xff tail";
    // The two appended pieces are joined, and the echoed body equals the whole.
    request->appendPostData(body.left(10));
    request->appendPostData(body.mid(10));
    ASSERT_EQ(run(request), "finished");
    // Appending data turns the default GET into POST, both in requestMethod and on the wire.
    EXPECT_EQ(request->requestMethod(), "POST");
    EXPECT_EQ(echo(*request).value("method").toString(), "POST");
    const QJsonObject headers = echo(*request).value("headers").toObject();
    EXPECT_EQ(headers.value("Content-Length").toString(), QString::number(body.size()));
    // No Content-Type is added for raw post data, and no Expect header is sent.
    EXPECT_FALSE(headers.contains("Content-Type"));
    EXPECT_FALSE(headers.contains("Expect"));
    EXPECT_EQ(echoedBody(*request), body);
    EXPECT_EQ(request->postLength(), quint64(body.size()));
}

TEST_F(RequestTest, CompressedBodyCarriesItsCompressedLength) {
    const QByteArray body = QByteArray("commit body ").repeated(500);
    // The same check runs with the body held in memory and with the body streamed from disk.
    for (bool fromDisk : {false, true}) {
        auto request = VRLHTTPRequest::requestWithURL(url("/echo"));
        request->setShouldStreamPostDataFromDisk(fromDisk);
        request->appendPostData(body);
        // Compression is switched on after the data is appended, so the setting takes effect when
        // the request runs.
        request->setShouldCompressRequestBody(true);
        ASSERT_EQ(run(request), "finished");
        const QJsonObject headers = echo(*request).value("headers").toObject();
        const QByteArray sent = echoedBody(*request);
        EXPECT_EQ(headers.value("Content-Encoding").toString(), "gzip");
        // Content-Length and postLength give the compressed size, not the 6000 bytes of the
        // original body.
        EXPECT_EQ(headers.value("Content-Length").toString(), QString::number(sent.size()));
        EXPECT_LT(sent.size(), body.size());
        EXPECT_EQ(request->postLength(), quint64(sent.size()));
        // Inflating what the server received gives back the original body.
        EXPECT_EQ(*VRLDataDecompressor::uncompressData(sent), body) << "fromDisk " << fromDisk;
    }
}

TEST_F(RequestTest, MethodsWithAndWithoutBody) {
    struct Case {
        const char* method;
        QByteArray body;
        const char* sent;
    };
    // DELETE with a body is sent as POST, DELETE without one stays DELETE, and PUT stays PUT with
    // or without a body.
    for (const Case& c : {Case{"PUT", "data", "PUT"}, Case{"DELETE", "", "DELETE"},
                          Case{"DELETE", "x", "POST"}, Case{"PUT", "", "PUT"}}) {
        auto request = VRLHTTPRequest::requestWithURL(url("/echo"));
        request->setRequestMethod(c.method);
        // Appending an empty array does not turn the method into POST.
        request->appendPostData(c.body);
        ASSERT_EQ(run(request), "finished");
        EXPECT_EQ(echo(*request).value("method").toString(), c.sent) << c.method;
        EXPECT_EQ(echoedBody(*request), c.body);
    }
    // A HEAD answer has a status but no body, even for a path that serves 500 bytes to GET.
    auto head = VRLHTTPRequest::requestWithURL(url("/file?size=500"));
    head->setRequestMethod("HEAD");
    ASSERT_EQ(run(head), "finished");
    EXPECT_EQ(head->responseStatusCode(), 200);
    EXPECT_TRUE(head->responseData().isEmpty());
}

TEST_F(RequestTest, GzipAnswersAreInflatedAndBombsStopped) {
    auto request = VRLHTTPRequest::requestWithURL(url("/gzip?size=200000"));
    ASSERT_EQ(run(request), "finished");
    EXPECT_EQ(request->responseData(), pattern(200000));

    auto bomb = VRLHTTPRequest::requestWithURL(url("/gzipbomb"));
    ASSERT_EQ(run(bomb, 60), "failed");
    // Code 11 marks inflated output past the limit.
    EXPECT_EQ(bomb->error().code, 11);
    EXPECT_TRUE(bomb->responseData().size() < 8 * 1024 * 1024); // held compressed, never inflated whole
}

TEST_F(RequestTest, RedirectsFollowMethodAndHeaderRules) {
    struct Case {
        int code;
        const char* method;
        bool keepsBody;
    };
    // For 301, 302 and 303 the follow-up is a GET without body or Authorization. For 307 it stays
    // a POST and keeps both. Accept and User-Agent survive in every case.
    for (const Case& c : {Case{301, "GET", false}, Case{302, "GET", false}, Case{303, "GET", false},
                          Case{307, "POST", true}}) {
        auto request = VRLHTTPRequest::requestWithURL(url(QString("/redirect/1?code=%1").arg(c.code)));
        request->addRequestHeader("Authorization", "Bearer secret");
        request->addRequestHeader("Accept", "application/json");
        request->appendPostData("payload");
        // starts counts the started callbacks, so a redirected request shows 2.
        int starts = 0;
        request->setStartedBlock([&] { ++starts; });
        ASSERT_EQ(run(request), "finished") << c.code;
        const QJsonObject answer = echo(*request);
        const QJsonObject headers = answer.value("headers").toObject();
        EXPECT_EQ(answer.value("path").toString(), "/echo?redirected=1");
        EXPECT_EQ(answer.value("method").toString(), c.method) << c.code;
        EXPECT_EQ(echoedBody(*request), c.keepsBody ? QByteArray("payload") : QByteArray()) << c.code;
        EXPECT_EQ(headers.contains("Authorization"), c.keepsBody) << c.code;
        EXPECT_EQ(headers.value("Accept").toString(), "application/json");
        EXPECT_TRUE(headers.contains("User-Agent"));
        // After following, url() reports the final address, not the one first requested.
        EXPECT_EQ(request->redirectCount(), 1);
        EXPECT_EQ(request->url(), url("/echo?redirected=1"));
        EXPECT_EQ(starts, 2); // every start is reported, the redirected one too
    }
}

TEST_F(RequestTest, FiveRedirectsAreFollowedTheSixthFails) {
    auto five = VRLHTTPRequest::requestWithURL(url("/redirect/5?code=302"));
    ASSERT_EQ(run(five), "finished");
    // Five redirects are still followed, and the final answer is the 200 at the end of the chain.
    EXPECT_EQ(five->redirectCount(), 5);
    EXPECT_EQ(five->responseStatusCode(), 200);

    // The sixth redirect fails with code 9 instead of being followed.
    auto six = VRLHTTPRequest::requestWithURL(url("/redirect/6?code=301"));
    ASSERT_EQ(run(six), "failed");
    EXPECT_EQ(six->error().code, 9);
    EXPECT_EQ(six->error().description, "The request failed because it redirected too many times");

    auto off = VRLHTTPRequest::requestWithURL(url("/redirect/1?code=302"));
    // With redirects off, the 302 itself is the finished answer.
    off->setShouldRedirect(false);
    ASSERT_EQ(run(off), "finished");
    EXPECT_EQ(off->responseStatusCode(), 302);
}

TEST_F(RequestTest, InactivityTimesOutButSlowAnswersArrive) {
    auto stalled = VRLHTTPRequest::requestWithURL(url("/stall?size=100000"));
    // A stalled answer with a 1 second limit fails with code 2 and "The request timed out".
    stalled->setTimeOutSeconds(1);
    ASSERT_EQ(run(stalled), "failed");
    EXPECT_EQ(stalled->error().code, 2);
    EXPECT_EQ(stalled->error().description, "The request timed out");

    // The 0.6 second delay stays under the 5 second limit, so a slow answer finishes.
    auto slow = VRLHTTPRequest::requestWithURL(url("/slow?delay=0.6&size=1000"));
    slow->setTimeOutSeconds(5);
    ASSERT_EQ(run(slow), "finished");
    EXPECT_EQ(slow->responseData(), pattern(1000));

    auto retried = VRLHTTPRequest::requestWithURL(url("/stall?size=1000"));
    // One retry after a 0.5 second time-out means two starts, retryCount 1, and a final failure
    // that still has code 2.
    retried->setTimeOutSeconds(0.5);
    retried->setNumberOfTimesToRetryOnTimeout(1);
    int starts = 0;
    retried->setStartedBlock([&] { ++starts; });
    ASSERT_EQ(run(retried), "failed");
    EXPECT_EQ(retried->error().code, 2);
    EXPECT_EQ(retried->retryCount(), 1);
    EXPECT_EQ(starts, 2);

    // The default applies to requests created afterwards. It is set back to 10 so later tests see
    // that value.
    VRLHTTPRequest::setDefaultTimeOutSeconds(30);
    EXPECT_EQ(VRLHTTPRequest::requestWithURL(url("/echo"))->timeOutSeconds(), 30);
    VRLHTTPRequest::setDefaultTimeOutSeconds(10);
}

TEST_F(RequestTest, ConnectionFailuresAndBadUrls) {
    // Nothing listens on port 1, so the connection fails with code 1.
    auto refused = VRLHTTPRequest::requestWithURL(QUrl("http://127.0.0.1:1/"));
    ASSERT_EQ(run(refused), "failed");
    EXPECT_EQ(refused->error().code, 1);
    EXPECT_EQ(refused->error().description, "A connection failure occurred");

    // An ftp URL is not supported and fails with code 5.
    auto bad = VRLHTTPRequest::requestWithURL(QUrl("ftp://127.0.0.1/x"));
    ASSERT_EQ(run(bad), "failed");
    EXPECT_EQ(bad->error().code, 5);
}

TEST_F(RequestTest, CancelFromAnotherThreadFailsWithCodeFourOnce) {
    auto request = VRLHTTPRequest::requestWithURL(url("/stall?size=100000"));
    int failures = 0, completions = 0;
    bool onMain = false;
    // The started block cancels from a detached thread, so cancel runs off the main thread while
    // the request is stalled.
    request->setStartedBlock([&] { std::thread([request] { request->cancel(); }).detach(); });
    request->setFailedBlock([&] {
        ++failures;
        onMain = QThread::currentThread() == qApp->thread();
    });
    request->setCompletionBlock([&] { ++completions; });
    request->startAsynchronous();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return failures > 0; }));
    // A second cancel after the request has ended reports nothing more.
    request->cancel(); // already ended: nothing more is reported
    vrlRunMainLoopFor(0.3);
    EXPECT_EQ(failures, 1);
    // A cancelled request reports only through the failed block, never through completion.
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(request->isCancelled());
    EXPECT_EQ(request->error().code, 4);
    EXPECT_EQ(request->error().description, "The request was cancelled");
}

TEST_F(RequestTest, SelfSignedCertificateIsRefused) {
    const QString dir = tempDir();
    QProcess openssl;
    // A one-day self-signed key pair is generated in the temporary directory, and the test is
    // skipped if openssl is missing or fails.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                              "/CN=127.0.0.1", "-keyout", dir + "/key.pem", "-out", dir + "/cert.pem"});
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        GTEST_SKIP() << "openssl cannot make a certificate here";
    QProcess server;
    // Starts a separate TLS copy of the test server with that certificate.
    server.start("python3", {vrlSourceDir() + "/tests/unit/transport/transport_test_server.py", "--cert",
                             dir + "/cert.pem", "--key", dir + "/key.pem"});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    // The server's first output line gives its port after the first five characters, which are
    // dropped here.
    const int port = server.readLine().trimmed().mid(5).toInt();
    auto request = VRLHTTPRequest::requestWithURL(QUrl(QString("https://127.0.0.1:%1/echo").arg(port)));
    EXPECT_EQ(run(request), "failed");
    EXPECT_EQ(request->error().code, 1);
    // The description starts with the connection-failure text followed by the SSL detail.
    EXPECT_TRUE(request->error().description.startsWith("A connection failure occurred: SSL problem"))
        << request->error().description.toStdString();
    EXPECT_EQ(request->responseStatusCode(), 0); // nothing was exchanged with the unverified peer
    server.kill();
    server.waitForFinished(2000);
}

TEST_F(RequestTest, CredentialsNeverFollowARedirectToAnotherOrigin) {
    // "localhost" is another origin than "127.0.0.1" for the same server: what reaches it shows
    // in the server's request log.
    const QString foreign = url("/echo").toString().replace("127.0.0.1", "localhost");
    struct Case {
        int code;
        const char* header; // a credential header, or none
        bool credentialBody;
        const char* outcome;
    };
    // With a credential header, or with a body marked as credentials, the redirect to the other
    // host fails with code 13 before it is followed. Without credentials, 302 and 307 are
    // followed, and only 307 keeps the body.
    const Case cases[] = {
        {307, "Authorization", false, "failed"}, {302, "Authorization", false, "failed"},
        {303, "Cookie", false, "failed"},        {307, nullptr, true, "failed"},
        {302, nullptr, false, "finished"},       {307, nullptr, false, "finished"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // The case number in the query lets the server's request log show which cases reached the
        // other host.
        const QString target = QString("%1?case=%2").arg(foreign).arg(++n);
        auto request = VRLHTTPRequest::requestWithURL(url(
            QString("/redirectto?code=%1&to=%2").arg(c.code).arg(QString(QUrl::toPercentEncoding(target)))));
        if (c.header) request->addRequestHeader(c.header, "secret");
        // Only this flag marks the post body as credentials; the body text itself is the same in
        // every case.
        request->setBodyCarriesCredentials(c.credentialBody);
        request->appendPostData("password=secret");
        ASSERT_EQ(run(request), c.outcome) << n;
        if (QString(c.outcome) == "failed") {
            EXPECT_EQ(request->error().code, 13) << n;
            EXPECT_TRUE(request->error().description.contains(target))
                << qPrintable(request->error().description);
            // redirectCount stays 0 because the redirect is refused, not followed.
            EXPECT_EQ(request->redirectCount(), 0);
        } else {
            EXPECT_EQ(request->url().host(), "localhost");
            EXPECT_EQ(echoedBody(*request), c.code == 307 ? QByteArray("password=secret") : QByteArray());
        }
    }
    auto log = VRLHTTPRequest::requestWithURL(url("/requests"));
    ASSERT_EQ(run(log), "finished");
    // The quotation mark after the number makes each match end exactly at that case number in the
    // log. Cases 1 to 4 must be absent.
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(log->responseString().contains(QString("case=%1\"").arg(i))) << i;
    // Case 5, a plain 302, did reach the other host.
    EXPECT_TRUE(log->responseString().contains("case=5\""));
}

TEST_F(RequestTest, AnswersInMemoryStopAtTheirBound) {
    // By default the in-memory bound equals the decompressor's memory ceiling.
    EXPECT_EQ(VRLHTTPRequest::requestWithURL(url("/echo"))->maxResponseSize(),
              quint64(VRLDataDecompressor::DefaultMemoryCeiling));
    struct Case {
        const char* path;
        int errorCode;
        quint64 mostRead; // bytes the engine may have taken before it stopped
    };
    // The bound is 1 << 20, that is 1048576 bytes.
    constexpr quint64 bound = 1 << 20;
    // An endless body stops with code 12 after at most the bound. Endless headers and a
    // 3000000-byte announced length fail with code 12 before any body is read. A gzip answer fails
    // with code 11 once it inflates past the bound.
    for (const Case& c : {Case{"/endless", 12, bound}, Case{"/endlessheaders", 12, 0},
                          Case{"/file?size=3000000", 12, 0}, Case{"/gzip?size=3000000", 11, bound}}) {
        auto request = VRLHTTPRequest::requestWithURL(url(c.path));
        request->setMaxResponseSize(bound);
        ASSERT_EQ(run(request, 60), "failed") << c.path;
        EXPECT_EQ(request->error().code, c.errorCode) << c.path << qPrintable(request->error().toString());
        EXPECT_LE(request->totalBytesRead(), c.mostRead) << c.path;
    }
    // An answer of exactly 1048576 bytes, equal to the bound, still finishes.
    auto fits = VRLHTTPRequest::requestWithURL(url("/file?size=1048576"));
    fits->setMaxResponseSize(bound);
    ASSERT_EQ(run(fits), "finished");
    EXPECT_EQ(fits->responseData(), pattern(1048576));
}
