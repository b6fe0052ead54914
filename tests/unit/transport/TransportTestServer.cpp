// TransportTestServer.cpp
//
// Starts the test HTTP server and runs requests to their end. Thread: main thread.
#include "TransportTestServer.h"

#include "VRLTestSupport.h"
#include "transport/VRLHTTPRequest.h"

#include <QDir>
#include <QJsonDocument>
#include <QProcess>

namespace {
// A non-null g_server marks the server as started, so SetUpTestSuite of every later suite deriving
// from TransportTest returns at once and all of them share one server and port.
QProcess* g_server = nullptr;
int g_port = 0;
} // namespace

void TransportTest::SetUpTestSuite() {
    if (g_server) return;
    g_server = new QProcess;
    g_server->setProgram(QStringLiteral("python3"));
    g_server->setArguments(
        {vrlSourceDir() + QStringLiteral("/tests/unit/transport/transport_test_server.py")});
    g_server->start();
    ASSERT_TRUE(g_server->waitForStarted(10000));
    // The server announces its port on its first output line. mid(5) skips "PORT ", so "PORT
    // 40123" gives 40123.
    ASSERT_TRUE(g_server->waitForReadyRead(10000));
    const QByteArray line = g_server->readLine().trimmed();
    ASSERT_TRUE(line.startsWith("PORT ")) << line.constData();
    g_port = line.mid(5).toInt();
    // Stopped with the process that started it: the test executable.
    std::atexit([] {
        g_server->kill();
        g_server->waitForFinished(2000);
    });
}

QUrl TransportTest::url(const QString& pathAndQuery) {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(g_port).arg(pathAndQuery));
}

// Byte i is (start + i) mod 251. For start 300, the first byte is 49, which lets a test compare a
// transfer that begins mid-file.
QByteArray TransportTest::pattern(qint64 size, qint64 start) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char((start + i) % 251);
    return out;
}

void TransportTest::TearDown() {
    // The limit is process-wide, so it is reset here to keep one test's throttle from slowing the
    // tests after it.
    VRLHTTPRequest::setMaxBandwidthPerSecond(0);
}

QString TransportTest::run(const VRLHTTPRequestPtr& request, double seconds) {
    // The callbacks hold the outcome through a shared pointer, so a callback that fires after a
    // timeout has already returned still writes to live memory.
    auto outcome = std::make_shared<QString>();
    request->setCompletionBlock([outcome] { *outcome = QStringLiteral("finished"); });
    request->setFailedBlock([outcome] { *outcome = QStringLiteral("failed"); });
    request->startAsynchronous();
    if (!vrlRunMainLoopUntil([outcome] { return !outcome->isEmpty(); }, seconds))
        return QStringLiteral("timeout");
    return *outcome;
}

QJsonObject TransportTest::echo(const VRLHTTPRequest& request) {
    return QJsonDocument::fromJson(request.responseData()).object();
}

QByteArray TransportTest::echoedBody(const VRLHTTPRequest& request) {
    // The echo server returns the request body base64-encoded in its "body" field.
    return QByteArray::fromBase64(echo(request).value(QStringLiteral("body")).toString().toLatin1());
}

QString TransportTest::tempDir() const {
    // Each test gets its own directory named after the current test, created if it does not exist
    // yet.
    const QString dir = vrlTestHome() + QStringLiteral("/transport-") +
                        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
    QDir().mkpath(dir);
    return dir;
}
