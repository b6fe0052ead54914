// VRLUserNotifications.h
//
// The process-wide status and notifications object: decides which image the tray shows (idle,
// error, or the updating animation while operations run), counts the files the agent changed in
// the observed folder and turns them into messages, and queues the built-in bubbles. It draws
// nothing itself: a VRLStatusDisplay (the tray app) shows what it decides.
// Thread: any thread may call the public operations; the animation runs on the serial "status
// management" queue; the display is called on the main thread only.
#pragma once

#include "notifications/VRLStatusDisplay.h"
#include "platform/VRLDispatchTimer.h"
#include "platform/VRLQueue.h"

#include <QMutex>
#include <QQueue>
#include <QString>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

enum VRLAppStatus : int {
    VRLAppStatusIdle = 0,
    VRLAppStatusUpdating = 1,
    VRLAppStatusError = 2,
    VRLAppStatusPaused = 3,
    VRLAppStatusOffline = 4,
};

struct VRLStatusAnimationTiming {
    double animationDelaySeconds = 0.5; // from a push to the check for running operations
    double frameSeconds = 0.27;         // one frame of the updating animation
};

class VRLUserNotifications {
public:
    using Timing = VRLStatusAnimationTiming;

    // The object of the process, made on first use from any thread, never destroyed.
    static VRLUserNotifications& sharedInstance();

    // A private object (tests); `notificationType` replaces the settings store's
    // "userNotificationType" when given.
    explicit VRLUserNotifications(Timing timing = {}, std::function<int()> notificationType = {});
    ~VRLUserNotifications();
    VRLUserNotifications(const VRLUserNotifications&) = delete;
    VRLUserNotifications& operator=(const VRLUserNotifications&) = delete;

    // The image resource of a status key ("statusIdle", "statusUpdating1"...); null for unknown keys.
    static QString imageNameForStatus(int statusKey);
    // The status key of animation frame `index` (0-11): 1, 1001, ..., 1011.
    static int animationFrameKey(unsigned index);

    // Main thread. The display shows what this object decides; null detaches it (nothing shown).
    void setDisplay(VRLStatusDisplay* display);
    // Any thread. Whether the API client has work in any of its request queues; the API client
    // installs it when it is created and clears it (empty function) when it is dropped. Without
    // it nothing counts as running, and pushes start no animation.
    void setRunningOperationsSource(std::function<bool()> hasRunningOperations);

    // --- Status (any thread) ---
    // Shows the image of `status` (Updating is ignored: only the animation shows it).
    void updateAppStatus(int status);
    int currentStatus() const { return m_currentStatus.load(); }
    // An operation started: 0.5 s later the animation starts if operations still run.
    void pushAppUpdatingStatus();
    // An operation finished: nothing to do, the animation ends itself at a cycle boundary.
    void popAppUpdatingStatus() {}
    bool isAnimating() const; // true while the animation timer exists

    // --- Files changed in the observed folder (any thread) ---
    void notifyFileModified(const QUrl& fileURL);
    void notifyFileDeleted(const QUrl& fileURL);
    // Turns the counters into one message and resets them (whether or not anything is shown).
    void displayPendingMessage();

    // --- Built-in bubble (main thread) ---
    // The display's bubble has gone: show the oldest waiting message, if any.
    void bubbleDidClose();
    bool isBubbleDisplayed() const { return m_bubbleDisplayed; }
    int pendingBubbleCount() const { return m_pendingBubbleMessages.size(); }

private:
    void startAppUpdatingAnimationIfNeeded();
    void toggleUpdatingIcon();
    bool hasRunningOperations() const;
    void setStatusBarItemImage(int statusKey);
    void performNotification(const QString& message, const QUrl& url);
    void displayBuiltInNotification(const QString& message);

    const Timing m_timing;
    const std::function<int()> m_notificationType;
    std::atomic<int> m_currentStatus{VRLAppStatusIdle};

    mutable QMutex m_sourceLock; // guards m_hasRunningOperations
    std::function<bool()> m_hasRunningOperations;

    VRLQueue m_statusManagementQueue;
    // Touched only on m_statusManagementQueue (isAnimating reads the pointer under m_timerLock).
    std::unique_ptr<VRLDispatchTimer> m_updatingAnimationTimer;
    unsigned m_currentlyDisplayedUpdatingIcon = 0;
    mutable QMutex m_timerLock;

    QMutex m_counterLock; // guards the four fields below, so no notify is lost to a reset
    unsigned long m_modifiedFilesCount = 0;
    unsigned long m_deletedFilesCount = 0;
    QUrl m_lastModifiedFileURL;
    QUrl m_lastDeletedFileURL;

    // Work posted to the main queue holds a weak reference, so none outlives a private object.
    std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
    // Main thread only.
    VRLStatusDisplay* m_display = nullptr;
    bool m_bubbleDisplayed = false;
    QQueue<QString> m_pendingBubbleMessages; // oldest first
};
