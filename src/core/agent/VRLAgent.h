// VRLAgent.h
//
// The spine of the agent, shared by the tray app and `vorel --headless`: the launch sequence, the
// signed-in set-up, the update timer that drives synchronisation, and log-out. It owns the objects
// that live while somebody is signed in; its front end (VRLAgentUI) shows what it does.
// Thread: main thread.
#pragma once

#include "agent/VRLAgentUI.h"
#include "api/VRLExtendedAPIClient.h"
#include "auth/VRLAuthorizer.h"
#include "pathwatch/VRLVorelPathWatcher.h"
#include "platform/VRLAppDelegateInterface.h"
#include "platform/VRLDispatchTimer.h"

#include <QString>

#include <functional>
#include <memory>

class VRLAgent : public VRLAppDelegateInterface {
public:
    explicit VRLAgent(VRLAgentUI& ui);
    ~VRLAgent() override;

    static QString version();

    // Launch after the single-instance check: log file, version line, time-out, then set-up or the
    // login window. `redirectLog` is false for tests that read standard error themselves.
    void applicationDidFinishLaunching(bool redirectLog = true);
    void setupAgent();
    void logout();

    bool hasUpdateTimer() const { return m_updateTimer != nullptr; }
    // Created at launch, kept across log-out and sign-in.
    VRLAuthorizer* authorizer() const { return m_authorizer.get(); }
    // Present while the agent is set up; null when signed out.
    VRLExtendedAPIClient* apiClient() const { return m_apiClient.get(); }
    // The observed-folder watcher: present while the agent is set up; null when signed out.
    VRLVorelPathWatcher* pathWatcher() const { return m_pathWatcher.get(); }

    // Opens the website signed in when the service gives a link, else the plain website; `open`
    // shows a URL in the user's browser.
    void visitWebsite(const std::function<void(const QUrl&)>& open);

    // VRLAppDelegateInterface
    void watchChangesInPath(const QString& path) override;
    void addRecentURL(const QUrl& url) override;
    void updateFileList() override;

private:
    void startUpdateTimer();
    void cancelUpdateTimer();
    void checkAppUpdate();

    VRLAgentUI& m_ui;
    // Work that ends after a turn of the main loop (the log-out's completion) holds this weakly.
    std::shared_ptr<VRLAgent*> m_self = std::make_shared<VRLAgent*>(this);
    std::unique_ptr<VRLDispatchTimer> m_updateTimer;
    std::unique_ptr<VRLAuthorizer> m_authorizer;
    std::unique_ptr<VRLExtendedAPIClient> m_apiClient;
    std::unique_ptr<VRLVorelPathWatcher> m_pathWatcher; // last: goes first, before the client
};
