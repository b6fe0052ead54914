// VRLTestMain.cpp
//
// The main of every test executable: a private HOME and XDG directories, a Qt application for the
// main queue, then GoogleTest.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    // A private home unless the caller (an end-to-end script) already chose one.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vorel-test-XXXXXX"));
    if (!qEnvironmentVariableIsSet("VOREL_TEST_KEEP_HOME")) {
        const QString root = home.path();
        for (const char* sub : {"config", "data", "cache", "runtime"})
            QDir(root).mkpath(QString::fromLatin1(sub));
        QFile::setPermissions(root + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
        setenv("HOME", root.toUtf8().constData(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").toUtf8().constData(), 1);
        setenv("XDG_DATA_HOME", (root + "/data").toUtf8().constData(), 1);
        setenv("XDG_CACHE_HOME", (root + "/cache").toUtf8().constData(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8().constData(), 1);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QCoreApplication::setOrganizationName(QStringLiteral("org.vorel.agent"));
    QCoreApplication::setApplicationName(QStringLiteral("org.vorel.agent"));
    ::testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
