/*
 * Paints every icon at run time with QPainter onto transparent pixmaps. The 16 x 16 state icons
 * follow the contacts icon constants: StateIcons paints them once, on its first call, into a
 * function-local static vector, and StateIcon reads from that vector. Disc and Handset are drawing
 * steps shared by several icons, and Handset restores the painter's state when it is done.
 */
#include "ui/widgets/StateIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <cmath>

#include "ui/widgets/ContactListModel.h"

namespace icons {

// A new QPixmap's contents are uninitialized, so the fill gives every icon a see-through
// background.
QPixmap BlankPixmap(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// Ten vertices alternate between the outer and inner radius, π/5 apart, starting at -π/2; with y
// growing downwards, i = 0 lands at centre + (0, -outerRadius), the top point.
QPolygonF StarPolygon(QPointF centre, qreal outerRadius, qreal innerRadius) {
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 ? innerRadius : outerRadius;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        star << centre + QPointF(radius * std::cos(angle), radius * std::sin(angle));
    }
    return star;
}

namespace {

// The 1.5 inset keeps the one-pixel outline inside the square; at size 16 the ellipse spans 1.5 to
// 14.5.
void Disc(QPainter& p, const QColor& fill, int size) {
    p.setPen(QPen(fill.darker(160), 1));
    p.setBrush(fill);
    p.drawEllipse(QRectF(1.5, 1.5, size - 3, size - 3));
}

// A handset across the square, tilted down for "hang up".
void Handset(QPainter& p, const QColor& color, int size, bool down) {
    // The save and restore undo the translate, the rotate and the pen change, so later drawing on
    // the same painter is unaffected; the down angle is the other one turned 180 degrees.
    p.save();
    p.translate(size / 2.0, size / 2.0);
    p.rotate(down ? 135 : -45);
    // Shapes are laid out in sixteenths of the size, so s is 1 at 16 pixels and 2 at 32.
    const double s = size / 16.0;
    QPainterPath path;
    path.addRoundedRect(QRectF(-6 * s, -1.5 * s, 12 * s, 3 * s), 1.5 * s, 1.5 * s);
    path.addRoundedRect(QRectF(-7 * s, -1.5 * s, 3.5 * s, 5 * s), 1.2 * s, 1.2 * s);
    path.addRoundedRect(QRectF(3.5 * s, -1.5 * s, 3.5 * s, 5 * s), 1.2 * s, 1.2 * s);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // simplified() merges the overlapping bar and the two end pieces into one outline before
    // filling.
    p.drawPath(path.simplified());
    p.restore();
}

QPixmap PaintState(int index) {
    constexpr int size = 16;
    QPixmap pixmap = BlankPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // An index with no case returns the blank transparent pixmap.
    switch (index) {
        case contacts::kIconFree: Disc(p, QColor(60, 170, 70), size); break;
        case contacts::kIconBusy: Disc(p, QColor(210, 50, 45), size); break;
        case contacts::kIconOffHook: Disc(p, QColor(240, 150, 30), size); break;
        case contacts::kIconUnknown: Disc(p, QColor(170, 170, 170), size); break;
        case contacts::kIconAway: {
            Disc(p, QColor(235, 200, 40), size);
            p.setPen(QPen(Qt::white, 1.6));
            // Two white strokes draw clock hands on the yellow disc.
            p.drawLine(QPointF(8, 4), QPointF(8, 8.5));
            p.drawLine(QPointF(8, 8.5), QPointF(11, 10));
            break;
        }
        case contacts::kIconRinging: {
            Disc(p, QColor(210, 50, 45), size);
            Handset(p, Qt::white, size, false);
            break;
        }
        case contacts::kIconSpeedDial: {
            p.setPen(QPen(QColor(150, 110, 0), 1));
            p.setBrush(QColor(250, 205, 50));
            p.drawPolygon(StarPolygon(QPointF(8, 8.5), 7.2, 3.2));
            break;
        }
        case contacts::kIconCall: Handset(p, QColor(52, 127, 206), size, false); break;
        default: break;
    }
    return pixmap;
}

}  // namespace

const std::vector<QIcon>& StateIcons() {
    static const std::vector<QIcon> icons = [] {
        std::vector<QIcon> list;
        for (int i = 0; i < contacts::kIconCount; ++i) list.emplace_back(PaintState(i));
        return list;
    }();
    return icons;
}

QIcon StateIcon(int index) {
    const auto& list = StateIcons();
    // An index out of range gives a null QIcon rather than an error.
    if (index < 0 || index >= static_cast<int>(list.size())) return {};
    return list[static_cast<size_t>(index)];
}

QPixmap ProgramIcon(int size) {
    QPixmap pixmap = BlankPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(52, 127, 206));
    // Corner radius is a fifth of the size, for example 6.4 at 32 pixels.
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 5.0, size / 5.0);
    Handset(p, Qt::white, size, false);
    return pixmap;
}

QIcon CallActionIcon(CallAction action) {
    constexpr int size = 16;
    QPixmap pixmap = BlankPixmap(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    switch (action) {
        case CallAction::Answer: Handset(p, QColor(40, 150, 60), size, false); break;
        case CallAction::HangUp: Handset(p, QColor(200, 40, 40), size, true); break;
        case CallAction::VoiceMail: {
            p.setPen(QPen(QColor(60, 60, 60), 1.8));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(4.5, 8), 3, 3);
            p.drawEllipse(QPointF(11.5, 8), 3, 3);
            // The line joins the bottoms of the two circles: 8 + 3 = 11.
            p.drawLine(QPointF(4.5, 11), QPointF(11.5, 11));
            break;
        }
    }
    return QIcon(pixmap);
}

}  // namespace icons
