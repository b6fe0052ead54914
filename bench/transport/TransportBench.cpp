// TransportBench.cpp
//
// Throughput and memory of the request engine against the `curl` command, same local server, same
// run: a large download to a file and a large multipart upload from a file. Prints one line per
// measurement and the ratio to curl. Usage: bench_transport [MiB (default 1024)] [rounds (default 3)].
// Thread: main thread (the engine runs its own network thread).
#include "transport/VRLFormDataRequest.h"
#include "transport/VRLHTTPRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Runs the request on the main loop until it ends; seconds taken, or -1 on failure.
double runRequest(const VRLHTTPRequestPtr& request) {
    bool ok = false;
    QEventLoop loop; // sleeps until a callback arrives, leaving the cores to the transfer
    request->setCompletionBlock([&] {
        ok = true;
        loop.quit();
    });
    request->setFailedBlock([&] { loop.quit(); });
    QElapsedTimer timer;
    timer.start();
    request->startAsynchronous();
    loop.exec();
    if (!ok) std::fprintf(stderr, "request failed: %s\n", qPrintable(request->error().description));
    return ok ? timer.elapsed() / 1000.0 : -1;
}

double runCurl(const QStringList& arguments) {
    QElapsedTimer timer;
    timer.start();
    QProcess curl;
    curl.start(QStringLiteral("curl"), QStringList{QStringLiteral("-sS")} + arguments);
    curl.waitForFinished(-1);
    return curl.exitCode() == 0 ? timer.elapsed() / 1000.0 : -1;
}

void report(const char* what, qint64 bytes, double engine, double curl) {
    const double mib = bytes / 1048576.0;
    std::printf(
        "%-28s %8.0f MiB  engine %7.1f MiB/s  curl %7.1f MiB/s  engine/curl %.2f  peak RSS %lld KiB\n", what,
        mib, mib / engine, mib / curl, curl / engine, peakResidentKiB());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1024;
    const qint64 size = mib * 1024 * 1024;
    QTemporaryDir dir;

    QProcess server;
    const char* source = VOREL_SOURCE_DIR;
    server.start(
        QStringLiteral("python3"),
        {QString::fromUtf8(source) + QStringLiteral("/tests/unit/transport/transport_test_server.py")});
    if (!server.waitForReadyRead(10000)) return 1;
    const int port = server.readLine().trimmed().mid(5).toInt();
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);

    std::printf("start peak RSS %lld KiB\n", peakResidentKiB());
    // Rounds interleave engine and curl so that a busy machine slows both alike; the best of
    // each is kept.
    const int rounds = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const QString file = dir.filePath(QStringLiteral("engine.bin"));
    const QString streamURL = base + QStringLiteral("/stream?size=%1").arg(size);
    const QString sinkURL = base + QStringLiteral("/sink?nohash=1");
    double engineDown = 1e9, curlDown = 1e9, engineUp = 1e9, curlUp = 1e9;
    bool ok = true;
    auto best = [&ok](double& slot, double seconds) {
        ok = ok && seconds > 0;
        if (seconds > 0) slot = qMin(slot, seconds);
    };
    for (int round = 0; round < rounds; ++round) {
        QFile::remove(file); // outside the timing, as for curl's file
        auto download = VRLHTTPRequest::requestWithURL(QUrl(streamURL));
        download->setDownloadDestinationPath(file);
        download->setTemporaryFileDownloadPath(dir.filePath(QStringLiteral("engine.part")));
        best(engineDown, runRequest(download));
        best(curlDown, runCurl({QStringLiteral("-o"), dir.filePath(QStringLiteral("curl.bin")), streamURL}));
        QFile::remove(dir.filePath(QStringLiteral("curl.bin")));

        auto upload = VRLFormDataRequest::requestWithURL(QUrl(sinkURL));
        upload->addFile(file, QString(), QStringLiteral("application/octet-stream"), QStringLiteral("file"));
        best(engineUp, runRequest(upload));
        best(curlUp, runCurl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-H"),
                              QStringLiteral("Expect:"), QStringLiteral("-F"),
                              QStringLiteral("file=@%1;type=application/octet-stream").arg(file), sinkURL}));
    }
    report("download to file", size, engineDown, curlDown);
    report("multipart upload from file", size, engineUp, curlUp);

    server.kill();
    server.waitForFinished(2000);
    return ok ? 0 : 1;
}
