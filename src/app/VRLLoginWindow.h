// VRLLoginWindow.h
//
// The login window: signs a user in with e-mail address and password, decides what to do with an
// already existing observed folder (merge, or move it away as a backup), offers the start-up
// options, then starts the agent and applies the chosen integrations. Three views in one window:
// 1 credentials, 2 options, 3 existing folder. Closing it before finishing quits the app.
// Thread: main thread; the sign-in reports back on the main thread.
#pragma once

#include "platform/VRLError.h"

#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class VRLAppDelegate;

class VRLLoginWindow : public QWidget {
    Q_OBJECT
public:
    // The seam through which signing in plugs in (the authorizer's password grant). It must ask
    // the service for an access token for `email` and `password`, store the token through the
    // settings store (setAccessTokenString), and then call exactly one of the two handlers on the
    // main thread: `handler` with a text that names the token in the log (never the secret
    // itself), or `failureHandler` with the error (wrong credentials, no network...). The window
    // itself stores the e-mail address and the password once the token has arrived.
    using SignIn = std::function<void(const QString& email, const QString& password,
                                      std::function<void(const QString& tokenDescription)> handler,
                                      std::function<void(const VRLError& error)> failureHandler)>;

    explicit VRLLoginWindow(VRLAppDelegate& delegate, QWidget* parent = nullptr);

    // Without it every sign-in fails with a logged "not available" error and the usual alert.
    void setSignIn(SignIn signIn) { m_signIn = std::move(signIn); }

    int activeView() const { return m_activeView; }
    void setActiveView(int view);
    // Busy state: the four credential controls follow `enabled`; the indicator runs while disabled.
    void setControlsEnabled(bool enabled);

    // Actions of the controls.
    void login();
    void openRegistrationPage();
    void goBackToLoginCredentials();
    void mergeExisting();
    void backupExisting();
    void startUsing();

    // The controls, for tests and screenshots.
    QLineEdit* usernameField() const { return m_usernameField; }
    QLineEdit* passwordField() const { return m_passwordField; }
    QPushButton* loginButton() const { return m_loginButton; }
    QPushButton* registerButton() const { return m_registerButton; }
    QProgressBar* progressIndicator() const { return m_progressIndicator; }
    QCheckBox* optionStartAtLogin() const { return m_optionStartAtLogin; }
    QCheckBox* optionAddToFinderSidebar() const { return m_optionAddToFinderSidebar; }
    QCheckBox* optionAddShortcutToDesktop() const { return m_optionAddShortcutToDesktop; }
    QWidget* view(int number) const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildCredentialsView();
    QWidget* buildExistingFolderView();
    QWidget* buildOptionsView();
    void controlTextDidChange();
    void didGetAccessToken(const QString& email, const QString& password, const QString& tokenDescription);
    void failedGettingAccessToken(const VRLError& error);
    void setObservedFolder();
    void chooseBackupFolder();
    bool backupExistingFolderToFolder(const QUrl& destination);
    void closeAndSetupAgent();
    void showAlert(const QString& message, const QString& informative);

    VRLAppDelegate& m_delegate;
    SignIn m_signIn;
    int m_activeView = 0;
    unsigned m_signInGeneration = 0; // a closed window ignores answers to earlier sign-ins

    QStackedWidget* m_views = nullptr;
    QWidget* m_loginCredentialsView = nullptr;
    QWidget* m_loginOptionsView = nullptr;
    QWidget* m_loginExistingFolderView = nullptr;
    QLineEdit* m_usernameField = nullptr;
    QLineEdit* m_passwordField = nullptr;
    QPushButton* m_loginButton = nullptr;
    QPushButton* m_registerButton = nullptr;
    QProgressBar* m_progressIndicator = nullptr;
    QCheckBox* m_optionStartAtLogin = nullptr;
    QCheckBox* m_optionAddToFinderSidebar = nullptr;
    QCheckBox* m_optionAddShortcutToDesktop = nullptr;
};
