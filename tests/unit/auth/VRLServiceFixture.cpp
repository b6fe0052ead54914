// VRLServiceFixture.cpp
//
// Thread: main thread of the test.
#include "VRLServiceFixture.h"

#include "VRLTestSupport.h"
#include "transport/VRLHTTPRequest.h"
#include "json/VRLJSONReader.h"

#include <QDir>
#include <QRegularExpression>
#include <QUrl>

#include <cstdio>

// Parses the stored body on each call; a body that is not valid JSON, an empty one included,
// yields a default-constructed VRLJSONValue rather than an error, so callers can index the result
// without checking.
VRLJSONValue VRLServiceFixture::Answer::json() const {
    VRLResult<VRLJSONValue> value = VRLJSONReader::parse(body);
    return value.ok() ? *value : VRLJSONValue();
}

bool VRLServiceFixture::start(const QStringList& extraArguments) {
    // A fresh temporary folder per start gives the service an empty data store; it stays alive
    // after stop(), so service.log remains readable until the fixture is destroyed.
    m_data = std::make_unique<QTemporaryDir>();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error goes to service.log, while standard output stays on the pipe, where the loop
    // below looks for the listening line.
    m_process->setStandardErrorFile(QDir(m_data->path()).filePath(QStringLiteral("service.log")));
    // Port 0 lets the service pick a free port, which is why the address has to be read back from
    // its output; the account is passed as email:password.
    QStringList arguments{QDir(vrlSourceDir()).filePath(QStringLiteral("service/vorel_service.py")),
                          QStringLiteral("--port"),
                          QStringLiteral("0"),
                          QStringLiteral("--data"),
                          m_data->path(),
                          QStringLiteral("--user"),
                          QStringLiteral("%1:%2").arg(QLatin1String(kEmail), QLatin1String(kPassword))};
    arguments += extraArguments;
    m_process->start(QStringLiteral("python3"), arguments);
    if (!m_process->waitForStarted(10000)) {
        std::fprintf(stderr, "the reference service did not start: %s\n",
                     qPrintable(m_process->errorString()));
        return false;
    }
    static const QRegularExpression listening(QStringLiteral("listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray output;
    // Output is accumulated across reads because the listening line may arrive in pieces. The loop
    // ends on a match, or once no new data arrives within 15000 ms, leaving m_baseURL empty.
    while (m_process->waitForReadyRead(15000)) {
        output += m_process->readAllStandardOutput();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_baseURL = match.captured(1);
            break;
        }
    }
    if (m_baseURL.isEmpty()) {
        std::fprintf(stderr, "the reference service did not say where it listens: %s\n", output.constData());
        return false;
    }
    qputenv("VOREL_API_URL", (m_baseURL + QStringLiteral("/api/0/")).toUtf8());
    qputenv("VOREL_AUTH_URL", (m_baseURL + QStringLiteral("/auth/0/")).toUtf8());
    qputenv("VOREL_UPLOAD_URL", (m_baseURL + QStringLiteral("/upload/0/")).toUtf8());
    qputenv("VOREL_WEBSITE_URL", m_baseURL.toUtf8());
    return true;
}

void VRLServiceFixture::stop() {
    // terminate() asks the service to exit; kill() is used only if it is still running 5000 ms
    // later.
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

VRLServiceFixture::Answer VRLServiceFixture::http(const QString& method, const QString& url,
                                                  const QByteArray& body) {
    VRLHTTPRequestPtr request = VRLHTTPRequest::requestWithURL(QUrl(url));
    request->setRequestMethod(method);
    // The default body argument is a null QByteArray, so requests built without a body send none;
    // a non-null empty body is still set.
    if (!body.isNull()) request->setPostBody(body);
    bool done = false;
    // Success and failure both end the wait, so a failed request returns its status and data as
    // they stand instead of hanging.
    request->setCompletionBlock([&done] { done = true; });
    request->setFailedBlock([&done] { done = true; });
    request->startAsynchronous();
    vrlRunMainLoopUntil([&done] { return done; }, 30);
    return Answer{request->responseStatusCode(), request->responseData()};
}

VRLServiceFixture::Answer VRLServiceFixture::admin(const QString& method, const QString& pathAndQuery,
                                                   const QByteArray& body) const {
    // Admin routes hang off the bare base URL, not off the /api/0/ prefix the client uses.
    return http(method, m_baseURL + pathAndQuery, body);
}

void VRLServiceFixture::addFault(const QByteArray& ruleJSON) const {
    // The answer, including the rule's id, is discarded.
    admin(QStringLiteral("POST"), QStringLiteral("/_admin/fault"), ruleJSON);
}

int VRLServiceFixture::faultFiredCount(const QString& route) const {
    int fired = 0;
    // Sums "fired" over every listed rule whose route matches exactly, e.g. two rules on the route
    // that fired 2 and 3 times give 5.
    for (const VRLJSONValue& rule :
         admin(QStringLiteral("GET"), QStringLiteral("/_admin/fault")).json()["rules"])
        if (rule["route"].toString() == route) fired += rule["fired"].toInt();
    return fired;
}

void VRLServiceFixture::countRequests(const QString& route) const {
    // A zero-second delay leaves requests unchanged, and a count of 1000000 keeps the rule from
    // running out, so faultFiredCount(route) then counts the requests.
    addFault(QStringLiteral(R"({"route": "%1", "kind": "delay", "seconds": 0, "count": 1000000})")
                 .arg(route)
                 .toUtf8());
}

void VRLServiceFixture::put(const QString& path, const QByteArray& bytes) const {
    // The path is percent-encoded with '/' left as is, e.g. "/a b.txt" becomes "/a%20b.txt".
    admin(QStringLiteral("POST"),
          QStringLiteral("/_admin/put?user=%1&path=%2")
              .arg(QLatin1String(kEmail), QString::fromLatin1(QUrl::toPercentEncoding(path, "/"))),
          bytes);
}
