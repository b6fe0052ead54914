// The preferences window driven through its controls: what it shows, what it writes to the
// settings store and the request engine, and its log-out question.
#include "VRLPreferencesWindow.h"
#include "VRLGuiTestSupport.h"
#include "settings/VRLSettingsFactory.h"
#include "settings/VRLSystemIntegration.h"
#include "transport/VRLHTTPRequest.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>

#include <thread>

namespace {

// Clicks a check box or radio button on its indicator (a stretched button's centre may be past its text).
void clickIndicator(QWidget* button) {
    // x = 8 lands near the indicator at the left edge; y is half the button's height.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
}

// The window starts from the store's defaults (bandwidth limit 40, no limiting) with no account or
// space figures; it lives in a unique_ptr, so it is destroyed at the end of each test, and its
// log-out callback only counts.
struct Preferences {
    Preferences() {
        auto& settings = VRLSettingsFactory::sharedInstance();
        settings.setUserEmail(QString());
        settings.setSpaceUsed({});
        settings.setSpaceQuota({});
        // Removing these values, rather than setting them, makes the window fall back to the
        // store's defaults.
        settings.defaults().removeValue("bandwidthLimit");
        settings.defaults().removeValue("isLimitingBandwidth");
        window = std::make_unique<VRLPreferencesWindow>([this] { ++logouts; });
        window->show();
    }
    std::unique_ptr<VRLPreferencesWindow> window;
    int logouts = 0;
};

} // namespace

// With no account, both account buttons are disabled and the used-space label is empty;
// notification type 1 and bandwidth radio 1 (no limit) are chosen, and the field is disabled but
// shows the default 40.
TEST(VRLPreferencesWindow, WithoutAnAccount) {
    Preferences p;
    EXPECT_EQ(p.window->windowTitle(), "General");
    EXPECT_EQ(p.window->loggedInEmailLabel()->text(), "(Not logged in)");
    EXPECT_FALSE(p.window->logoutButton()->isEnabled());
    EXPECT_FALSE(p.window->getMoreSpaceButton()->isEnabled());
    EXPECT_EQ(p.window->usedSpaceLabel()->text(), "");
    EXPECT_EQ(p.window->notificationPopUpButton()->currentData().toInt(), 1);
    EXPECT_TRUE(p.window->bandwidthRadio(1)->isChecked());
    EXPECT_FALSE(p.window->bandwidthLimitValueField()->isEnabled());
    EXPECT_EQ(p.window->bandwidthLimitValueField()->text(), "40");
}

// Figures written on another thread reach the label only through the main loop, hence the wait;
// email and start-at-login are checked right after their setters without running the loop, so
// those updates must arrive at once on the main thread.
TEST(VRLPreferencesWindow, LabelsFollowTheSettingsWhileOpenFromAnyThread) {
    Preferences p;
    auto& settings = VRLSettingsFactory::sharedInstance();
    std::thread apiQueue([&] { // the API client writes the figures from its own queue
        settings.setSpaceQuota(5000000000LL);
        settings.setSpaceUsed(1000000000LL);
    });
    apiQueue.join();
    // Taken from the settings so the check does not depend on how sizes are formatted.
    const QString expected = settings.usedDiskSpaceDisplayString();
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return p.window->usedSpaceLabel()->text() == expected; }));

    settings.setUserEmail("someone@example.com");
    EXPECT_EQ(p.window->loggedInEmailLabel()->text(), "someone@example.com");
    settings.setStartAtLogin(true);
    EXPECT_TRUE(p.window->startAtLoginCheckbox()->isChecked());
    settings.setStartAtLogin(false);
    EXPECT_FALSE(p.window->startAtLoginCheckbox()->isChecked());
}

// The window keeps its top edge and takes the height each pane needs, and coming back restores the
// exact first geometry.
TEST(VRLPreferencesWindow, SwitchingPanesKeepsTheTopEdgeAndFitsThePane) {
    Preferences p;
    p.window->move(100, 120);
    const QRect general = p.window->geometry();
    p.window->toolbarItem(1)->trigger();
    EXPECT_EQ(p.window->windowTitle(), "Advanced");
    EXPECT_EQ(p.window->currentPane(), 1);
    const QRect advanced = p.window->geometry();
    EXPECT_EQ(advanced.top(), general.top());
    EXPECT_NE(advanced.height(), general.height());
    EXPECT_TRUE(p.window->bandwidthRadio(1)->isVisible());
    EXPECT_FALSE(p.window->notificationPopUpButton()->isVisible());
    p.window->toolbarItem(0)->trigger();
    EXPECT_EQ(p.window->windowTitle(), "General");
    EXPECT_EQ(p.window->geometry(), general);
    p.window->changePanes(7); // an unknown tag: the first pane, title unchanged
    EXPECT_EQ(p.window->currentPane(), 0);
    EXPECT_EQ(p.window->windowTitle(), "General");
}

// Radio 2 turns limiting on and the engine limit is the stored KiB figure times 1024: 40 gives
// 40960 and 128 gives 131072; the up stepper adds one, and radio 1 sets the engine to 0 and
// disables field and steppers.
TEST(VRLPreferencesWindow, BandwidthControlsSetTheEngineLimit) {
    Preferences p;
    auto& settings = VRLSettingsFactory::sharedInstance();
    p.window->changePanes(1);
    clickIndicator(p.window->bandwidthRadio(2));
    EXPECT_TRUE(settings.isLimitingBandwidth());
    EXPECT_TRUE(p.window->bandwidthLimitValueField()->isEnabled());
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 40960);

    QLineEdit* field = p.window->bandwidthLimitValueField();
    field->selectAll();
    QTest::keyClicks(field, "128");
    // Return commits the typed text.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(settings.bandwidthLimit(), 128);
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 128 * 1024);
    QTest::mouseClick(p.window->bandwidthStepper(true), Qt::LeftButton);
    EXPECT_EQ(settings.bandwidthLimit(), 129);
    EXPECT_EQ(field->text(), "129");

    clickIndicator(p.window->bandwidthRadio(1));
    EXPECT_FALSE(settings.isLimitingBandwidth());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(p.window->bandwidthStepper(false)->isEnabled());
    EXPECT_EQ(VRLHTTPRequest::maxBandwidthPerSecond(), 0);
}

// Words, zero, negatives and fractions are each refused with an "Error" alert, the stored 40 kept
// and the field reset to it.
TEST(VRLPreferencesWindow, RejectedLimitShowsErrorAndKeepsTheStoredLimit) {
    Preferences p;
    auto& settings = VRLSettingsFactory::sharedInstance();
    p.window->changePanes(1);
    clickIndicator(p.window->bandwidthRadio(2));
    QLineEdit* field = p.window->bandwidthLimitValueField();
    for (const char* input : {"fast", "0", "-5", "12.5"}) {
        // A new answerer per input, so texts holds only this input's alert; the previous one's
        // destructor cleared the hook before this one sets it.
        AlertAnswerer ok(QMessageBox::Ok);
        field->selectAll();
        QTest::keyClicks(field, input);
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(ok.texts, QStringList{"Error"}) << input;
        EXPECT_EQ(settings.bandwidthLimit(), 40) << input;
        EXPECT_EQ(field->text(), "40") << input;
    }
}

// Cancel, the default button, leaves the account alone and shows no progress; Ok calls the log-out
// callback once and shows progress until setControlsEnabled(true) hides it.
TEST(VRLPreferencesWindow, LogOutAsksFirstWithCancelAsTheDefault) {
    Preferences p;
    {
        // The inner scope removes the Cancel answerer before the Ok answerer sets the same hook.
        AlertAnswerer cancel(QMessageBox::Cancel);
        // Enabled by hand, since without an account the window disables it.
        p.window->logoutButton()->setEnabled(true);
        QTest::mouseClick(p.window->logoutButton(), Qt::LeftButton);
        ASSERT_EQ(cancel.texts, QStringList{"Are you sure you want to log out?"});
        EXPECT_EQ(cancel.informative.first(), "This will erase all of your stored information and cannot be "
                                              "undone.\nYour downloaded files will not be erased");
        EXPECT_EQ(cancel.defaults.first(), "Cancel");
    }
    EXPECT_EQ(p.logouts, 0);
    EXPECT_FALSE(p.window->progressIndicator()->isVisible());

    AlertAnswerer ok(QMessageBox::Ok);
    QTest::mouseClick(p.window->logoutButton(), Qt::LeftButton);
    EXPECT_EQ(p.logouts, 1);
    EXPECT_TRUE(p.window->progressIndicator()->isVisible());
    p.window->setControlsEnabled(true);
    EXPECT_FALSE(p.window->progressIndicator()->isVisible());
}

TEST(VRLPreferencesWindow, NotificationTypeStartAtLoginAndGetMoreSpace) {
    Preferences p;
    auto& settings = VRLSettingsFactory::sharedInstance();
    QComboBox* popup = p.window->notificationPopUpButton();
    for (int tag : {2, 0, 1}) {
        popup->setCurrentIndex(popup->findData(tag));
        // setCurrentIndex does not emit activated, so the signal is sent as a user's choice would
        // send it; the order ends on 1, the default.
        emit popup->activated(popup->currentIndex());
        EXPECT_EQ(settings.userNotificationType(), tag);
    }

    // Each click flips the setting and adds or removes the autostart entry with it.
    clickIndicator(p.window->startAtLoginCheckbox());
    EXPECT_TRUE(settings.startAtLogin());
    EXPECT_TRUE(QFile::exists(VRLSystemIntegration::autostartEntryPath()));
    clickIndicator(p.window->startAtLoginCheckbox());
    EXPECT_FALSE(settings.startAtLogin());
    EXPECT_FALSE(QFile::exists(VRLSystemIntegration::autostartEntryPath()));

    DesktopRecorder desktop;
    // Enabled by hand as there is no account; the recorder must catch exactly one request, to the
    // get-more-space URL.
    p.window->getMoreSpaceButton()->setEnabled(true);
    QTest::mouseClick(p.window->getMoreSpaceButton(), Qt::LeftButton);
    ASSERT_EQ(desktop.requests.size(), 1);
    EXPECT_EQ(desktop.requests[0].url, VRLSettingsFactory::getMoreSpaceURL());
}
