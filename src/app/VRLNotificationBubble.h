// VRLNotificationBubble.h
//
// The built-in notification bubble: a frameless 320 × 110 window near the top-right corner of the
// screen (45-point margin) on a rounded, dark, translucent background with a white edge. It shows
// one message for 4 s, fades out in 0.5 s, closes, and then emits `closed`.
// Thread: main thread.
#pragma once

#include <QIcon>
#include <QPointer>
#include <QWidget>

class QPainter;
class QPropertyAnimation;

class VRLNotificationBubble : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 110;
    static constexpr int kMargin = 45;

    explicit VRLNotificationBubble(double displaySeconds = 4.0, double fadeSeconds = 0.5);

    QString message() const;
    void setMessage(const QString& message);
    // Shows `message` on top without taking the focus and starts the display time.
    void displayMessage(const QString& message);
    // Starts the fade-out; the window closes when it ends.
    void closeWindow();

    // Where the bubble goes on a screen whose free area is `available`.
    static QPoint positionFor(const QRect& available);

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    const double m_displaySeconds;
    const double m_fadeSeconds;
    static constexpr int kPadding = 16;
    static void drawWrappedText(QPainter& p, const QRectF& area, const QString& text);

    QString m_message;
    QIcon m_icon;
    QPointer<QPropertyAnimation> m_fade;
    bool m_closedSent = false;
};
