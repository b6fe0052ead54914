// VRLAgent.h
//
// The spine of the agent, shared by the tray app and `vorel --headless`: the launch sequence, the
// signed-in set-up, the update timer that drives synchronisation, and log-out. It owns the objects
// that live while somebody is signed in; its front end (VRLAgentUI) shows what it does.
// Thread: main thread.
#pragma once

#include "agent/VRLAgentUI.h"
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

    // VRLAppDelegateInterface
    void watchChangesInPath(const QString& path) override;
    void addRecentURL(const QUrl& url) override;
    void updateFileList() override;

private:
    void startUpdateTimer();
    void cancelUpdateTimer();

    VRLAgentUI& m_ui;
    std::unique_ptr<VRLDispatchTimer> m_updateTimer;
};
