// The status menu, its recent files and the bubbles, driven through the tray app's delegate.
#include "VRLAppDelegate.h"
#include "VRLGuiTestSupport.h"
#include "VRLNotificationBubble.h"
#include "VRLStatusImages.h"
#include "agent/VRLAgent.h"
#include "notifications/VRLUserNotifications.h"
#include "settings/VRLSettingsFactory.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// Flattens a menu into the texts of its actions, writing "---" for each separator, so that a whole
// layout can be compared in one expectation.
QStringList titles(QMenu* menu) {
    QStringList list;
    for (QAction* action : menu->actions())
        list << (action->isSeparator() ? QStringLiteral("---") : action->text());
    return list;
}

// Makes the folder under the test home, creates an empty file in it and returns that file as a
// file URL; the QFile closes when it leaves scope. The recent-file tests need real files because
// the menu drops entries whose file is gone.
QUrl makeFile(const QString& name) {
    const QString folder = vrlTestHome() + QStringLiteral("/Vorel.localized");
    QDir().mkpath(folder);
    QFile file(folder + QLatin1Char('/') + name);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    return QUrl::fromLocalFile(file.fileName());
}

// Members are constructed in declaration order, so notifications exists before the delegate's
// initializer uses it. Quits are counted instead of ending the process, and the recent list is
// cleared because it persists from one test to the next.
struct Delegate {
    Delegate() : delegate(notifications) {
        delegate.setQuitAction([this] { ++quits; });
        delegate.clearRecentDocs();
    }
    VRLUserNotifications notifications{{}, [] { return 1; }};
    VRLAppDelegate delegate;
    int quits = 0;
};

} // namespace

// The menu's title and its entries are checked as one list, in which "---" marks a separator; the
// last check asks for the same pointer on a second call, so a rebuilt menu with identical items
// would fail it.
TEST(VRLStatusMenu, ItemsInTheirOrderWithTheAppTitle) {
    Delegate d;
    QMenu* menu = d.delegate.mainMenu();
    EXPECT_EQ(menu->title(), "Vorel");
    EXPECT_EQ(titles(menu), (QStringList{"Open Vorel Folder", "Recent Files", "---", "Open Website", "---",
                                         "Preferences...", "Quit Vorel"}));
    EXPECT_EQ(d.delegate.mainMenu(), menu) << "built once";
}

// Items are reached by index in the order the first test checks: 0 opens the observed folder, 3
// the website and 6 quits. Reordering the menu would make these triggers hit other actions.
TEST(VRLStatusMenu, ActionsReachTheDesktopAndQuitOnTheNextTurn) {
    Delegate d;
    DesktopRecorder desktop;
    auto& settings = VRLSettingsFactory::sharedInstance();
    // Setting the observed folder first gives item 0 a known URL to compare against the recorded
    // request.
    settings.setObservedURL(QUrl::fromLocalFile(vrlTestHome() + QStringLiteral("/Vorel.localized")));
    const QList<QAction*> items = d.delegate.mainMenu()->actions();
    items[0]->trigger();
    items[3]->trigger();
    ASSERT_EQ(desktop.requests.size(), 2);
    EXPECT_EQ(desktop.requests[0].url, settings.observedURL());
    EXPECT_EQ(desktop.requests[1].url, VRLSettingsFactory::mainWebsiteURL());

    // Signed in, the website opens through the service's login link, else plainly.
    d.delegate.setWebsiteLogin([](auto handler, auto) { handler(QUrl("https://example.test/signed-in")); });
    // A login hook that hands back a URL makes the delegate open that URL, which is request 2,
    // instead of the main website.
    items[3]->trigger();
    // A login hook that calls its failure callback leads to the plain website URL, which is
    // request 3.
    d.delegate.setWebsiteLogin([](auto, auto failure) { failure(VRLError("test", 1, "down")); });
    items[3]->trigger();
    ASSERT_EQ(desktop.requests.size(), 4);
    EXPECT_EQ(desktop.requests[2].url, QUrl("https://example.test/signed-in"));
    EXPECT_EQ(desktop.requests[3].url, VRLSettingsFactory::mainWebsiteURL());

    // Triggering Quit leaves the count at 0 until the main loop turns, so the quit is posted
    // rather than run inside trigger.
    items[6]->trigger();
    EXPECT_EQ(d.quits, 0);
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return d.quits == 1; }));
}

TEST(VRLStatusMenu, RecentFilesFollowTheListAndClearing) {
    Delegate d;
    DesktopRecorder desktop;
    // The main menu is built before the Recent Files item is looked up; the item is the second
    // entry of that menu.
    d.delegate.mainMenu();
    QAction* recent = d.delegate.recentDocsMenuItem();
    // With an empty list the item is disabled, and its submenu has no actions at all.
    EXPECT_FALSE(recent->isEnabled());
    EXPECT_TRUE(d.delegate.recentDocsMenu()->actions().isEmpty()) << "not even Clear Recent";

    const QUrl a = makeFile("a.txt");
    const QUrl b = makeFile("b.txt");
    d.delegate.addRecentURL(a);
    d.delegate.addRecentURL(b);
    // Noting a again moves it to the top with no duplicate, so the order is a then b and not b, a,
    // a.
    d.delegate.addRecentURL(a); // noted again: moves to the top, once
    EXPECT_TRUE(recent->isEnabled());
    EXPECT_EQ(titles(d.delegate.recentDocsMenu()), (QStringList{"a.txt", "b.txt", "---", "Clear Recent"}));
    EXPECT_FALSE(d.delegate.recentDocsMenu()->actions().first()->icon().isNull());

    // A file deleted since is left out of the menu.
    QFile::remove(b.toLocalFile());
    // Noting a once more is what rebuilds the menu after b was deleted, so b is gone and only a
    // remains.
    d.delegate.addRecentURL(a);
    EXPECT_EQ(titles(d.delegate.recentDocsMenu()), (QStringList{"a.txt", "---", "Clear Recent"}));

    // Choosing a file reveals it rather than opening it; with no file manager on the bus (none
    // in tests) its folder is opened instead.
    d.delegate.recentDocsMenu()->actions().first()->trigger();
    // Both requests arrive asynchronously, so the loop waits for two. The reveal comes first and
    // is followed by an open of the file's folder.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return desktop.requests.size() >= 2; }));
    EXPECT_EQ(desktop.requests[0].what, "reveal");
    EXPECT_EQ(desktop.requests[0].url, a);
    EXPECT_EQ(desktop.requests[1].what, "open");
    EXPECT_EQ(desktop.requests[1].url,
              QUrl::fromLocalFile(vrlTestHome() + QStringLiteral("/Vorel.localized")));

    // The list is kept in the defaults store: another delegate (a restart) shows it.
    {
        // A second delegate over the same stored list stands in for a restart; its Recent Files
        // submenu is action 1 of its main menu. The block ends it before the list is cleared.
        VRLUserNotifications otherNotifications;
        VRLAppDelegate restarted(otherNotifications);
        EXPECT_EQ(titles(restarted.mainMenu()->actions()[1]->menu()),
                  (QStringList{"a.txt", "---", "Clear Recent"}));
    }

    // The last action is Clear Recent; the item is disabled only on a later turn of the loop,
    // hence the wait.
    d.delegate.recentDocsMenu()->actions().last()->trigger();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return !recent->isEnabled(); }));
    EXPECT_TRUE(d.delegate.recentDocsMenu()->actions().isEmpty());
}

// Exercises the list alone over an in-memory Storage made of a getter and a setter for `stored`,
// with a bound of 3.
TEST(VRLStatusMenu, RecentListIsBoundedMostRecentFirstAndPersistent) {
    QStringList stored;
    VRLRecentDocuments::Storage storage{[&] { return stored; }, [&](const QStringList& l) { stored = l; }};
    VRLRecentDocuments list(storage, 3);
    // Four files go into a list bounded at 3. The oldest, /f/1, falls out and leaves 4, 3, 2,
    // newest first.
    for (const char* name : {"/f/1", "/f/2", "/f/3", "/f/4"})
        list.noteNewRecentDocumentURL(QUrl::fromLocalFile(name));
    // A URL that is not a local file is ignored, so it neither shows up nor pushes /f/2 out.
    list.noteNewRecentDocumentURL(QUrl("https://not.a/file"));
    EXPECT_EQ(
        list.recentDocumentURLs(),
        (QList<QUrl>{QUrl::fromLocalFile("/f/4"), QUrl::fromLocalFile("/f/3"), QUrl::fromLocalFile("/f/2")}));
    VRLRecentDocuments reopened(storage, 3);
    EXPECT_EQ(reopened.recentDocumentURLs().size(), 3);
    // Clearing through `reopened` also empties what `list` reports, so each object reads the
    // shared storage rather than a copy of its own.
    reopened.clearRecentDocuments();
    EXPECT_TRUE(list.recentDocumentURLs().isEmpty());
}

TEST(VRLStatusMenu, ActivatingTwiceLeavesOneStatusItemShowingIdle) {
    Delegate d;
    // The error image is set before activation, so the idle image seen later can only come from
    // activation itself.
    d.delegate.setStatusImage(VRLAppStatusError);
    d.delegate.activateStatusMenu();
    QSystemTrayIcon* first = d.delegate.statusItem();
    ASSERT_NE(first, nullptr);
    // After a second activation the item must still show the main menu as its context menu.
    d.delegate.activateStatusMenu();
    EXPECT_TRUE(d.delegate.isShowingStatusMenu());
    EXPECT_EQ(d.delegate.statusItem()->contextMenu(), d.delegate.mainMenu());
    // Activation asks the notifications for the idle image, which arrives on the main queue.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return d.delegate.statusImageKey() == VRLAppStatusIdle; }));
    // Comparing cache keys checks that the tray shows the very icon VRLStatusImages hands out.
    EXPECT_EQ(d.delegate.statusItem()->icon().cacheKey(), VRLStatusImages::icon("statusIdle").cacheKey());

    // Deactivating removes the item, and statusItem returns null afterwards.
    d.delegate.deactivateStatusMenu();
    EXPECT_FALSE(d.delegate.isShowingStatusMenu());
    EXPECT_EQ(d.delegate.statusItem(), nullptr);
}

TEST(VRLStatusMenu, NoTrayIsToldOnceInADesktopNotification) {
    // Everything below relies on the offscreen platform having no tray; the assertion stops the
    // test where one exists.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()); // the offscreen platform has none
    Delegate d;
    DesktopRecorder desktop;
    d.delegate.activateStatusMenu();
    d.delegate.activateStatusMenu();
    int notices = 0;
    for (const auto& r : desktop.requests)
        notices += r.what == "notify" ? 1 : 0;
    // Two activations without a tray give exactly one "notify" request, so the notice is not
    // repeated.
    EXPECT_EQ(notices, 1);
}

TEST(VRLStatusImages, EveryImageIsDrawnAtTraySizes) {
    // There are eleven names: four states and the seven updating frames added below.
    QStringList names{"statusIdle", "statusError", "statusPaused", "statusOffline"};
    for (int i = 1; i <= 7; ++i)
        names << QStringLiteral("statusUpdating%1").arg(i);
    QSet<qint64> distinct;
    for (const QString& name : names) {
        for (int size : {16, 22, 44}) {
            // Each image must have exactly the requested size and more than an eighth of its
            // pixels non-transparent; at 16 that means more than 32 of 256 pixels.
            const QImage image = VRLStatusImages::render(name, size);
            ASSERT_EQ(image.size(), QSize(size, size)) << qPrintable(name);
            int drawn = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    drawn += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
            EXPECT_GT(drawn, size * size / 8) << qPrintable(name) << " nearly empty at " << size;
        }
        QImage image = VRLStatusImages::render(name, 44);
        // The bytes of each 44-pixel rendering are hashed. Eleven distinct hashes mean no two
        // images are byte-identical.
        distinct.insert(qHashBits(image.constBits(), image.sizeInBytes()));
    }
    EXPECT_EQ(distinct.size(), names.size()) << "two status images look the same";
    // There is no eighth updating frame, so rendering it gives a null image.
    EXPECT_TRUE(VRLStatusImages::render("statusUpdating8", 16).isNull());
}

TEST(VRLNotificationBubble, ShapeAndPlace) {
    VRLNotificationBubble bubble;
    EXPECT_EQ(bubble.size(), QSize(320, 110));
    EXPECT_TRUE(bubble.windowFlags() & Qt::FramelessWindowHint);
    // The bubble sits 45 pixels in from the right and top edges of the free area: x = 1920 − 320 −
    // 45 = 1555 and y = 0 + 45. A free area starting at (1920, 28) gives (2835, 73).
    EXPECT_EQ(VRLNotificationBubble::positionFor(QRect(0, 0, 1920, 1080)), QPoint(1920 - 320 - 45, 45));
    // A top panel or a second screen moves the free area's origin; the bubble follows it.
    EXPECT_EQ(VRLNotificationBubble::positionFor(QRect(1920, 28, 1280, 1000)),
              QPoint(1920 + 1280 - 365, 28 + 45));
}

TEST(VRLNotificationBubble, ThreeMessagesShowInArrivalOrderOneAtATime) {
    Delegate d;
    // Short timings let all three bubbles come and go well within the wait's default ten seconds.
    d.delegate.setBubbleTiming(0.05, 0.05);
    QStringList shown;
    int overlapping = 0;
    for (const char* name : {"one.txt", "two.txt", "three.txt"}) {
        // Each message is queued and displayed at once, while an earlier bubble may still be up,
        // so a later bubble has to wait rather than replace the one on screen.
        d.notifications.notifyFileModified(QUrl::fromLocalFile(QStringLiteral("/x/") + name));
        d.notifications.displayPendingMessage();
    }
    QPointer<VRLNotificationBubble> last;
    // Each poll records a newly visible bubble once. `last` is a QPointer, so a bubble that has
    // been deleted reads as null instead of dangling. A new bubble that appears while the previous
    // one is still visible counts as an overlap.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] {
        VRLNotificationBubble* now = d.delegate.bubble();
        if (now && now != last && now->isVisible()) {
            if (last && last->isVisible()) ++overlapping;
            shown << now->message();
            last = now;
        }
        return shown.size() == 3 && !d.notifications.isBubbleDisplayed();
    }));
    EXPECT_EQ(shown,
              (QStringList{"one.txt was modified in your folder", "two.txt was modified in your folder",
                           "three.txt was modified in your folder"}));
    EXPECT_EQ(overlapping, 0);
}

TEST(VRLStatusMenu, UpdateOfferOpensTheDownloadPageOnlyWhenAccepted) {
    Delegate d;
    DesktopRecorder desktop;
    {
        // Answers the alert with Cancel and records its text and informative text; the block ends
        // it before the Ok answerer is made.
        AlertAnswerer cancel(QMessageBox::Cancel);
        d.delegate.offerUpdate("2.0", QUrl("https://example.test/download"));
        ASSERT_EQ(cancel.texts, QStringList{"Update Available"});
        EXPECT_EQ(cancel.informative.first(),
                  "A new version (2.0) is available. Would you like to visit the download page?");
    }
    // Cancelling opens nothing on the desktop.
    EXPECT_TRUE(desktop.requests.isEmpty());
    AlertAnswerer ok(QMessageBox::Ok);
    d.delegate.offerUpdate("2.0", QUrl("https://example.test/download"));
    // Answering Ok opens exactly the download URL that was offered, once.
    ASSERT_EQ(desktop.requests.size(), 1);
    EXPECT_EQ(desktop.requests[0].url, QUrl("https://example.test/download"));
}

TEST(VRLAppDelegate, LogOutFromPreferencesEndsInTheLoginWindow) {
    Delegate d;
    // The agent is built on the delegate and then attached to it, so each can reach the other.
    VRLAgent agent(d.delegate);
    d.delegate.setAgent(&agent);
    auto& settings = VRLSettingsFactory::sharedInstance();
    settings.setUserEmail("user@example.com");
    settings.setUserPassword("secret");
    // Credentials and an observed folder let setupAgent start signed in and show the status menu.
    settings.setObservedURL(QUrl::fromLocalFile(vrlTestHome() + QStringLiteral("/Vorel.localized")));
    ASSERT_TRUE(settings.hasUserCredentials());
    agent.setupAgent();
    ASSERT_TRUE(d.delegate.isShowingStatusMenu());
    // A recent file makes it possible to see the logout clear the list.
    d.delegate.addRecentURL(makeFile("recent.txt"));
    ASSERT_TRUE(d.delegate.recentDocsMenuItem()->isEnabled());

    d.delegate.openPreferences();
    VRLPreferencesWindow* preferences = d.delegate.preferencesWindow();
    ASSERT_TRUE(preferences->isVisible());
    ASSERT_TRUE(preferences->logoutButton()->isEnabled());
    // Ok answers any alert the click raises.
    AlertAnswerer ok(QMessageBox::Ok);
    QTest::mouseClick(preferences->logoutButton(), Qt::LeftButton);
    EXPECT_TRUE(preferences->progressIndicator()->isVisible()) << "busy until the database is emptied";
    // Logout completes asynchronously; finishedLogouts reaching 1 marks its end.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return d.delegate.finishedLogouts() == 1; }));

    // After logout the preferences are hidden, the recent list is empty, the status menu and the
    // agent's update timer are gone, and the login window shows view 1 with the credentials
    // removed.
    EXPECT_FALSE(preferences->isVisible());
    EXPECT_FALSE(preferences->progressIndicator()->isVisible());
    EXPECT_FALSE(d.delegate.recentDocsMenuItem()->isEnabled());
    EXPECT_FALSE(d.delegate.isShowingStatusMenu());
    EXPECT_FALSE(agent.hasUpdateTimer());
    EXPECT_TRUE(d.delegate.loginWindow()->isVisible());
    EXPECT_EQ(d.delegate.loginWindow()->activeView(), 1);
    EXPECT_FALSE(settings.hasUserCredentials());
    d.delegate.loginWindow()->hide(); // closing it would quit; the test ends here
}
