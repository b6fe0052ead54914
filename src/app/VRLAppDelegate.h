// VRLAppDelegate.h
//
// The tray app's front end: the status item (a tray icon) with its menu and recent files, the
// status images and bubbles the notifications choose, the login and preferences windows, and
// the update offer. The agent's spine (VRLAgent) calls it through VRLAgentUI; the status and
// notifications object calls it through VRLStatusDisplay.
// Thread: main thread.
#pragma once

#include "VRLLoginWindow.h"
#include "VRLNotificationBubble.h"
#include "VRLPreferencesWindow.h"
#include "agent/VRLAgentUI.h"
#include "notifications/VRLStatusDisplay.h"
#include "platform/VRLError.h"
#include "platform/VRLRecentDocuments.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;
class VRLAgent;
class VRLUserNotifications;

class VRLAppDelegate : public QObject, public VRLAgentUI, public VRLStatusDisplay {
    Q_OBJECT
public:
    // Asks the service for a link that opens the website signed in: `handler` gets the link,
    // `failureHandler` the error. Replaces the agent's own website login (tests); without either
    // "Open Website" opens the plain website.
    using WebsiteLogin = std::function<void(std::function<void(const QUrl&)> handler,
                                            std::function<void(const VRLError&)> failureHandler)>;

    explicit VRLAppDelegate(VRLUserNotifications& notifications);
    VRLAppDelegate();
    ~VRLAppDelegate() override;

    // The spine that sets up and logs out; set once, right after both exist. Unless a sign-in or
    // a website login was installed, the agent's own serve: its authorizer signs in (password
    // grant) and its API client asks for the signed-in website link.
    void setAgent(VRLAgent* agent);
    void setWebsiteLogin(WebsiteLogin websiteLogin) { m_websiteLogin = std::move(websiteLogin); }
    // Signing in from the login window (see VRLLoginWindow::SignIn); installed by whoever owns
    // the authorizer, before or after the window exists.
    void setSignIn(VRLLoginWindow::SignIn signIn);
    // Replaces quitting the application (tests).
    void setQuitAction(std::function<void()> quit) { m_quit = std::move(quit); }
    // How long a bubble shows and fades (tests shorten it).
    void setBubbleTiming(double displaySeconds, double fadeSeconds);

    // VRLAgentUI
    void activateStatusMenu() override;
    void deactivateStatusMenu() override;
    void openLoginWindow() override;
    void logoutDidFinish() override;
    void addRecentURL(const QUrl& url) override;
    void offerUpdate(const QString& version, const QUrl& downloadPage) override;

    // VRLStatusDisplay
    void setStatusImage(int statusKey) override;
    void showBubbleMessage(const QString& message) override;
    void showDesktopNotification(const QString& message, const QUrl& url) override;

    // The status menu, built on first call and kept for the life of the process.
    QMenu* mainMenu();
    QMenu* recentDocsMenu() const { return m_recentDocsMenu; }
    QAction* recentDocsMenuItem() const { return m_recentDocsMenuItem; }
    // Present exactly while the status menu is shown.
    QSystemTrayIcon* statusItem() const { return m_statusItem.get(); }
    bool isShowingStatusMenu() const;
    VRLNotificationBubble* bubble() const { return m_bubble; }
    int statusImageKey() const { return m_statusImageKey; }
    // How many log-outs have finished (the spine ends them after the database is emptied).
    int finishedLogouts() const { return m_finishedLogouts; }
    // The windows, created on first use and kept for the life of the process.
    VRLPreferencesWindow* preferencesWindow();
    VRLLoginWindow* loginWindow();

    // Menu actions.
    void openObservedFolder();
    void visitWebsite();
    void openPreferences();
    void quitApp();
    void clearRecentDocs();
    void reloadRecentDocs(const QList<QUrl>& urls);
    void openRecentDoc(QAction* item);

    // The spine's operations, for the windows.
    void setupAgent();
    void logout();

private:
    void buildMainMenu();

    VRLUserNotifications& m_notifications;
    VRLAgent* m_agent = nullptr;
    WebsiteLogin m_websiteLogin;
    std::function<void()> m_quit;
    VRLRecentDocuments m_recentDocuments;

    std::unique_ptr<QMenu> m_mainMenu;
    QMenu* m_recentDocsMenu = nullptr; // owned by m_mainMenu
    QAction* m_recentDocsMenuItem = nullptr;
    std::unique_ptr<QSystemTrayIcon> m_statusItem;
    int m_statusImageKey = 0;
    bool m_reportedNoTray = false;
    int m_finishedLogouts = 0;

    std::unique_ptr<VRLPreferencesWindow> m_preferencesWindow;
    std::unique_ptr<VRLLoginWindow> m_loginWindow;
    VRLLoginWindow::SignIn m_signIn;

    QPointer<VRLNotificationBubble> m_bubble;
    double m_bubbleDisplaySeconds = 4.0;
    double m_bubbleFadeSeconds = 0.5;
};
