// VRLHeadlessUI.h
//
// The front end of `vorel --headless`: no window, no tray; what the tray app would show is logged,
// and "nobody is signed in" ends the process with a message on how to sign in (status 2).
// Thread: main thread.
#pragma once

#include "agent/VRLAgentUI.h"

class VRLHeadlessUI : public VRLAgentUI {
public:
    void activateStatusMenu() override;
    void deactivateStatusMenu() override;
    void openLoginWindow() override;
    void logoutDidFinish() override;
    void addRecentURL(const QUrl& url) override;
    void offerUpdate(const QString& version, const QUrl& downloadPage) override;
};
