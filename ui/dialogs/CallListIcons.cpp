/*
 * Paints the small 16-pixel icons for the call lists (handsets in coloured discs, a person, a
 * queue of bars and a star) and returns them as lists whose order is the index order used to pick
 * an icon.
 */
#include "ui/dialogs/CallListIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "ui/widgets/StateIcons.h"

namespace {

// A telephone handset in a coloured disc.
QIcon HandsetIcon(const QColor& disc) {
    QPixmap pixmap = icons::BlankPixmap(16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(disc);
    // The 0.5 offset and diameter of 15 keep the antialiased disc inside the 16-pixel square.
    painter.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    painter.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    QPainterPath handset;
    handset.moveTo(4.5, 5.5);
    handset.cubicTo(4.5, 9.5, 6.5, 11.5, 10.5, 11.5);
    painter.drawPath(handset);
    // The thicker round-capped points at the two ends of the curve draw the earpiece and
    // mouthpiece.
    painter.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawPoint(QPointF(4.5, 4.8));
    painter.drawPoint(QPointF(11.2, 11.5));
    return QIcon(pixmap);
}

QIcon PersonIcon(const QColor& colour) {
    QPixmap pixmap = icons::BlankPixmap(16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(5, 1.5, 6, 6));
    painter.drawRoundedRect(QRectF(2.5, 8.5, 11, 7), 3.5, 3.5);
    return QIcon(pixmap);
}

QIcon QueueIcon() {
    QPixmap pixmap = icons::BlankPixmap(16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(60, 120, 220));
    // The bars start at y = 2, 6.5 and 11, each 3 high, so the last ends at 14, inside the pixmap.
    for (int i = 0; i < 3; ++i) painter.drawRoundedRect(QRectF(1.5, 2 + i * 4.5, 13, 3), 1.2, 1.2);
    return QIcon(pixmap);
}

QIcon StarIcon() {
    QPixmap pixmap = icons::BlankPixmap(16);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(150, 100, 0), 0.8));
    painter.setBrush(QColor(250, 190, 30));
    painter.drawPolygon(icons::StarPolygon(QPointF(8, 8.5), 7.0, 3.0));
    return QIcon(pixmap);
}

}  // namespace

// The list holds a green handset first and a red one second.
QList<QIcon> HistoryCallIcons() { return {HandsetIcon(QColor(40, 150, 60)), HandsetIcon(QColor(200, 40, 40))}; }

QList<QIcon> QueueIcons() {
    return {PersonIcon(QColor(90, 90, 90)), HandsetIcon(QColor(230, 140, 20)), QueueIcon(), HandsetIcon(QColor(40, 150, 60))};
}

// The star is centred at (8, 8.5) with an outer radius of 7 and an inner radius of 3.
QList<QIcon> SpeedDialIcons() { return {StarIcon()}; }
