// VRLStatusImages.cpp
//
// Drawing on a 24-unit grid scaled to the requested size. Thread: main thread.
#include "VRLStatusImages.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

const QColor kCloudFill(0xF4, 0xF4, 0xF4);
const QColor kCloudEdge(0, 0, 0, 150); // keeps the light cloud visible on light panels
const QColor kAccent(0x2F, 0x80, 0xED);

// A rounded base joined with two overlapping circles, the right one larger, is merged into one
// outline, so the edge is stroked once around the whole shape and not across the overlaps.
QPainterPath cloudPath() {
    QPainterPath base;
    base.addRoundedRect(QRectF(2.5, 10.5, 19.0, 9.0), 4.5, 4.5);
    QPainterPath left;
    left.addEllipse(QPointF(8.5, 11.5), 4.5, 4.5);
    QPainterPath right;
    right.addEllipse(QPointF(14.0, 10.0), 6.0, 6.0);
    return base.united(left).united(right).simplified();
}

void drawCloud(QPainter& p, bool hollow) {
    p.setPen(QPen(hollow ? QColor(0xF4, 0xF4, 0xF4, 220) : kCloudEdge, hollow ? 1.6 : 1.0));
    p.setBrush(hollow ? Qt::NoBrush : QBrush(kCloudFill));
    p.drawPath(cloudPath());
    if (hollow) { // a thin dark rim under the light outline keeps it legible on light panels
        p.setPen(QPen(kCloudEdge, 0.6));
        p.drawPath(cloudPath());
    }
}

// The badge circle, 5.2 units in radius, sits at the cloud's lower right, with a white ring that
// sets it apart from the cloud.
void drawBadge(QPainter& p, const QColor& color) {
    p.setPen(QPen(QColor(255, 255, 255), 1.2));
    p.setBrush(color);
    p.drawEllipse(QPointF(18.0, 17.5), 5.2, 5.2);
}

void drawImage(QPainter& p, const QString& name) {
    // Offline is the only hollow image: a light diagonal slash and a dark copy offset by 0.6 units
    // keep it visible on light and dark panels.
    if (name == QLatin1String("statusOffline")) {
        drawCloud(p, true);
        p.setPen(QPen(QColor(0xF4, 0xF4, 0xF4), 1.8, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.0, 21.0), QPointF(20.0, 4.0));
        p.setPen(QPen(kCloudEdge, 0.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(4.6, 21.6), QPointF(20.6, 4.6));
        return;
    }
    drawCloud(p, false);
    // statusIdle matches no branch below and is drawn as the plain filled cloud.
    if (name == QLatin1String("statusError")) {
        drawBadge(p, QColor(0xE0, 0x3A, 0x3A));
        p.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(18.0, 15.0), QPointF(18.0, 18.0));
        p.drawPoint(QPointF(18.0, 20.4));
    } else if (name == QLatin1String("statusPaused")) {
        drawBadge(p, QColor(0x80, 0x80, 0x80));
        p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(16.6, 15.6), QPointF(16.6, 19.4));
        p.drawLine(QPointF(19.4, 15.6), QPointF(19.4, 19.4));
    } else if (name.startsWith(QLatin1String("statusUpdating"))) {
        // "statusUpdating" has 14 characters, so mid(14) is the frame number; the dot's centre
        // moves from x = 7 at frame 1 to 7 + 6 × 10/6 = 17 at frame 7, the two ends of the track
        // line.
        const int frame = name.mid(14).toInt(); // 1..7
        p.setPen(QPen(QColor(0, 0, 0, 60), 1.4, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(7.0, 15.0), QPointF(17.0, 15.0));
        p.setPen(Qt::NoPen);
        p.setBrush(kAccent);
        p.drawEllipse(QPointF(7.0 + (frame - 1) * (10.0 / 6.0), 15.0), 2.3, 2.3);
    }
}

bool isKnown(const QString& name) {
    if (name == QLatin1String("statusIdle") || name == QLatin1String("statusError") ||
        name == QLatin1String("statusPaused") || name == QLatin1String("statusOffline"))
        return true;
    if (!name.startsWith(QLatin1String("statusUpdating"))) return false;
    // Text that is not a number gives 0 from toInt, so a name like "statusUpdatingx" is unknown,
    // as are frames 0 and 8.
    const int frame = name.mid(14).toInt();
    return frame >= 1 && frame <= 7;
}

} // namespace

QImage VRLStatusImages::render(const QString& imageName, int pixels) {
    // Unknown names and non-positive sizes give a null image.
    if (!isKnown(imageName) || pixels <= 0) return {};
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Example: 48 pixels scales by 2.0, so one grid unit is two pixels; the translation comes
    // after the scale and is therefore one unit.
    p.scale(pixels / 24.0, pixels / 24.0);
    p.translate(0.0, 1.0); // the cloud sits a little high on its grid
    drawImage(p, imageName);
    return image;
}

QIcon VRLStatusImages::icon(const QString& imageName) {
    // The cache is keyed by name; an unknown name is stored as an empty icon, so it too is looked
    // up only once.
    static QHash<QString, QIcon> cache;
    const auto found = cache.constFind(imageName);
    if (found != cache.constEnd()) return *found;
    QIcon icon;
    if (isKnown(imageName))
        for (int size : {16, 22, 24, 32, 44, 48, 64})
            icon.addPixmap(QPixmap::fromImage(render(imageName, size)));
    cache.insert(imageName, icon);
    return icon;
}
