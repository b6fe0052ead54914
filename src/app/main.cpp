// Program entry of the agent.
//   vorel                       the tray app
//   vorel --headless            the same agent without any window
//   vorel login --email E       signs in without a window (password on standard input)
// A second instance ends before it touches anything, the log folder included.
#include "VRLAppDelegate.h"
#include "VRLAppTranslator.h"
#include "VRLHeadlessUI.h"
#include "VRLLoginCommand.h"
#include "agent/VRLAgent.h"
#include "agent/VRLSingleInstance.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool hasArgument(int argc, char** argv, const char* wanted) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], wanted) == 0) return true;
    return false;
}

int runAgent(QCoreApplication& app, VRLAgentUI& ui) {
    VRLAgent agent(ui);
    QTimer::singleShot(0, &app, [&agent] { agent.applicationDidFinishLaunching(); });
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setApplicationName(QStringLiteral("vorel"));
    QCoreApplication::setApplicationVersion(VRLAgent::version());

    if (argc > 1 && std::strcmp(argv[1], "login") == 0) {
        return runLoginCommand(argc, argv);
    }

    VRLSingleInstance instance;
    if (!instance.acquire()) {
        std::fprintf(stderr, "Vorel is already running (%s is held by another process).\n",
                     qPrintable(VRLSingleInstance::lockPath()));
        return 1;
    }

    const bool headless = hasArgument(argc, argv, "--headless");
    if (headless) {
        QCoreApplication app(argc, argv);
        VRLHeadlessUI ui;
        return runAgent(app, ui);
    }

    QApplication app(argc, argv);
    // The agent lives in the tray: closing its last window must not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    VRLAppTranslator strings;
    QCoreApplication::installTranslator(&strings);
    VRLAppDelegate ui;
    VRLAgent agent(ui);
    ui.setAgent(&agent);
    QTimer::singleShot(0, &app, [&agent] { agent.applicationDidFinishLaunching(); });
    return app.exec();
}
