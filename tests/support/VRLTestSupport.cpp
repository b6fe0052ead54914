// VRLTestSupport.cpp
#include "VRLTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cstring>

// Polls instead of blocking. Each round handles events for up to 20 ms, delivers posted events and
// sleeps 1 ms. On timeout the condition is tested once more, so work finished in the last round
// still counts as success.
bool vrlRunMainLoopUntil(const std::function<bool()>& condition, double timeoutSeconds) {
    // Seconds become milliseconds, so the default of 10.0 gives a deadline of 10000 ms.
    QDeadlineTimer deadline(static_cast<qint64>(timeoutSeconds * 1000));
    while (!condition()) {
        if (deadline.hasExpired()) return condition();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents();
        QThread::msleep(1);
    }
    return true;
}

void vrlRunMainLoopFor(double seconds) {
    // A condition that never holds keeps the loop running until the deadline.
    vrlRunMainLoopUntil([] { return false; }, seconds);
}

QString vrlTestHome() {
    return qEnvironmentVariable("HOME");
}

QString vrlSourceDir() {
    return qEnvironmentVariable("VOREL_SOURCE_DIR", QStringLiteral("."));
}
QString vrlBinaryDir() {
    return qEnvironmentVariable("VOREL_BINARY_DIR", QStringLiteral("."));
}

// Truncate replaces any old content. The result is true only if the file opened, every byte was
// written and the flush succeeded.
bool vrlWriteFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size() &&
           file.flush();
}

QByteArray vrlReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QString vrlTrashedItem(const QString& path) {
    const QString trash =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    // The .trashinfo line has the path percent-encoded except for slashes, so "/a b" is matched as
    // "Path=/a%20b".
    const QByteArray line = "Path=" + QUrl::toPercentEncoding(path, "/") + '\n';
    QDirIterator it(trash + QStringLiteral("/info"), {QStringLiteral("*.trashinfo")}, QDir::Files);
    while (it.hasNext()) {
        const QString info = it.next();
        if (vrlReadFile(info).contains(line))
            return trash + QStringLiteral("/files/") + it.fileName().chopped(int(strlen(".trashinfo")));
    }
    return {};
}
