// VRLAppDelegate.cpp
//
// The status menu, recent files, status images, bubbles and the update offer. Thread: main thread.
#include "VRLAppDelegate.h"

#include "VRLDesktopServices.h"
#include "VRLModalHooks.h"
#include "VRLNotificationBubble.h"
#include "VRLStatusImages.h"
#include "agent/VRLAgent.h"
#include "auth/VRLPasswordSignIn.h"
#include "notifications/VRLUserNotifications.h"
#include "platform/VRLLocalization.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QAction>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace {

// Localizes the text, then replaces every "%@" in it with the application's localized title, so
// "Quit %@" becomes "Quit" followed by that title.
QString withTitle(const char* text) {
    return VRLLocalizedString(text).replace(QLatin1String("%@"), VRLSettingsFactory::appLocalizedTitle());
}

// Builds the load and save pair that the recent-documents list uses. Both closures look up the
// shared settings on each call rather than holding them. Saving an empty list removes the key
// instead of storing an empty value.
VRLRecentDocuments::Storage defaultsStorage() {
    const QString key = QString::fromLatin1(VRLRecentDocuments::kDefaultsKey);
    return {[key] { return VRLSettingsFactory::sharedInstance().defaults().value(key).toStringList(); },
            [key](const QStringList& list) {
                auto& defaults = VRLSettingsFactory::sharedInstance().defaults();
                if (list.isEmpty())
                    defaults.removeValue(key);
                else
                    defaults.setValue(key, list);
            }};
}

} // namespace

// Delegates to the other constructor with the shared notifications object.
VRLAppDelegate::VRLAppDelegate() : VRLAppDelegate(VRLUserNotifications::sharedInstance()) {}

VRLAppDelegate::VRLAppDelegate(VRLUserNotifications& notifications)
    : m_notifications(notifications), m_quit([] { QCoreApplication::quit(); }),
      m_recentDocuments(defaultsStorage()) {
    // From here on the notifications object calls this delegate for status images, bubbles and
    // desktop notifications.
    m_notifications.setDisplay(this);
}

VRLAppDelegate::~VRLAppDelegate() {
    // Unregisters before anything else is torn down, so the notifications object cannot call into
    // a delegate that is being destroyed.
    m_notifications.setDisplay(nullptr);
    // The login window's close handler must not quit an application that is ending anyway.
    if (m_loginWindow) m_loginWindow->hide();
    // The bubble deletes itself on close and the QPointer then reads null, so this deletes only a
    // bubble that is still showing; deleting null does nothing.
    delete m_bubble.data();
}

void VRLAppDelegate::setAgent(VRLAgent* agent) {
    m_agent = agent;
    // The agent is always stored, but the default sign-in is installed only when none was set
    // before and the agent is non-null. A later setSignIn replaces it.
    if (m_signIn || !agent) return;
    setSignIn([agent](const QString& email, const QString& password, auto handler, auto failureHandler) {
        // The authorizer is fetched when the user signs in, not when the agent is set, because it
        // may not exist until the agent has launched.
        VRLAuthorizer* authorizer = agent->authorizer();
        if (!authorizer) { // launch has not run yet
            failureHandler(VRLError(QStringLiteral("VRLAuthorizerErrorDomain"), 0,
                                    QStringLiteral("The agent has not started yet")));
            return;
        }
        // The log names the token only in its masked form.
        VRLPasswordSignIn::signIn(
            *authorizer, email, password,
            [handler](const VRLAccessToken& token) { handler(token.description()); }, failureHandler);
    });
}

void VRLAppDelegate::setBubbleTiming(double displaySeconds, double fadeSeconds) {
    m_bubbleDisplaySeconds = displaySeconds;
    m_bubbleFadeSeconds = fadeSeconds;
}

// --- Status menu ----------------------------------------------------------------------------------

QMenu* VRLAppDelegate::mainMenu() {
    // Built lazily on first use and then reused, whether the request comes from the tray icon, a
    // click or a test.
    if (!m_mainMenu) buildMainMenu();
    return m_mainMenu.get();
}

void VRLAppDelegate::buildMainMenu() {
    m_mainMenu = std::make_unique<QMenu>(VRLSettingsFactory::appLocalizedTitle());
    QMenu* menu = m_mainMenu.get();
    menu->addAction(withTitle("Open %@ Folder"), this, &VRLAppDelegate::openObservedFolder);
    // The submenu is parented to the main menu, which deletes it. Its action in the main menu is
    // kept so that reloadRecentDocs can disable the whole entry.
    m_recentDocsMenu = new QMenu(VRLLocalizedString("Recent Files"), menu);
    m_recentDocsMenuItem = menu->addMenu(m_recentDocsMenu);
    // One connection serves every item in the submenu, including "Clear Recent". That action
    // carries no URL, so openRecentDoc ignores it and only its own queued slot runs.
    connect(m_recentDocsMenu, &QMenu::triggered, this, &VRLAppDelegate::openRecentDoc);
    menu->addSeparator();
    menu->addAction(VRLLocalizedString("Open Website"), this, &VRLAppDelegate::visitWebsite);
    menu->addSeparator();
    QAction* preferences =
        menu->addAction(VRLLocalizedString("Preferences..."), this, &VRLAppDelegate::openPreferences);
    preferences->setMenuRole(QAction::PreferencesRole);
    QAction* quit = menu->addAction(withTitle("Quit %@"), this, &VRLAppDelegate::quitApp);
    quit->setMenuRole(QAction::QuitRole);
    // Fills the submenu from storage now, because reloadRecentDocs does nothing while the submenu
    // does not exist.
    reloadRecentDocs(m_recentDocuments.recentDocumentURLs());
}

void VRLAppDelegate::activateStatusMenu() {
    // Activating twice replaces the old icon rather than adding a second one.
    if (m_statusItem) deactivateStatusMenu();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        VRLLog("No system tray is available on this desktop: the status menu cannot be shown");
        // The desktop notification about the missing tray is sent once per delegate, however often
        // the menu is activated; the log line is written every time.
        if (!m_reportedNoTray) {
            m_reportedNoTray = true;
            VRLDesktopServices::sharedInstance().notify(
                VRLSettingsFactory::appLocalizedTitle(),
                VRLLocalizedString(
                    "Vorel is running, but this desktop shows no tray icons, so its menu is not "
                    "available. Your folder keeps syncing."),
                VRLSettingsFactory::sharedInstance().observedURL());
        }
    }
    // The item exists even without a tray: it marks the agent as running for the login window.
    m_statusItem = std::make_unique<QSystemTrayIcon>();
    m_statusItem->setToolTip(VRLSettingsFactory::appLocalizedTitle());
    // The menu stays owned by m_mainMenu, so it outlives the icon when deactivateStatusMenu
    // destroys the icon.
    m_statusItem->setContextMenu(mainMenu());
    // Uses the remembered key, so a status set before activation shows at once.
    m_statusItem->setIcon(VRLStatusImages::icon(VRLUserNotifications::imageNameForStatus(m_statusImageKey)));
    connect(m_statusItem.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                // Desktops that send a plain click rather than a context-menu request still get the menu.
                if (reason == QSystemTrayIcon::Trigger && m_statusItem) mainMenu()->popup(QCursor::pos());
            });
    m_statusItem->show();
    // Every activation resets the app status to idle.
    m_notifications.updateAppStatus(VRLAppStatusIdle);
}

void VRLAppDelegate::deactivateStatusMenu() {
    if (!m_statusItem) return;
    m_statusItem->hide();
    // Destroying the icon is what makes isShowingStatusMenu return false.
    m_statusItem.reset();
}

bool VRLAppDelegate::isShowingStatusMenu() const {
    return m_statusItem != nullptr;
}

void VRLAppDelegate::setStatusImage(int statusKey) {
    // The key is kept even when no icon exists, and activateStatusMenu applies it later.
    m_statusImageKey = statusKey;
    if (m_statusItem)
        m_statusItem->setIcon(VRLStatusImages::icon(VRLUserNotifications::imageNameForStatus(statusKey)));
}

// --- Recent files ---------------------------------------------------------------------------------

void VRLAppDelegate::addRecentURL(const QUrl& url) {
    m_recentDocuments.noteNewRecentDocumentURL(url);
    reloadRecentDocs(m_recentDocuments.recentDocumentURLs());
}

void VRLAppDelegate::clearRecentDocs() {
    m_recentDocuments.clearRecentDocuments();
    reloadRecentDocs(m_recentDocuments.recentDocumentURLs());
}

void VRLAppDelegate::reloadRecentDocs(const QList<QUrl>& urls) {
    if (!m_recentDocsMenu) // the menu is filled when it is first built
        return;
    m_recentDocsMenu->clear();
    // The entry is enabled whenever the list is non-empty, even if every file has gone missing;
    // the submenu then holds only the separator and "Clear Recent".
    m_recentDocsMenuItem->setEnabled(!urls.isEmpty());
    if (urls.isEmpty()) return;
    QFileIconProvider icons;
    for (const QUrl& url : urls) {
        const QFileInfo info(url.toLocalFile());
        // A missing file is only left out of the menu; it stays in the stored list.
        if (!info.exists()) // gone since it was noted
            continue;
        QAction* item = m_recentDocsMenu->addAction(icons.icon(info).pixmap(16, 16), info.fileName());
        // The URL rides on the action so that openRecentDoc can read it back.
        item->setData(url);
    }
    m_recentDocsMenu->addSeparator();
    QAction* clear = m_recentDocsMenu->addAction(VRLLocalizedString("Clear Recent"));
    clear->setObjectName(QStringLiteral("clearRecentDocs"));
    // Queued: the triggered action lives in the menu being cleared.
    connect(clear, &QAction::triggered, this, &VRLAppDelegate::clearRecentDocs, Qt::QueuedConnection);
}

void VRLAppDelegate::openRecentDoc(QAction* item) {
    // A null action, or one without URL data, gives an invalid URL, and nothing is revealed.
    const QUrl url = item ? item->data().toUrl() : QUrl();
    if (url.isValid() && url.isLocalFile()) VRLDesktopServices::sharedInstance().revealFile(url);
}

// --- Menu actions ---------------------------------------------------------------------------------

void VRLAppDelegate::openObservedFolder() {
    VRLDesktopServices::sharedInstance().openURL(VRLSettingsFactory::sharedInstance().observedURL());
}

void VRLAppDelegate::visitWebsite() {
    // The order of precedence: an installed website login comes first, then the agent's own, and
    // the plain website only when neither exists.
    if (!m_websiteLogin && m_agent) {
        m_agent->visitWebsite([](const QUrl& url) { VRLDesktopServices::sharedInstance().openURL(url); });
        return;
    }
    if (!m_websiteLogin) {
        VRLDesktopServices::sharedInstance().openURL(VRLSettingsFactory::mainWebsiteURL());
        return;
    }
    // If the signed-in link cannot be obtained, the plain website opens instead.
    m_websiteLogin([](const QUrl& url) { VRLDesktopServices::sharedInstance().openURL(url); },
                   [](const VRLError&) {
                       VRLDesktopServices::sharedInstance().openURL(VRLSettingsFactory::mainWebsiteURL());
                   });
}

VRLPreferencesWindow* VRLAppDelegate::preferencesWindow() {
    if (!m_preferencesWindow)
        m_preferencesWindow = std::make_unique<VRLPreferencesWindow>([this] { logout(); });
    return m_preferencesWindow.get();
}

VRLLoginWindow* VRLAppDelegate::loginWindow() {
    if (!m_loginWindow) {
        m_loginWindow = std::make_unique<VRLLoginWindow>(*this);
        // The sign-in is copied into the window when it is created; setSignIn pushes any later
        // change into an existing window.
        m_loginWindow->setSignIn(m_signIn);
    }
    return m_loginWindow.get();
}

void VRLAppDelegate::setSignIn(VRLLoginWindow::SignIn signIn) {
    m_signIn = std::move(signIn);
    if (m_loginWindow) m_loginWindow->setSignIn(m_signIn);
}

void VRLAppDelegate::openPreferences() {
    VRLPreferencesWindow* window = preferencesWindow();
    // Prepared only when it is about to appear; an already open window is just brought to the
    // front, keeping its current state.
    if (!window->isVisible()) window->prepareForShowing();
    window->show();
    window->raise();
    window->activateWindow();
}

void VRLAppDelegate::openLoginWindow() {
    VRLLoginWindow* window = loginWindow();
    window->show();
    window->raise();
    window->activateWindow();
}

void VRLAppDelegate::quitApp() {
    // On the next turn of the event loop, so that the menu that sent it has closed.
    QTimer::singleShot(0, this, [this] { m_quit(); });
}

void VRLAppDelegate::setupAgent() {
    if (m_agent) m_agent->setupAgent();
}

void VRLAppDelegate::logout() {
    if (m_agent) m_agent->logout();
}

void VRLAppDelegate::logoutDidFinish() {
    // Counts every completed log-out, as reported by the spine through this callback.
    ++m_finishedLogouts;
    if (m_preferencesWindow) {
        // The controls are enabled again before the window closes, so it opens usable next time.
        m_preferencesWindow->setControlsEnabled(true);
        m_preferencesWindow->close();
    }
    // Every finished log-out also empties the recent files, both in storage and in the menu.
    clearRecentDocs();
}

// --- Update offer ---------------------------------------------------------------------------------

void VRLAppDelegate::offerUpdate(const QString& version, const QUrl& downloadPage) {
    QMessageBox alert;
    alert.setIcon(QMessageBox::Information);
    alert.setWindowTitle(VRLSettingsFactory::appLocalizedTitle());
    alert.setText(VRLLocalizedString("Update Available"));
    alert.setInformativeText(
        VRLLocalizedString("A new version (%@) is available. Would you like to visit the download "
                           "page?")
            .replace(QLatin1String("%@"), version));
    alert.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    alert.setDefaultButton(QMessageBox::Ok);
    // Only the Ok button opens the download page; Cancel or closing the alert does nothing.
    if (VRLModalHooks::runAlert(alert) == QMessageBox::Ok)
        VRLDesktopServices::sharedInstance().openURL(downloadPage);
}

// --- Bubbles and desktop notifications ------------------------------------------------------------

void VRLAppDelegate::showBubbleMessage(const QString& message) {
    // Each message gets a new bubble. m_bubble tracks only the newest one, and it becomes null
    // once that bubble closes and deletes itself.
    auto* bubble = new VRLNotificationBubble(m_bubbleDisplaySeconds, m_bubbleFadeSeconds);
    bubble->setAttribute(Qt::WA_DeleteOnClose);
    m_bubble = bubble;
    connect(bubble, &VRLNotificationBubble::closed, this, [this] {
        // Queued: the next bubble is made after this one has finished closing.
        QTimer::singleShot(0, this, [this] { m_notifications.bubbleDidClose(); });
    });
    bubble->displayMessage(message);
}

void VRLAppDelegate::showDesktopNotification(const QString& message, const QUrl& url) {
    // An empty URL falls back to the observed folder as the click target.
    const QUrl clickURL = url.isEmpty() ? VRLSettingsFactory::sharedInstance().observedURL() : url;
    VRLDesktopServices::sharedInstance().notify(VRLSettingsFactory::appLocalizedTitle(), message, clickURL);
}
