// VRLAgent.cpp
//
// Launch, set-up and log-out, in the order the rest of the agent relies on. Thread: main thread.
#include "agent/VRLAgent.h"

#include "agent/VRLLogFile.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLHTTPRequest.h"

#include <QCoreApplication>

namespace {
constexpr uint64_t kUpdateIntervalNs = 30ull * 1000000000ull;
constexpr uint64_t kUpdateLeewayNs = 1ull * 1000000000ull;
} // namespace

VRLAgent::VRLAgent(VRLAgentUI& ui) : m_ui(ui) { VRLAppDelegateInterface::setShared(this); }

VRLAgent::~VRLAgent() {
    cancelUpdateTimer();
    if (VRLAppDelegateInterface::shared() == this)
        VRLAppDelegateInterface::setShared(nullptr);
}

QString VRLAgent::version() { return QStringLiteral(VOREL_VERSION); }

void VRLAgent::applicationDidFinishLaunching(bool redirectLog) {
    if (redirectLog)
        VRLLogFile::redirectStandardError();
    VRLLog("Vorel version %s", version());
    VRLHTTPRequest::setDefaultTimeOutSeconds(30);
    if (VRLSettingsFactory::sharedInstance().hasUserCredentials())
        setupAgent();
    else
        m_ui.openLoginWindow();
}

void VRLAgent::setupAgent() {
    cancelUpdateTimer();
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.personalizeObservedFolder();
    m_ui.activateStatusMenu();
    settings.updateBandwidthLimits();
    // Until the folder watcher exists the initial scan is empty: list updates start at once.
    startUpdateTimer();
}

void VRLAgent::logout() {
    cancelUpdateTimer();
    VRLSettingsFactory::sharedInstance().unlinkUserAccount();
    m_ui.logoutDidFinish();
    m_ui.deactivateStatusMenu();
    m_ui.openLoginWindow();
}

void VRLAgent::startUpdateTimer() {
    m_updateTimer = CreateDispatchTimer(kUpdateIntervalNs, kUpdateLeewayNs, VRLQueue::main(), [this] { updateFileList(); });
}

void VRLAgent::cancelUpdateTimer() {
    if (m_updateTimer) {
        m_updateTimer->cancel();
        m_updateTimer.reset();
    }
}

void VRLAgent::watchChangesInPath(const QString& path) { (void)path; }

void VRLAgent::addRecentURL(const QUrl& url) {
    VRLQueue::main().async([this, url] { m_ui.addRecentURL(url); });
}

void VRLAgent::updateFileList() {}
