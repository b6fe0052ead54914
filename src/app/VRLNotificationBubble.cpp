// VRLNotificationBubble.cpp
//
// Thread: main thread.
#include "VRLNotificationBubble.h"

#include "VRLStatusImages.h"
#include "platform/VRLLocalization.h"
#include "settings/VRLSettingsFactory.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

VRLNotificationBubble::VRLNotificationBubble(double displaySeconds, double fadeSeconds)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      m_displaySeconds(displaySeconds), m_fadeSeconds(fadeSeconds) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("VRLNotificationBubble"));
    setWindowTitle(VRLSettingsFactory::appLocalizedTitle());
    setFixedSize(kWidth, kHeight);

    auto* icon = new QLabel(this);
    icon->setPixmap(VRLStatusImages::icon(QStringLiteral("statusIdle")).pixmap(32, 32));
    icon->setAlignment(Qt::AlignTop);
    icon->setFixedWidth(36);

    auto* title = new QLabel(VRLSettingsFactory::appLocalizedTitle(), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: white;"));

    m_messageTextField = new QLabel(this);
    m_messageTextField->setObjectName(QStringLiteral("messageTextField"));
    m_messageTextField->setWordWrap(true);
    m_messageTextField->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_messageTextField->setTextFormat(Qt::PlainText);
    m_messageTextField->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 230);"));

    auto* text = new QVBoxLayout;
    text->setSpacing(4);
    text->addWidget(title);
    text->addWidget(m_messageTextField, 1);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(10);
    layout->addWidget(icon);
    layout->addLayout(text, 1);

    if (QScreen* screen = QGuiApplication::primaryScreen()) move(positionFor(screen->availableGeometry()));
}

QPoint VRLNotificationBubble::positionFor(const QRect& available) {
    // The free area's own origin counts: a panel at the top or left, or a second screen, moves it.
    return {available.x() + available.width() - kWidth - kMargin, available.y() + kMargin};
}

QString VRLNotificationBubble::message() const {
    return m_messageTextField->text();
}

void VRLNotificationBubble::setMessage(const QString& message) {
    m_messageTextField->setText(message);
}

void VRLNotificationBubble::displayMessage(const QString& message) {
    setMessage(message);
    setWindowOpacity(1.0);
    show();
    raise();
    QTimer::singleShot(static_cast<int>(m_displaySeconds * 1000), this, [this] { closeWindow(); });
}

void VRLNotificationBubble::closeWindow() {
    if (m_fade || !isVisible()) return;
    m_fade = new QPropertyAnimation(this, "windowOpacity", this);
    m_fade->setDuration(static_cast<int>(m_fadeSeconds * 1000));
    m_fade->setStartValue(1.0);
    m_fade->setEndValue(0.0);
    connect(m_fade, &QPropertyAnimation::finished, this, &QWidget::close);
    m_fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void VRLNotificationBubble::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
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
    p.setClipPath(shape);
    p.strokePath(shape, QPen(Qt::white, 6));
}
