// The login window driven through its controls, with a sign-in twin in place of the authorizer:
// the login button's state, failures, the existing-folder choice and its backup, going back,
// finishing with the options, and closing.
#include "VRLLoginWindow.h"
#include "VRLAppDelegate.h"
#include "VRLGuiTestSupport.h"
#include "agent/VRLAgent.h"
#include "notifications/VRLUserNotifications.h"
#include "settings/VRLSettingsFactory.h"
#include "settings/VRLSystemIntegration.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>

namespace {

// The folder these tests create, fill and remove, under the private HOME the test main sets up;
// after a successful sign-in the window stores this path as the observed URL.
QString observedPath() {
    return QDir::homePath() + QStringLiteral("/Vorel.localized");
}

// Missing parent folders are created first, so a file deep inside observedPath() can be written in
// one call; a failing ASSERT_TRUE here returns only from this helper and does not end the calling
// test.
void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// One login window per test, already open when the constructor returns, with settings and folder
// reset so that no earlier test decides which view follows sign-in.
struct Login {
    // The members are built in declaration order (notifications, delegate, agent), so the delegate
    // gets a constructed notifications object and the agent a constructed delegate.
    Login() : delegate(notifications), agent(delegate) {
        delegate.setAgent(&agent);
        // The quit action only counts, so a test can tell whether the app would have ended without
        // ending the test executable.
        delegate.setQuitAction([this] { ++quits; });
        QDir(observedPath()).removeRecursively();
        auto& settings = VRLSettingsFactory::sharedInstance();
        settings.setUserEmail(QString());
        settings.setObservedURL(QUrl());
        // The twin answers when the test says so, as the authorizer would after a request.
        delegate.setSignIn([this](const QString& email, const QString& password, auto handler, auto failure) {
            requests << email + ":" + password;
            succeed = [handler] {
                // A token string is put in the settings before the handler runs, so
                // CancelledBackupAndGoingBack can see that going back leaves it in place.
                VRLSettingsFactory::sharedInstance().setAccessTokenString("token line");
                handler("token for test");
            };
            fail = [failure] { failure(VRLError("VRLAuthorizerErrorDomain", 1, "invalid_grant")); };
        });
        window = delegate.loginWindow();
        delegate.openLoginWindow();
    }
    // The count is read before logging out so the wait ends on this log-out's own finish, not on
    // one counted earlier by the same delegate.
    ~Login() {
        // Log-out ends once the database is emptied; the agent must outlive that.
        const int before = delegate.finishedLogouts();
        agent.logout();
        EXPECT_TRUE(vrlRunMainLoopUntil([&] { return delegate.finishedLogouts() > before; }));
        delegate.loginWindow()->hide();
    }

    // Types both fields and clicks, then needs the twin to have been asked (succeed set) before
    // answering with success; a failing ASSERT_TRUE returns from signIn only.
    void signIn() {
        QTest::keyClicks(window->usernameField(), "user@example.com");
        QTest::keyClicks(window->passwordField(), "secret");
        QTest::mouseClick(window->loginButton(), Qt::LeftButton);
        ASSERT_TRUE(succeed);
        succeed();
    }

    // Declared first because the delegate's constructor takes it.
    VRLUserNotifications notifications{{}, [] { return 0; }};
    VRLAppDelegate delegate;
    VRLAgent agent;
    VRLLoginWindow* window = nullptr;
    int quits = 0;
    QStringList requests;
    std::function<void()> succeed;
    std::function<void()> fail;
};

} // namespace

// View 1 is the credentials view; the button needs both fields non-empty, so one password
// character enables it and deleting that character disables it again.
TEST(VRLLoginWindow, LoginButtonNeedsBothFields) {
    Login l;
    EXPECT_EQ(l.window->activeView(), 1);
    EXPECT_FALSE(l.window->loginButton()->isEnabled());
    QTest::keyClicks(l.window->usernameField(), "user@example.com");
    EXPECT_FALSE(l.window->loginButton()->isEnabled());
    QTest::keyClicks(l.window->passwordField(), "p");
    EXPECT_TRUE(l.window->loginButton()->isEnabled());
    QTest::keyClick(l.window->passwordField(), Qt::Key_Backspace);
    EXPECT_FALSE(l.window->loginButton()->isEnabled());
}

// While the twin holds the request, all four controls stay disabled and the progress indicator
// shows; the failure answer brings the alert, re-enables the controls and stores no email.
TEST(VRLLoginWindow, FailedLoginAlertsAndReenablesTheControls) {
    Login l;
    QTest::keyClicks(l.window->usernameField(), "user@example.com");
    QTest::keyClicks(l.window->passwordField(), "wrong");
    QTest::mouseClick(l.window->loginButton(), Qt::LeftButton);
    EXPECT_EQ(l.requests, QStringList{"user@example.com:wrong"});
    for (QWidget* control :
         std::initializer_list<QWidget*>{l.window->loginButton(), l.window->usernameField(),
                                         l.window->passwordField(), l.window->registerButton()})
        EXPECT_FALSE(control->isEnabled());
    EXPECT_TRUE(l.window->progressIndicator()->isVisible());

    // Installed after the click but before fail(), because the alert comes only from the failure
    // answer.
    AlertAnswerer ok(QMessageBox::Ok);
    l.fail();
    EXPECT_EQ(ok.texts, QStringList{"Could not login"});
    EXPECT_EQ(ok.informative, QStringList{"Please try again."});
    EXPECT_TRUE(l.window->loginButton()->isEnabled());
    EXPECT_TRUE(l.window->passwordField()->isEnabled());
    EXPECT_FALSE(l.window->progressIndicator()->isVisible());
    EXPECT_EQ(l.window->activeView(), 1);
    EXPECT_TRUE(VRLSettingsFactory::sharedInstance().userEmail().isNull()) << "nothing stored";
}

// Only visible entries make an existing folder: none, empty or hidden-only leads to view 2
// (options) and a visible file or folder leads to view 3 (existing folder); each case builds a
// fresh Login, whose constructor removes the folder again.
TEST(VRLLoginWindow, ExistingFolderDecidesTheNextView) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        int view;
    };
    const Case cases[] = {
        {"no folder", [] {}, 2},
        {"empty folder", [] { QDir().mkpath(observedPath()); }, 2},
        {"only hidden files", [] { writeFile(observedPath() + "/.hidden"); }, 2},
        {"a visible file", [] { writeFile(observedPath() + "/notes.txt"); }, 3},
        {"a visible folder", [] { QDir().mkpath(observedPath() + "/Photos"); }, 3},
    };
    for (const Case& c : cases) {
        Login l;
        // Prepared before signing in, because the view is chosen when the success answer arrives.
        c.prepare();
        l.signIn();
        EXPECT_EQ(l.window->activeView(), c.view) << c.name;
        EXPECT_EQ(VRLSettingsFactory::sharedInstance().userEmail(), "user@example.com") << c.name;
        EXPECT_EQ(VRLSettingsFactory::sharedInstance().observedURL(), QUrl::fromLocalFile(observedPath()))
            << c.name;
        EXPECT_TRUE(l.window->passwordField()->text().isEmpty()) << c.name;
    }
}

// The first chosen folder already holds Vorel.localized, so it is refused with an alert and the
// chooser opens again; the second is taken, the folder moves into it, and the observed URL still
// names the original path.
TEST(VRLLoginWindow, BackupRefusesAnExistingTargetThenMovesTheFolder) {
    Login l;
    writeFile(observedPath() + "/notes.txt");
    l.signIn();
    ASSERT_EQ(l.window->activeView(), 3);

    const QString taken = QDir::homePath() + "/taken";
    QDir().mkpath(taken + "/Vorel.localized");
    const QString free = QDir::homePath() + "/backups";
    // Emptied so that the move target holds nothing, even when the test runs again in the same
    // HOME.
    QDir(free).removeRecursively();
    QDir().mkpath(free);
    QStringList chooserMessages;
    QStringList answers{taken, free};
    // Hands out the answers in order and an empty string once they run out.
    VRLModalHooks::setFolderAnswer([&](const QString& message) {
        chooserMessages << message;
        return answers.isEmpty() ? QString() : answers.takeFirst();
    });
    AlertAnswerer ok(QMessageBox::Ok);
    l.window->backupExisting();
    // Cleared at once, since the hook captures locals of this test.
    VRLModalHooks::setFolderAnswer({});

    EXPECT_EQ(chooserMessages.size(), 2) << "the chooser opens again after the alert";
    EXPECT_EQ(ok.texts, QStringList{"A folder named 'Vorel' already exists under the chosen folder"});
    EXPECT_EQ(ok.informative, QStringList{"Please choose a different location."});
    EXPECT_TRUE(QFile::exists(free + "/Vorel.localized/notes.txt"));
    EXPECT_FALSE(QFileInfo::exists(observedPath()));
    EXPECT_EQ(VRLSettingsFactory::sharedInstance().observedURL(), QUrl::fromLocalFile(observedPath()));
    EXPECT_EQ(l.window->activeView(), 2);
}

// An empty chooser answer leaves view 3 and the folder untouched; going back clears email,
// observed URL and credentials but not the stored token.
TEST(VRLLoginWindow, CancelledBackupAndGoingBack) {
    Login l;
    writeFile(observedPath() + "/notes.txt");
    l.signIn();
    VRLModalHooks::setFolderAnswer([](const QString&) { return QString(); });
    l.window->backupExisting();
    VRLModalHooks::setFolderAnswer({});
    EXPECT_EQ(l.window->activeView(), 3);
    EXPECT_TRUE(QFile::exists(observedPath() + "/notes.txt"));

    auto& settings = VRLSettingsFactory::sharedInstance();
    l.window->goBackToLoginCredentials();
    EXPECT_EQ(l.window->activeView(), 1);
    EXPECT_TRUE(settings.userEmail().isNull());
    EXPECT_TRUE(settings.observedURL().isEmpty());
    EXPECT_FALSE(settings.hasUserCredentials());
    EXPECT_FALSE(settings.accessTokenString().isNull()) << "the token stays in the keychain";
}

// The quit action runs through the event loop, hence the waits; closing ends the app both before
// and after sign-in as long as the agent was not started.
TEST(VRLLoginWindow, ClosingBeforeFinishingQuits) {
    Login l;
    l.window->close();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return l.quits == 1; }));

    Login signedIn; // signed in, but the agent was never started: still quits
    signedIn.signIn();
    signedIn.window->close();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return signedIn.quits == 1; }));
    EXPECT_EQ(signedIn.window->activeView(), 1) << "opens on the credentials next time";
}

// startUsing applies the three options: a desktop symlink, a bookmark holding the observed URL,
// and start-at-login, where the partial state counts as off.
TEST(VRLLoginWindow, StartUsingStartsTheAgentAppliesTheOptionsAndStays) {
    Login l;
    l.signIn();
    ASSERT_EQ(l.window->activeView(), 2);
    l.window->optionAddShortcutToDesktop()->setChecked(true);
    l.window->optionAddToFinderSidebar()->setChecked(true);
    l.window->optionStartAtLogin()->setCheckState(Qt::PartiallyChecked); // mixed counts as off
    // Turned on beforehand so the check shows the option switching it off, setting and autostart
    // entry both, rather than merely leaving it off.
    VRLSystemIntegration::setStartAtLogin(true);

    l.window->startUsing();
    EXPECT_TRUE(l.delegate.isShowingStatusMenu());
    EXPECT_TRUE(vrlRunMainLoopUntil([&] { return l.agent.hasUpdateTimer(); })) << "the agent was set up";
    EXPECT_FALSE(l.window->isVisible());
    EXPECT_TRUE(
        QFileInfo(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + "/Vorel").isSymLink());
    QFile bookmarks(VRLSystemIntegration::bookmarksPath());
    ASSERT_TRUE(bookmarks.open(QIODevice::ReadOnly));
    EXPECT_TRUE(bookmarks.readAll().contains(QUrl::fromLocalFile(observedPath()).toEncoded()));
    EXPECT_FALSE(VRLSettingsFactory::sharedInstance().startAtLogin());
    EXPECT_FALSE(QFile::exists(VRLSystemIntegration::autostartEntryPath()));
    // Gives a queued quit time to run before the count is checked.
    vrlRunMainLoopFor(0.1);
    EXPECT_EQ(l.quits, 0) << "signed in with the status menu up: closing does not quit";
}
