// VRLGuiTestMain.cpp
//
// The main of the GUI test executables: a private HOME and XDG directories (as every test has),
// the offscreen platform, the app's string table, a QApplication, then GoogleTest.
#include "VRLAppTranslator.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/vorel-gui-test-XXXXXX"));
    const QString root = home.path();
    for (const char* sub : {"config", "data", "cache", "runtime", "Desktop"})
        QDir(root).mkpath(QString::fromLatin1(sub));
    QFile::setPermissions(root + QStringLiteral("/runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    setenv("HOME", root.toUtf8().constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").toUtf8().constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").toUtf8().constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/cache").toUtf8().constData(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/runtime").toUtf8().constData(), 1);
    // Nothing of a test may reach the real session (no notifications, no file manager): a bus
    // address nobody listens on, so that no bus is found or launched.
    setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + root + "/no-session-bus").toUtf8().constData(), 1);
    // Screenshots may be taken on a real X server (Xvfb); every other run is offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", qEnvironmentVariableIsSet("VOREL_SCREENSHOT_DIR") ? 0 : 1);
    // An agent set up by a test asks the service for updates: the discard port refuses at once.
    for (const char* variable : {"VOREL_API_URL", "VOREL_AUTH_URL", "VOREL_UPLOAD_URL"})
        setenv(variable, "http://127.0.0.1:9/", 1);
    QCoreApplication::setOrganizationName(QStringLiteral("org.vorel.agent"));
    QCoreApplication::setApplicationName(QStringLiteral("org.vorel.agent"));
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    VRLAppTranslator strings;
    QCoreApplication::installTranslator(&strings);
    return RUN_ALL_TESTS();
}
