// VRLStatusDisplay.h
//
// What the status and notifications object asks of the desktop: show a status image in the tray,
// show the built-in bubble, hand a message to the desktop's notification service. The tray app
// implements it; core code never sees a widget.
// Thread: every operation is called on the main thread.
#pragma once

#include <QString>
#include <QUrl>

class VRLStatusDisplay {
public:
    virtual ~VRLStatusDisplay() = default;

    // Show the image of a status key: 0 idle, 1 first updating frame, 2 error, 3 paused,
    // 4 offline, 1001-1011 the further updating frames (VRLUserNotifications::imageNameForStatus).
    virtual void setStatusImage(int statusKey) = 0;
    // Show one bubble with `message`. The display owns the bubble's timing and must call
    // VRLUserNotifications::bubbleDidClose once it has gone, so that the next message can show.
    virtual void showBubbleMessage(const QString& message) = 0;
    // Deliver `message` through the desktop's notification service; `url` (may be empty) is the
    // file it is about, to be opened when the notification is clicked.
    virtual void showDesktopNotification(const QString& message, const QUrl& url) = 0;
};
