// VRLAgent.cpp
//
// Launch, set-up and log-out, in the order the rest of the agent relies on. Thread: main thread.
#include "agent/VRLAgent.h"

#include "agent/VRLLogFile.h"
#include "datamodel/VRLDataModel.h"
#include "platform/VRLLog.h"
#include "platform/VRLMemory.h"
#include "settings/VRLPrivateFolders.h"
#include "settings/VRLSettingsFactory.h"
#include "transport/VRLHTTPRequest.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
constexpr uint64_t kUpdateIntervalNs = 30ull * 1000000000ull;
constexpr uint64_t kUpdateLeewayNs = 1ull * 1000000000ull;

// Tests that drive the agent against the reference service may ask for lists more often than every
// 30 seconds (VOREL_LIST_INTERVAL, whole seconds, 1 to 30); anything else keeps the 30 seconds.
uint64_t updateIntervalNs() {
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("VOREL_LIST_INTERVAL", &ok);
    if (!ok || seconds < 1 || seconds > 30) return kUpdateIntervalNs;
    return static_cast<uint64_t>(seconds) * 1000000000ull;
}
} // namespace

VRLAgent::VRLAgent(VRLAgentUI& ui) : m_ui(ui) {
    VRLAppDelegateInterface::setShared(this);
}

VRLAgent::~VRLAgent() {
    m_self.reset();
    cancelUpdateTimer();
    if (VRLAppDelegateInterface::shared() == this) VRLAppDelegateInterface::setShared(nullptr);
}

QString VRLAgent::version() {
    return QStringLiteral(VOREL_VERSION);
}

void VRLAgent::applicationDidFinishLaunching(bool redirectLog) {
    if (redirectLog) VRLLogFile::redirectStandardError();
    VRLLog("Vorel version %s", version());
    VRLPrivateFolders::secure();
    VRLHTTPRequest::setDefaultTimeOutSeconds(30);
    m_authorizer = std::make_unique<VRLAuthorizer>(VRLClientCredentials::fromSettings());
    if (VRLSettingsFactory::sharedInstance().hasUserCredentials())
        setupAgent();
    else
        m_ui.openLoginWindow();
}

void VRLAgent::setupAgent() {
    cancelUpdateTimer();
    auto& settings = VRLSettingsFactory::sharedInstance();
    // A folder missing at start-up went while the agent was not running (the records were made in
    // it): the one made now gets the whole account back.
    const QString observed = settings.observedPath();
    if (!observed.isEmpty() && !QFileInfo(observed).exists() && !QFileInfo(observed).isSymLink())
        VRLDataModel::noteObservedFolderDeleted(observed);
    settings.personalizeObservedFolder();
    m_ui.activateStatusMenu();
    settings.updateBandwidthLimits();
    if (!m_authorizer) m_authorizer = std::make_unique<VRLAuthorizer>(VRLClientCredentials::fromSettings());
    m_authorizer->setAccessToken(
        VRLAccessToken::accessTokenWithStringRepresentation(settings.accessTokenString()));
    // The old client goes first: it lets go of what it registered with the status display.
    m_apiClient.reset();
    // The data model and the watcher plug into the client's collaborators when they exist; until
    // then no list is marked as applied.
    m_apiClient = std::make_unique<VRLExtendedAPIClient>(*m_authorizer);
    // The watcher examines its pending folders whenever the client becomes idle, and asks it for
    // a commit when a pass is done (from the watcher's queue too, hence the hop to this thread).
    VRLExtendedAPIClient::Collaborators collaborators = VRLExtendedAPIClient::dataModelCollaborators();
    collaborators.handlePendingPaths = [this] {
        if (m_pathWatcher) m_pathWatcher->handlePendingPaths();
    };
    m_apiClient->setCollaborators(std::move(collaborators));
    // Records are accepted again after a log-out; downloads cut short by the last quit go back
    // to the queue before the first list arrives.
    auto& dataModel = VRLDataModel::sharedInstance();
    m_apiClient->attachDownloadsTo(dataModel);
    dataModel.reportLoggedIn();
    dataModel.resetPendingDownloads();
    m_pathWatcher = std::make_unique<VRLVorelPathWatcher>();
    m_pathWatcher->setCommitRequest([this] {
        VRLQueue::main().async([this] {
            if (m_apiClient) m_apiClient->commitPendingActions();
        });
    });
    m_pathWatcher->startWatching();
    // List updates start once the initial scan is processed, unless a log-out came first.
    m_pathWatcher->scanEntireFolder([this, watcher = m_pathWatcher.get()] {
        if (m_pathWatcher.get() == watcher) startUpdateTimer();
    });
    checkAppUpdate();
}

void VRLAgent::checkAppUpdate() {
    m_apiClient->checkAppUpdate(
        version(),
        [this](const QString& newVersion, const QUrl& page) { m_ui.offerUpdate(newVersion, page); },
        [](const VRLError& error) { VRLLog("Error checking for new version :: %s", error); });
}

void VRLAgent::visitWebsite(const std::function<void(const QUrl&)>& open) {
    if (!m_apiClient) {
        open(VRLSettingsFactory::mainWebsiteURL());
        return;
    }
    m_apiClient->getWebsiteLoginURL(open,
                                    [open](const VRLError&) { open(VRLSettingsFactory::mainWebsiteURL()); });
}

void VRLAgent::logout() {
    if (m_pathWatcher) m_pathWatcher->stopWatching();
    m_pathWatcher.reset();
    cancelUpdateTimer();
    if (m_apiClient) m_apiClient->cancelAllTransfers();
    VRLSettingsFactory::sharedInstance().unlinkUserAccount();
    // The login window comes only once the records are gone, so that the next account never
    // meets this one's. A set-up started meanwhile keeps its own client.
    VRLDataModel::sharedInstance().clearAll(
        [weak = std::weak_ptr<VRLAgent*>(m_self), client = m_apiClient.get()](bool cleared) {
            if (!cleared) VRLLog("The records of the signed-out account could not all be removed");
            auto self = weak.lock();
            if (!self) return; // the agent ended first (quit during log-out)
            VRLAgent* agent = *self;
            agent->m_ui.logoutDidFinish();
            if (agent->m_apiClient.get() == client) agent->m_apiClient.reset();
            agent->m_ui.deactivateStatusMenu();
            agent->m_ui.openLoginWindow();
        });
}

void VRLAgent::startUpdateTimer() {
    m_updateTimer = CreateDispatchTimer(updateIntervalNs(), kUpdateLeewayNs, VRLQueue::main(), [this] {
        // Whatever a pull or a scan freed since the last tick goes back to the system.
        VRLMemory::releaseFreeHeapMemory();
        updateFileList();
    });
}

void VRLAgent::cancelUpdateTimer() {
    if (m_updateTimer) {
        m_updateTimer->cancel();
        m_updateTimer.reset();
    }
}

void VRLAgent::watchChangesInPath(const QString& path) {
    // Called from the data model's queue; the watcher is created and dropped on the main thread.
    if (!VRLQueue::main().isCurrent()) {
        VRLQueue::main().async([this, path] { watchChangesInPath(path); });
        return;
    }
    if (m_pathWatcher) m_pathWatcher->addPendingPath(path);
}

void VRLAgent::addRecentURL(const QUrl& url) {
    VRLQueue::main().async([this, url] { m_ui.addRecentURL(url); });
}

void VRLAgent::updateFileList() {
    // Called from other queues too; the client is created and dropped on the main thread.
    if (!VRLQueue::main().isCurrent()) {
        VRLQueue::main().async([this] { updateFileList(); });
        return;
    }
    if (m_apiClient) m_apiClient->updateFileList();
}
