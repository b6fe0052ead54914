// Signing in from the login window with the agent's own authorizer against the reference
// service: the default sign-in the tray app installs, wrong and right passwords, and the start
// of the agent that follows.
#include "VRLAppDelegate.h"
#include "VRLGuiTestSupport.h"
#include "VRLLoginWindow.h"
#include "VRLServiceFixture.h"
#include "agent/VRLAgent.h"
#include "notifications/VRLUserNotifications.h"
#include "settings/VRLSettingsFactory.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// Drives the login window against the running reference service: a wrong password first, then the
// right one, then starting the agent and logging out.
TEST(VRLSignIn, LoginWindowSignsInWithTheAgentsAuthorizer) {
    VRLServiceFixture service;
    ASSERT_TRUE(service.start());
    VRLUserNotifications notifications{{}, [] { return 0; }};
    VRLAppDelegate delegate(notifications);
    VRLAgent agent(delegate);
    delegate.setAgent(&agent);
    int quits = 0;
    delegate.setQuitAction([&] { ++quits; });

    agent.applicationDidFinishLaunching(false); // nobody signed in: the login window
    VRLLoginWindow* window = delegate.loginWindow();
    ASSERT_TRUE(window->isVisible());

    // Both fields are cleared first, since the second attempt types into the fields left from the
    // first.
    auto signInWith = [&](const char* password) {
        window->usernameField()->clear();
        window->passwordField()->clear();
        QTest::keyClicks(window->usernameField(), VRLServiceFixture::kEmail);
        QTest::keyClicks(window->passwordField(), password);
        QTest::mouseClick(window->loginButton(), Qt::LeftButton);
    };

    {
        AlertAnswerer ok(QMessageBox::Ok);
        signInWith("wrong password");
        // The answer comes from the service through the event loop, so the test waits until an
        // alert has been recorded.
        ASSERT_TRUE(vrlRunMainLoopUntil([&] { return !ok.texts.isEmpty(); }, 20));
        EXPECT_EQ(ok.texts, QStringList{"Could not login"});
        EXPECT_TRUE(window->loginButton()->isEnabled());
        EXPECT_EQ(window->activeView(), 1);
    }

    auto& settings = VRLSettingsFactory::sharedInstance();
    signInWith(VRLServiceFixture::kPassword);
    // Success moves to view 2 and stores email, password and token in the settings.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return window->activeView() == 2; }, 20));
    EXPECT_EQ(settings.userEmail(), VRLServiceFixture::kEmail);
    EXPECT_EQ(settings.userPassword(), VRLServiceFixture::kPassword);
    EXPECT_FALSE(settings.accessTokenString().isNull());
    EXPECT_TRUE(settings.hasUserCredentials());

    // Two options are turned off before starting, so neither start-at-login nor the bookmarks are
    // changed by this test.
    window->optionStartAtLogin()->setChecked(false);
    window->optionAddToFinderSidebar()->setChecked(false);
    window->startUsing();
    EXPECT_TRUE(delegate.isShowingStatusMenu());
    EXPECT_TRUE(vrlRunMainLoopUntil([&] { return agent.hasUpdateTimer(); }, 20));
    EXPECT_NE(agent.apiClient(), nullptr);
    vrlRunMainLoopFor(0.2);
    EXPECT_EQ(quits, 0);
    // Logs out and waits for the first finished log-out, after which the status menu is gone.
    agent.logout();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return delegate.finishedLogouts() == 1; }, 20));
    EXPECT_FALSE(delegate.isShowingStatusMenu());
    delegate.loginWindow()->hide();
}
