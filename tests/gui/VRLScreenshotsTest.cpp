// Pictures of every window of the tray app, for people to check by eye: the tray menu (with
// recent files), the three login views, both preference panes, a bubble and the status images.
// With VOREL_SCREENSHOT_DIR set the PNGs are written there (run under Xvfb for the real style:
// QT_QPA_PLATFORM=xcb xvfb-run test_gui_screenshots); without it each picture is only checked
// for being drawn at all.
#include "VRLAppDelegate.h"
#include "VRLGuiTestSupport.h"
#include "VRLLoginWindow.h"
#include "VRLNotificationBubble.h"
#include "VRLPreferencesWindow.h"
#include "VRLStatusImages.h"
#include "notifications/VRLUserNotifications.h"
#include "settings/VRLSettingsFactory.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTest>

namespace {

// Saves `image` when asked to; checks that more than one colour was drawn.
void keep(const QImage& image, const char* name) {
    // Samples every third pixel across and down and stops at the first that differs from the
    // top-left one, so a one-colour picture fails as blank; a PNG named after the picture is saved
    // only when the folder variable is set.
    ASSERT_FALSE(image.isNull()) << name;
    const QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 3)
        for (int x = 0; x < image.width() && !varied; x += 3)
            varied = image.pixel(x, y) != first;
    EXPECT_TRUE(varied) << name << " is blank";
    const QString folder = qEnvironmentVariable("VOREL_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        EXPECT_TRUE(image.save(folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png")))
            << name;
    }
}

// The widget is painted offset by the margin on a canvas filled with the background, so parts it
// leaves unpainted show that colour; a 200×80 widget with a 24 margin gives a 248×128 picture.
QImage onBackground(QWidget* widget, const QColor& background, int margin) {
    QImage image(widget->size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32);
    image.fill(background);
    QPainter painter(&image);
    widget->render(&painter, QPoint(margin, margin));
    return image;
}

} // namespace

// Email and space figures give the menu something to show: the quota 5368709120 is 5 × 1024³ bytes
// and the use is about a quarter of it.
TEST(VRLScreenshots, EveryWindowOfTheApp) {
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setUserEmail("ann@vorel.test");
    settings.setSpaceQuota(5368709120LL);
    settings.setSpaceUsed(1288490188LL);
    VRLUserNotifications notifications{{}, [] { return 1; }};
    VRLAppDelegate delegate(notifications);
    // A quit action that does nothing, so hiding windows cannot end the run.
    delegate.setQuitAction([] {});

    const QString folder = QDir::homePath() + QStringLiteral("/Vorel.localized");
    QDir().mkpath(folder);
    // Empty files are created and added as recent URLs so the recent-files submenu has entries.
    for (const char* name : {"Budget 2026.xlsx", "Holiday.jpg", "notes.txt"}) {
        QFile file(folder + QLatin1Char('/') + QLatin1String(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        delegate.addRecentURL(QUrl::fromLocalFile(file.fileName()));
    }
    QMenu* menu = delegate.mainMenu();
    menu->popup(QPoint(20, 20));
    // Lets the menu lay itself out and appear before it is grabbed.
    vrlRunMainLoopFor(0.1);
    keep(menu->grab().toImage(), "tray-menu");
    // Opened beside the main menu, 20 px further down.
    delegate.recentDocsMenu()->popup(QPoint(20 + menu->width(), 40));
    vrlRunMainLoopFor(0.1);
    keep(delegate.recentDocsMenu()->grab().toImage(), "tray-menu-recent-files");
    delegate.recentDocsMenu()->hide();
    menu->hide();

    VRLLoginWindow* login = delegate.loginWindow();
    login->show();
    QTest::keyClicks(login->usernameField(), "ann@vorel.test");
    QTest::keyClicks(login->passwordField(), "secret");
    keep(login->grab().toImage(), "login-1-credentials");
    for (int view : {2, 3}) {
        login->setActiveView(view);
        vrlRunMainLoopFor(0.35); // the fade
        keep(login->grab().toImage(), view == 2 ? "login-2-options" : "login-3-existing-folder");
    }
    login->hide();

    VRLPreferencesWindow* preferences = delegate.preferencesWindow();
    preferences->prepareForShowing();
    preferences->show();
    vrlRunMainLoopFor(0.05);
    keep(preferences->grab().toImage(), "preferences-general");
    preferences->changePanes(1);
    vrlRunMainLoopFor(0.05);
    keep(preferences->grab().toImage(), "preferences-advanced");
    preferences->hide();

    VRLNotificationBubble bubble;
    bubble.setMessage("Holiday.jpg was modified in your folder");
    keep(onBackground(&bubble, QColor(0x4A, 0x6A, 0x8C), 24), "bubble");

    // Eleven images (four states, seven updating frames) in 52 px columns give a 580×112 sheet:
    // the top 56 px band is dark and holds the 22 and 16 px renderings side by side, the light
    // band below holds the 44 px one.
    QStringList names{"statusIdle", "statusError", "statusPaused", "statusOffline"};
    for (int frame = 1; frame <= 7; ++frame)
        names << QStringLiteral("statusUpdating%1").arg(frame);
    QImage sheet(names.size() * 52 + 8, 2 * 52 + 8, QImage::Format_ARGB32);
    sheet.fill(QColor(0xEE, 0xEE, 0xEE));
    QPainter painter(&sheet);
    painter.fillRect(0, 0, sheet.width(), 56, QColor(0x2B, 0x2B, 0x2B));
    for (int i = 0; i < names.size(); ++i) {
        painter.drawImage(8 + i * 52, 8, VRLStatusImages::render(names[i], 22));
        painter.drawImage(8 + i * 52 + 24, 8, VRLStatusImages::render(names[i], 16));
        painter.drawImage(4 + i * 52, 60, VRLStatusImages::render(names[i], 44));
    }
    painter.end();
    keep(sheet, "status-images");
}
