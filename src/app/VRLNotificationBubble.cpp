// VRLNotificationBubble.cpp
//
// Thread: main thread.
#include "VRLNotificationBubble.h"

#include "VRLStatusImages.h"
#include "platform/VRLLocalization.h"
#include "settings/VRLSettingsFactory.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTextLayout>
#include <QTimer>

VRLNotificationBubble::VRLNotificationBubble(double displaySeconds, double fadeSeconds)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_displaySeconds(displaySeconds), m_fadeSeconds(fadeSeconds) {
    // The translucent background lets the desktop show through paintEvent's rounded corners;
    // showing without activating keeps the focus in the window the user is typing in.
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("VRLNotificationBubble"));
    setWindowTitle(VRLSettingsFactory::appLocalizedTitle());
    setFixedSize(kWidth, kHeight);

    m_icon = VRLStatusImages::icon(QStringLiteral("statusIdle"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(positionFor(screen->availableGeometry()));
}

// Example: a free area of (0, 0, 1920 × 1040) gives x = 0 + 1920 − 320 − 45 = 1555 and y = 0 + 45
// = 45.
QPoint VRLNotificationBubble::positionFor(const QRect& available) {
    // The free area's own origin counts: a panel at the top or left, or a second screen, moves it.
    return {available.x() + available.width() - kWidth - kMargin, available.y() + kMargin};
}

QString VRLNotificationBubble::message() const {
    return m_message;
}

void VRLNotificationBubble::setMessage(const QString& message) {
    m_message = message;
    update();
}

void VRLNotificationBubble::displayMessage(const QString& message) {
    setMessage(message);
    // Resets the opacity that a previous fade left at 0, so a bubble shown again is fully visible.
    setWindowOpacity(1.0);
    show();
    raise();
    // With the default 4.0 seconds this fires after 4000 ms; because the timer is tied to this
    // widget, it does not fire after the bubble is destroyed.
    QTimer::singleShot(static_cast<int>(m_displaySeconds * 1000), this, [this] { closeWindow(); });
}

void VRLNotificationBubble::closeWindow() {
    // Returns while a fade runs or while the bubble is hidden, so the timer and a direct call
    // cannot start two fades; m_fade is a QPointer and clears itself when the animation deletes
    // itself on stopping.
    if (m_fade || !isVisible()) return;
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(static_cast<int>(m_fadeSeconds * 1000));
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::close);
    // When the opacity reaches 0, the finished signal closes the window, which leads to
    // closeEvent.
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void VRLNotificationBubble::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    // The flag lets closed be emitted at most once per bubble, even if the bubble is shown and
    // closed again.
    if (!m_closedSent) {
        m_closedSent = true;
        emit closed();
    }
}

void VRLNotificationBubble::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A 6-point white stroke centred on the edge leaves a 3-point white rim inside the window.
    const QRectF frame = QRectF(rect());
    QPainterPath shape;
    shape.addRoundedRect(frame, 10, 10);
    p.fillPath(shape, QColor::fromRgbF(0.1, 0.1, 0.1, 0.75));
    p.save();
    p.setClipPath(shape);
    p.strokePath(shape, QPen(Qt::white, 6));
    p.restore();

    // With the fixed 320 × 110 size and 16-point padding, the content starts at (16, 16); the text
    // column starts 32 + 12 points further right, at x = 60.
    const QRect content = rect().adjusted(kPadding, kPadding, -kPadding, -kPadding);
    p.drawPixmap(QRect(content.topLeft(), QSize(32, 32)), m_icon.pixmap(32, 32, QIcon::Normal));
    const int textLeft = content.left() + 32 + 12;
    QFont titleFont = font();
    titleFont.setBold(true);
    p.setFont(titleFont);
    p.setPen(Qt::white);
    const QFontMetrics titleMetrics(titleFont);
    p.drawText(QPoint(textLeft, content.top() + titleMetrics.ascent()),
               VRLSettingsFactory::appLocalizedTitle());

    // The message gets what remains below the title and a 4-point gap, between the text column and
    // the content's right and bottom edges.
    const QRectF messageArea(textLeft, content.top() + titleMetrics.height() + 4, content.right() - textLeft,
                             content.bottom() - (content.top() + titleMetrics.height() + 4));
    p.setFont(font());
    p.setPen(QColor(255, 255, 255, 230));
    drawWrappedText(p, messageArea, m_message);
}

void VRLNotificationBubble::drawWrappedText(QPainter& p, const QRectF& area, const QString& text) {
    // Long file names have no spaces to break at: wrap anywhere when a word does not fit, and
    // elide the last line that fits rather than cutting a line in half.
    const QFontMetricsF metrics(p.font());
    QTextLayout layout(text, p.font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    qreal y = 0;
    QList<QTextLine> lines;
    // Each line takes the full area width. A line whose bottom would pass the area's height ends
    // the layout, but the first line is always kept, so some text is shown.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(area.width());
        if (y + metrics.height() > area.height() && !lines.isEmpty()) {
            line.setLineWidth(0);
            break;
        }
        line.setPosition(QPointF(0, y));
        y += metrics.height();
        lines.append(line);
    }
    layout.endLayout();
    for (int i = 0; i < lines.size(); ++i) {
        const QTextLine& line = lines[i];
        const bool last = i + 1 == lines.size();
        // Only the last kept line can hide text. When it ends before the text does, everything
        // from its start is drawn on one line, elided in the middle, which keeps both ends of a
        // long file name.
        if (last && line.textStart() + line.textLength() < text.size()) {
            const QString rest = text.mid(line.textStart());
            p.drawText(QPointF(area.left(), area.top() + line.y() + metrics.ascent()),
                       metrics.elidedText(rest, Qt::ElideMiddle, area.width()));
        } else {
            line.draw(&p, area.topLeft());
        }
    }
}
