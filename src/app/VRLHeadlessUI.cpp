// VRLHeadlessUI.cpp
//
// Thread: main thread.
#include "VRLHeadlessUI.h"

#include "platform/VRLLog.h"

#include <QCoreApplication>

#include <cstdio>

// No status menu exists without a tray, so this and deactivateStatusMenu leave nothing to do.
void VRLHeadlessUI::activateStatusMenu() {}

void VRLHeadlessUI::deactivateStatusMenu() {}

void VRLHeadlessUI::openLoginWindow() {
    // Standard output stays on the terminal; standard error already goes to the log file.
    std::fprintf(stdout, "Nobody is signed in to Vorel. Sign in first with:\n"
                         "    vorel login --email you@example.com\n"
                         "(the password is read from standard input), then start vorel --headless again.\n");
    std::fflush(stdout);
    VRLLog("Nobody is signed in; exiting");
    // The header promises status 2 for this case; exit only asks the event loop to leave with that
    // status, so control returns here first.
    QCoreApplication::exit(2);
}

void VRLHeadlessUI::logoutDidFinish() {}

void VRLHeadlessUI::addRecentURL(const QUrl& url) {
    // Only the local path is logged, since nothing shows recent files.
    VRLLog("Recent file: %s", url.toLocalFile());
}

void VRLHeadlessUI::offerUpdate(const QString& version, const QUrl& downloadPage) {
    VRLLog("A new version (%s) is available at %s", version, downloadPage);
}
