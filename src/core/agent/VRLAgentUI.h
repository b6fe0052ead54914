// VRLAgentUI.h
//
// What the agent's spine asks of its front end: the tray app shows a status item, windows and
// alerts; the headless front end logs instead. Implemented in src/app.
// Thread: main thread.
#pragma once

#include <QString>
#include <QUrl>

class VRLAgentUI {
public:
    virtual ~VRLAgentUI() = default;

    virtual void activateStatusMenu() = 0;
    virtual void deactivateStatusMenu() = 0;
    // Nobody is signed in: the login window, or (headless) how to sign in.
    virtual void openLoginWindow() = 0;
    // The end of log-out, after the database has been emptied: close and re-enable the
    // preferences window, clear the recent files (the spine then drops the API client and calls
    // `deactivateStatusMenu` and `openLoginWindow`).
    virtual void logoutDidFinish() = 0;
    virtual void addRecentURL(const QUrl& url) = 0;
    // A newer agent is offered at `downloadPage`.
    virtual void offerUpdate(const QString& version, const QUrl& downloadPage) = 0;
};
