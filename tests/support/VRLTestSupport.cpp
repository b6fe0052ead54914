// VRLTestSupport.cpp
#include "VRLTestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

bool vrlRunMainLoopUntil(const std::function<bool()>& condition, double timeoutSeconds) {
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
