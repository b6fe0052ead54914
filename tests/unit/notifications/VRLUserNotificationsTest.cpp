// The status and notifications state machine, watched through a display that records what it was
// asked to show: the file-change messages and their counters, the bubble queue, and the updating
// animation's frames, start and end.
#include "notifications/VRLUserNotifications.h"
#include "VRLTestSupport.h"

#include <QThread>
#include <QVector>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Each request is appended in call order instead of drawn, so tests compare whole sequences;
// images keeps repeats, so counting one key shows how often that status was set.
class RecordingDisplay : public VRLStatusDisplay {
public:
    void setStatusImage(int statusKey) override { images.append(statusKey); }
    void showBubbleMessage(const QString& message) override { bubbles.append(message); }
    void showDesktopNotification(const QString& message, const QUrl& url) override {
        desktop.append(message);
        desktopURLs.append(url);
    }
    QVector<int> images;
    QStringList bubbles;
    QStringList desktop;
    QList<QUrl> desktopURLs;
};

struct Fixture {
    // The type is read through the lambda at each delivery, so the body's assignment and later
    // changes by a test or another thread take effect. Members are built in declaration order, so
    // notificationType and display exist before notifications.
    explicit Fixture(int type = 1, VRLUserNotifications::Timing timing = {})
        : notifications(timing, [this] { return notificationType.load(); }) {
        notificationType = type;
        notifications.setDisplay(&display);
    }
    // Deliveries can be queued to the main loop, so every check after a display call runs the loop
    // briefly first.
    void settle() { vrlRunMainLoopFor(0.05); }
    std::atomic<int> notificationType{1};
    RecordingDisplay display;
    VRLUserNotifications notifications;
};

// Only the last path component differs between files, and it is the part that single-file messages
// name.
QUrl file(const char* name) {
    return QUrl::fromLocalFile(QStringLiteral("/home/u/Vorel.localized/") + name);
}

} // namespace

TEST(VRLUserNotifications, CountersBecomeOneMessage) {
    struct Case {
        int modified;
        int deleted;
        const char* message;
    };
    // One change names the file, several give a count, and modifications plus deletions add up
    // into one count with a different wording. For example, {2, 1} gives 2 + 1 = 3 files.
    for (auto c :
         {Case{1, 0, "b.txt was modified in your folder"}, Case{3, 0, "3 files were modified in your folder"},
          Case{0, 1, "b.txt was deleted from your folder"},
          Case{0, 4, "4 files were deleted from your folder"},
          Case{2, 1, "3 files were modified in your Vorel folder"}}) {
        Fixture f;
        // The last notification of each kind uses b.txt, so when a count is 1 the message names
        // b.txt.
        for (int i = 0; i < c.modified; ++i)
            f.notifications.notifyFileModified(file(i + 1 == c.modified ? "b.txt" : "a.txt"));
        for (int i = 0; i < c.deleted; ++i)
            f.notifications.notifyFileDeleted(file(i + 1 == c.deleted ? "b.txt" : "a.txt"));
        f.notifications.displayPendingMessage();
        f.settle();
        EXPECT_EQ(f.display.bubbles, QStringList{QString::fromUtf8(c.message)}) << c.message;

        // The counters were reset: a second call has nothing to say.
        f.notifications.bubbleDidClose();
        // Closing the bubble frees the slot first, so a second bubble would appear here if the
        // counters had kept anything.
        f.notifications.displayPendingMessage();
        f.settle();
        EXPECT_EQ(f.display.bubbles.size(), 1) << c.message;
    }
}

TEST(VRLUserNotifications, NotificationTypeChoosesTheDeliveryButAlwaysResetsTheCounters) {
    // Type 0 delivers nothing, 1 a bubble and 2 a desktop notification; every type must still
    // reset the counters.
    for (int type : {0, 1, 2}) {
        Fixture f(type);
        f.notifications.notifyFileModified(file("one.txt"));
        f.notifications.displayPendingMessage();
        f.settle();
        EXPECT_EQ(f.display.bubbles.size(), type == 1 ? 1 : 0) << type;
        EXPECT_EQ(f.display.desktop.size(), type == 2 ? 1 : 0) << type;
        if (type == 2) { // the desktop notification carries the file so that a click can open it
            EXPECT_EQ(f.display.desktopURLs.value(0), file("one.txt"));
        }

        // Switching to bubbles makes any count left over from types 0 or 2 show up as a bubble.
        // For type 1 the size stays 1 because nothing is left.
        f.notificationType = 1;
        f.notifications.bubbleDidClose();
        f.notifications.displayPendingMessage();
        f.settle();
        EXPECT_EQ(f.display.bubbles.size(), type == 1 ? 1 : 0) << "counters not reset for type " << type;
    }
}

TEST(VRLUserNotifications, BubblesShowOneAtATimeInArrivalOrder) {
    Fixture f;
    for (const char* name : {"first.txt", "second.txt", "third.txt", "fourth.txt"}) {
        f.notifications.notifyFileModified(file(name));
        // While the first bubble is shown, each later message waits in the queue, which leaves
        // three pending.
        f.notifications.displayPendingMessage();
    }
    f.settle();
    ASSERT_EQ(f.display.bubbles, QStringList{"first.txt was modified in your folder"});
    EXPECT_EQ(f.notifications.pendingBubbleCount(), 3);
    for (const char* next : {"second.txt", "third.txt", "fourth.txt"}) {
        // No loop run is needed: closing a bubble shows the next queued message at once, oldest
        // first.
        f.notifications.bubbleDidClose();
        EXPECT_EQ(f.display.bubbles.last(), QString::fromUtf8(next) + " was modified in your folder");
    }
    f.notifications.bubbleDidClose();
    EXPECT_EQ(f.display.bubbles.size(), 4);
    EXPECT_FALSE(f.notifications.isBubbleDisplayed());
}

TEST(VRLUserNotifications, NoIncrementIsLostBetweenNotifyAndReset) {
    // With desktop delivery, each displayPendingMessage produces a recorded message, so the
    // recorded counts can be summed.
    Fixture f(2); // desktop notifications: every message is recorded, none waits for a bubble
    constexpr int kPerThread = 20000;
    std::thread a([&] {
        for (int i = 0; i < kPerThread; ++i)
            f.notifications.notifyFileModified(file("a.txt"));
    });
    std::thread b([&] {
        for (int i = 0; i < kPerThread; ++i)
            f.notifications.notifyFileDeleted(file("b.txt"));
    });
    // Resetting concurrently must not swallow increments: count what the messages report.
    std::thread reader([&] {
        // These calls read and reset the counters while the two writers keep adding to them.
        for (int i = 0; i < 200; ++i)
            f.notifications.displayPendingMessage();
    });
    a.join();
    b.join();
    reader.join();
    // This last call collects whatever remained after the threads finished.
    f.notifications.displayPendingMessage();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return f.display.desktop.size() > 0; }));
    // Later messages may still be queued after the first one arrives.
    vrlRunMainLoopFor(0.2);
    long total = 0;
    for (const QString& m : f.display.desktop) {
        bool ok = false;
        // A message starts with a count ("3 files were …") or with a file name when there was a
        // single change. toLong fails on a name, for example "b.txt was deleted …", and that
        // message counts as 1.
        const long n = m.section(' ', 0, 0).toLong(&ok);
        total += ok ? n : 1;
    }
    EXPECT_EQ(total, 2 * kPerThread);
}

TEST(VRLUserNotifications, StatusImagesAndTheAnimationTable) {
    // Key 1 (Updating) is left out here: it only appears through animation frames.
    EXPECT_EQ(VRLUserNotifications::imageNameForStatus(0), "statusIdle");
    EXPECT_EQ(VRLUserNotifications::imageNameForStatus(2), "statusError");
    EXPECT_EQ(VRLUserNotifications::imageNameForStatus(3), "statusPaused");
    EXPECT_EQ(VRLUserNotifications::imageNameForStatus(4), "statusOffline");
    QStringList frames;
    // Removing the prefix leaves the frame numbers. They rise from 1 to 7 and fall back to 2, so
    // the next cycle's 1 follows smoothly.
    for (unsigned i = 0; i < 12; ++i)
        frames << VRLUserNotifications::imageNameForStatus(VRLUserNotifications::animationFrameKey(i))
                      .remove("statusUpdating");
    EXPECT_EQ(frames.join(','), "1,2,3,4,5,6,7,6,5,4,3,2");
    // A key past the animation table has no image and gives a null string.
    EXPECT_TRUE(VRLUserNotifications::imageNameForStatus(1012).isNull());

    Fixture f;
    f.notifications.updateAppStatus(VRLAppStatusError);
    f.notifications.updateAppStatus(VRLAppStatusUpdating); // only the animation shows Updating
    f.settle();
    EXPECT_EQ(f.display.images, QVector<int>{VRLAppStatusError});
    EXPECT_EQ(f.notifications.currentStatus(), VRLAppStatusError);
}

TEST(VRLUserNotifications, AShortOperationShowsNoAnimation) {
    Fixture f;
    f.notifications.setRunningOperationsSource([] { return false; }); // done before the 0.5 s check
    f.notifications.pushAppUpdatingStatus();
    f.notifications.popAppUpdatingStatus();
    f.notifications.updateAppStatus(VRLAppStatusIdle);
    // 0.8 s outlasts the check, so an animation would have started by now if one were going to.
    vrlRunMainLoopFor(0.8);
    EXPECT_EQ(f.display.images, QVector<int>{VRLAppStatusIdle});
    EXPECT_FALSE(f.notifications.isAnimating());
}

TEST(VRLUserNotifications, AnimationRunsWholeCyclesAndEndsOnTheLastStatus) {
    // Faster frames keep the test short; the frame logic is the same.
    Fixture f(1, {0.1, 0.02});
    std::atomic<bool> running{true};
    f.notifications.setRunningOperationsSource([&] { return running.load(); });
    for (int i = 0; i < 5; ++i) // a burst of pushes starts one animation
        f.notifications.pushAppUpdatingStatus();
    // Fourteen images mean more than one 12-frame cycle has been shown, so the animation is
    // running past its first cycle.
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return f.display.images.size() >= 14; }));
    EXPECT_TRUE(f.notifications.isAnimating());

    // A failure while animating is shown at once, then overwritten by the next frame.
    f.notifications.updateAppStatus(VRLAppStatusError);
    // With no operation running, the animation may stop, but only at the end of a cycle.
    running = false;
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return !f.notifications.isAnimating(); }));
    f.settle();

    // Key 1 is VRLAppStatusUpdating, as the last check of this test shows; keys 1001 to 1011 are
    // the frames that follow it.
    const QVector<int> cycle{1, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011};
    QVector<int> frames;
    // Error is dropped from the list so that what remains is only the frames and their order can
    // be checked.
    for (int key : f.display.images)
        if (key != VRLAppStatusError) frames.append(key);
    // Frames come in cycle order from the first, and the last frame shown ends a cycle.
    ASSERT_GE(frames.size(), 12);
    for (int i = 0; i < frames.size(); ++i)
        ASSERT_EQ(frames[i], cycle[i % 12]) << "frame " << i;
    // The final status takes the place of the cycle's last frame. For example, 23 frames is one
    // full cycle plus 11.
    EXPECT_EQ(frames.size() % 12, 11) << "the last frame of a cycle is not shown: the status is";
    EXPECT_EQ(f.display.images.last(), VRLAppStatusError);
    // Error appears twice: once at once when it was set, and once as the status the animation ends
    // on.
    EXPECT_EQ(f.display.images.count(VRLAppStatusError), 2);

    // A new push after the end starts again from the first frame.
    running = true;
    const int before = f.display.images.size();
    f.notifications.pushAppUpdatingStatus();
    ASSERT_TRUE(vrlRunMainLoopUntil([&] { return f.display.images.size() > before; }));
    // The restart begins with key 1, the first frame of the cycle, not where the last run stopped.
    EXPECT_EQ(f.display.images[before], VRLAppStatusUpdating);
}
