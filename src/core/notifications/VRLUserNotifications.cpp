// VRLUserNotifications.cpp
//
// Status images, the updating animation and the file-change messages. Thread: see the header;
// the animation's frame index and timer live on the status management queue.
#include "notifications/VRLUserNotifications.h"

#include "platform/VRLLocalization.h"
#include "platform/VRLLog.h"
#include "settings/VRLSettingsFactory.h"

#include <QFileInfo>
#include <QMutexLocker>

namespace {

// The cycle length: the frame index runs 0..11, index 0 maps to key VRLAppStatusUpdating and
// indexes 1..11 to keys 1001..1011, so every frame has an image name.
constexpr unsigned kAnimationFrames = 12;

// Frames 1..7 then back down 6..2, so the cycle ping-pongs without repeating its ends.
constexpr int kFrameImage[kAnimationFrames] = {1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2};

QString lastPathComponent(const QUrl& url) {
    const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
    return QFileInfo(path).fileName();
}

} // namespace

VRLUserNotifications& VRLUserNotifications::sharedInstance() {
    // Allocated and never deleted, so the destructor, which waits on the status queue, never runs
    // at process exit; a function-local static is initialised once even when several threads call
    // at the same time.
    static VRLUserNotifications* instance = new VRLUserNotifications();
    return *instance;
}

VRLUserNotifications::VRLUserNotifications(Timing timing, std::function<int()> notificationType)
    : m_timing(timing), m_notificationType(std::move(notificationType)),
      m_statusManagementQueue(QStringLiteral("org.vorel.agent.statusManagement")) {}

VRLUserNotifications::~VRLUserNotifications() {
    // The timer is touched only on the status queue, so it is dropped there, and under m_timerLock
    // so that a concurrent isAnimating sees either the timer or null.
    m_statusManagementQueue.sync([this] {
        QMutexLocker locker(&m_timerLock);
        m_updatingAnimationTimer.reset();
    });
    // The cancelled timer frees its QTimer with work queued behind; let it run before the thread ends.
    m_statusManagementQueue.sync([] {});
}

QString VRLUserNotifications::imageNameForStatus(int statusKey) {
    switch (statusKey) {
    case VRLAppStatusIdle:
        return QStringLiteral("statusIdle");
    case VRLAppStatusUpdating:
        return QStringLiteral("statusUpdating1");
    case VRLAppStatusError:
        return QStringLiteral("statusError");
    case VRLAppStatusPaused:
        return QStringLiteral("statusPaused");
    case VRLAppStatusOffline:
        return QStringLiteral("statusOffline");
    default:
        break;
    }
    // Animation keys: 1005 gives kFrameImage[5] = 6, so "statusUpdating6"; keys outside 1001..1011
    // and unknown statuses fall through to the null string.
    if (statusKey >= 1001 && statusKey < 1000 + static_cast<int>(kAnimationFrames))
        return QStringLiteral("statusUpdating%1").arg(kFrameImage[statusKey - 1000]);
    return {};
}

int VRLUserNotifications::animationFrameKey(unsigned index) {
    // Index 0 reuses VRLAppStatusUpdating so the first frame is the plain "statusUpdating1"; index
    // 3 gives 1003. toggleUpdatingIcon keeps the index within 0..11.
    return index == 0 ? VRLAppStatusUpdating : static_cast<int>(index % kAnimationFrames) + 1000;
}

void VRLUserNotifications::setDisplay(VRLStatusDisplay* display) {
    m_display = display;
    // Detaching also drops the bubble state and every waiting message, so a display attached later
    // does not receive messages queued for the old one.
    if (!display) {
        m_bubbleDisplayed = false;
        m_pendingBubbleMessages.clear();
    }
}

void VRLUserNotifications::setRunningOperationsSource(std::function<bool()> hasRunningOperations) {
    QMutexLocker locker(&m_sourceLock);
    m_hasRunningOperations = std::move(hasRunningOperations);
}

bool VRLUserNotifications::hasRunningOperations() const {
    std::function<bool()> source;
    {
        QMutexLocker locker(&m_sourceLock);
        // Only the function is copied under the lock; an empty function makes the result false.
        source = m_hasRunningOperations;
    }
    // Asked outside the lock: the API client takes its own locks to answer.
    return source && source();
}

// --- Status -------------------------------------------------------------------------------------

void VRLUserNotifications::updateAppStatus(int status) {
    // Updating is never stored, so m_currentStatus always holds the status to return to when the
    // animation ends.
    if (status == VRLAppStatusUpdating) return;
    m_currentStatus.store(status);
    setStatusBarItemImage(status);
}

void VRLUserNotifications::setStatusBarItemImage(int statusKey) {
    std::weak_ptr<int> alive = m_lifetime;
    // The image is set on the main thread, where m_display lives; the weak reference fails once
    // the object is destroyed, so queued work then does nothing.
    VRLQueue::main().async([this, alive, statusKey] {
        if (alive.lock() && m_display) m_display->setStatusImage(statusKey);
    });
}

void VRLUserNotifications::pushAppUpdatingStatus() {
    // Running operations are checked only after the delay, so an operation that finishes within
    // animationDelaySeconds (0.5 s by default) shows no animation.
    m_statusManagementQueue.after(m_timing.animationDelaySeconds,
                                  [this] { startAppUpdatingAnimationIfNeeded(); });
}

bool VRLUserNotifications::isAnimating() const {
    QMutexLocker locker(&m_timerLock);
    return m_updatingAnimationTimer != nullptr;
}

void VRLUserNotifications::startAppUpdatingAnimationIfNeeded() {
    // The running-operations source is asked before m_timerLock is taken, so its own locks are
    // never taken while this one is held.
    if (m_currentStatus.load() == VRLAppStatusUpdating || !hasRunningOperations()) return;
    QMutexLocker locker(&m_timerLock);
    // Each push schedules a check; this test keeps one timer alive however many pushes arrive
    // while it runs.
    if (m_updatingAnimationTimer) return;
    m_updatingAnimationTimer = std::make_unique<VRLDispatchTimer>(
        m_statusManagementQueue, m_timing.frameSeconds, 0.0, [this] { toggleUpdatingIcon(); });
}

void VRLUserNotifications::toggleUpdatingIcon() {
    // Trace: index 0 shows key 1, index 11 shows key 1011 ("statusUpdating2"), after which the
    // index wraps to 0 and the operations check runs.
    const int key = animationFrameKey(m_currentlyDisplayedUpdatingIcon);
    m_currentlyDisplayedUpdatingIcon += 1;
    if (m_currentlyDisplayedUpdatingIcon == kAnimationFrames) {
        m_currentlyDisplayedUpdatingIcon = 0;
        // Running operations are checked once per cycle, so the animation always ends on a
        // boundary and never stops on a half-turned frame.
        if (!hasRunningOperations()) {
            {
                // Dropping the timer under the lock makes isAnimating false; the index is already
                // 0, so the next animation starts on the first frame.
                QMutexLocker locker(&m_timerLock);
                m_updatingAnimationTimer.reset();
            }
            // This puts the stored status image back in place of the last frame shown; frame 1011
            // is not shown on the cycle that ends the animation.
            updateAppStatus(m_currentStatus.load());
            return;
        }
    }
    setStatusBarItemImage(key);
}

// --- File changes -------------------------------------------------------------------------------

void VRLUserNotifications::notifyFileModified(const QUrl& fileURL) {
    QMutexLocker locker(&m_counterLock);
    // Only the most recent URL is kept, and it is named only when the count is exactly one.
    m_lastModifiedFileURL = fileURL;
    m_modifiedFilesCount += 1;
}

void VRLUserNotifications::notifyFileDeleted(const QUrl& fileURL) {
    QMutexLocker locker(&m_counterLock);
    m_lastDeletedFileURL = fileURL;
    m_deletedFilesCount += 1;
}

void VRLUserNotifications::displayPendingMessage() {
    QString message;
    QUrl url;
    {
        // Read and reset in one step: a notify arriving meanwhile counts towards the next message.
        QMutexLocker locker(&m_counterLock);
        // Example: 2 modified and 1 deleted give "3 files were modified in your Vorel folder"; a
        // single deleted file is named but passes no URL.
        const unsigned long modified = m_modifiedFilesCount;
        const unsigned long deleted = m_deletedFilesCount;
        if (modified > 0 && deleted > 0) {
            // The localized text keeps its placeholder, which a plain text replace fills with the
            // number or name.
            message = VRLLocalizedString("%ld files were modified in your Vorel folder")
                          .replace(QLatin1String("%ld"), QString::number(modified + deleted));
        } else if (modified == 1) {
            message = VRLLocalizedString("%@ was modified in your folder")
                          .replace(QLatin1String("%@"), lastPathComponent(m_lastModifiedFileURL));
            url = m_lastModifiedFileURL;
        } else if (modified > 1) {
            message = VRLLocalizedString("%ld files were modified in your folder")
                          .replace(QLatin1String("%ld"), QString::number(modified));
        } else if (deleted == 1) {
            message = VRLLocalizedString("%@ was deleted from your folder")
                          .replace(QLatin1String("%@"), lastPathComponent(m_lastDeletedFileURL));
        } else if (deleted > 1) {
            message = VRLLocalizedString("%ld files were deleted from your folder")
                          .replace(QLatin1String("%ld"), QString::number(deleted));
        } else {
            // With both counters at zero nothing is reset and nothing is shown.
            return;
        }
        m_modifiedFilesCount = 0;
        m_deletedFilesCount = 0;
    }
    // Called after the lock is released, so reading the setting and posting to the main queue
    // never block a notify.
    performNotification(message, url);
}

void VRLUserNotifications::performNotification(const QString& message, const QUrl& url) {
    const int type = m_notificationType ? m_notificationType()
                                        : VRLSettingsFactory::sharedInstance().userNotificationType();
    // Type 1 shows the built-in bubble, type 2 a desktop notification through the display; any
    // other value shows nothing, though the counters were already reset.
    if (type != 1 && type != 2) return;
    std::weak_ptr<int> alive = m_lifetime;
    // The message and URL are captured by value, since the references may not outlive this call.
    VRLQueue::main().async([this, alive, type, message, url] {
        if (!alive.lock()) return;
        if (type == 1)
            displayBuiltInNotification(message);
        else if (m_display)
            m_display->showDesktopNotification(message, url);
    });
}

// --- Built-in bubble (main thread) ----------------------------------------------------------------

void VRLUserNotifications::displayBuiltInNotification(const QString& message) {
    if (!m_display) {
        // Headless: there is nobody to show it to; the log keeps it.
        VRLLog("%s", message);
        return;
    }
    // Only one bubble shows at a time; later messages wait in arrival order until bubbleDidClose.
    if (m_bubbleDisplayed) {
        m_pendingBubbleMessages.enqueue(message);
        return;
    }
    m_bubbleDisplayed = true;
    m_display->showBubbleMessage(message);
}

void VRLUserNotifications::bubbleDidClose() {
    m_bubbleDisplayed = false;
    if (!m_display) m_pendingBubbleMessages.clear();
    // displayBuiltInNotification sets m_bubbleDisplayed again, so waiting messages are shown one
    // per close.
    if (!m_pendingBubbleMessages.isEmpty()) displayBuiltInNotification(m_pendingBubbleMessages.dequeue());
}
