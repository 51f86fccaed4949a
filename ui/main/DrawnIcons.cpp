/*
 * Paints every DrawnIcon with QPainter instead of loading image files. DrawIcon fills a
 * transparent pixmap of the asked size, turns on antialiasing and hands the whole rectangle to
 * Paint. Paint dispatches on the enum, either to a few shape helpers (handset, light, letters,
 * columns, arrow) or to code drawn inline. Every size is taken from the rectangle, so one routine
 * serves the 11 x 15 line lights, the 13 x 11 indicators and the 16 and 24 pixel icons that
 * MakeIcon bundles.
 */
#include "ui/main/DrawnIcons.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/widgets/StateIcons.h"

namespace {

const QColor kGreen(42, 208, 116);
const QColor kRed(214, 58, 52);
const QColor kBlue(95, 142, 198);
const QColor kDark(60, 64, 72);
const QColor kOrange(248, 176, 74);
const QColor kRim(236, 238, 242);

// A handset lying on its back, fitted into r.
void Handset(QPainter& p, const QRectF& r, const QColor& color, bool down) {
    p.save();
    p.translate(r.center());
    // The origin is at the centre, so a 135-degree turn tips the handset over in place; HangUp
    // draws it this way.
    if (down) p.rotate(135);
    // The shape takes 90 percent of the width and half the height. In a 16-pixel MakeCall icon the
    // rectangle is 9.6 x 12, which gives w 8.64 and h 6.
    const qreal w = r.width() * 0.9, h = r.height() * 0.5;
    QPainterPath path;
    // The outline runs from bottom left up over an outer curve to bottom right, steps a quarter
    // width in, and returns under a lower inner curve. This leaves an arch with two feet.
    path.moveTo(-w / 2, h / 2);
    path.cubicTo(-w / 2, -h / 2, w / 2, -h / 2, w / 2, h / 2);
    path.lineTo(w / 4, h / 2);
    path.cubicTo(w / 4, 0, -w / 4, 0, -w / 4, h / 2);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(path);
    p.restore();
}

void Led(QPainter& p, const QRectF& r, const QColor& color) {
    // The rim is a darker shade of the fill. A lighter spot a quarter in from the left and a fifth
    // down gives the light a rounded look.
    p.setPen(QPen(color.darker(170), 1));
    p.setBrush(color);
    p.drawEllipse(r);
    p.setPen(Qt::NoPen);
    p.setBrush(color.lighter(160));
    p.drawEllipse(QRectF(r.left() + r.width() * 0.25, r.top() + r.height() * 0.2, r.width() * 0.3, r.height() * 0.3));
}

void Letters(QPainter& p, const QRectF& r, const QString& text, const QColor& color) {
    QFont font = p.font();
    font.setBold(true);
    // The text is 62 percent of the rectangle's height, cut to whole pixels: 9 pixels in a
    // 16-pixel VoiceMail icon (9.92), 14 in a 24-pixel one.
    font.setPixelSize(static_cast<int>(r.height() * 0.62));
    p.setFont(font);
    p.setPen(color);
    p.drawText(r, Qt::AlignCenter, text);
}

void Columns(QPainter& p, const QRectF& r, bool add) {
    p.setPen(QPen(kDark, 1));
    p.setBrush(Qt::white);
    // On a 16-pixel icon the sheet spans x 1 to 9 and y 3 to 15, leaving the top right corner for
    // the sign. The line at x 5 splits the sheet into two columns.
    p.drawRect(r.adjusted(1, 3, -7, -1));
    p.drawLine(QPointF(r.left() + 5, r.top() + 3), QPointF(r.left() + 5, r.bottom() - 1));
    p.setPen(QPen(add ? kGreen.darker(120) : kRed, 2));
    // The sign is centred at (12, 4) on a 16-pixel icon: a 6-pixel bar for minus, with a crossing
    // bar added for plus.
    const QPointF c(r.right() - 4, r.top() + 4);
    p.drawLine(c - QPointF(3, 0), c + QPointF(3, 0));
    if (add) p.drawLine(c - QPointF(0, 3), c + QPointF(0, 3));
}

void Arrow(QPainter& p, const QRectF& r, bool right) {
    QPolygonF tri;
    // s is a third of the width. On a 16-pixel icon the right arrow's tip is at 13.33, its base at
    // 5.33, and the base is 10.67 tall.
    const qreal cx = r.center().x(), cy = r.center().y(), s = r.width() / 3;
    if (right)
        tri << QPointF(cx - s / 2, cy - s) << QPointF(cx + s, cy) << QPointF(cx - s / 2, cy + s);
    else
        tri << QPointF(cx + s / 2, cy - s) << QPointF(cx - s, cy) << QPointF(cx + s / 2, cy + s);
    p.setPen(Qt::NoPen);
    p.setBrush(kDark);
    p.drawPolygon(tri);
}

void Paint(QPainter& p, DrawnIcon icon, const QRectF& r) {
    switch (icon) {
        case DrawnIcon::LineOff:
            // In the 11 x 15 line pixmap, the 10-pixel light starts half a pixel in and spans y
            // 2.5 to 12.5, centred.
            Led(p, QRectF(r.left() + 0.5, r.center().y() - 5, 10, 10), QColor(150, 150, 150));
            break;
        case DrawnIcon::LineOn: Led(p, QRectF(r.left() + 0.5, r.center().y() - 5, 10, 10), kGreen); break;
        case DrawnIcon::DeskPhone: {
            p.setPen(QPen(kDark, 1));
            p.setBrush(QColor(200, 204, 212));
            // The body takes the lower 60 percent of the rectangle, and the handset rests over its
            // top edge in the upper 55 percent.
            p.drawRoundedRect(r.adjusted(1, r.height() * 0.4, -1, -0.5), 2, 2);
            Handset(p, QRectF(r.left() + 1, r.top(), r.width() - 2, r.height() * 0.55), kDark, false);
            break;
        }
        case DrawnIcon::Headset: {
            p.setPen(QPen(kDark, 1.6));
            p.setBrush(Qt::NoBrush);
            // Qt angles are in sixteenths of a degree. Starting at 0 (three o'clock) and sweeping
            // 180 degrees draws the upper half of the ellipse, the headband; the two rounded bars
            // below it are the ear pieces.
            p.drawArc(r.adjusted(2, 0.5, -2, r.height() * 0.4), 0, 180 * 16);
            p.setPen(Qt::NoPen);
            p.setBrush(kDark);
            p.drawRoundedRect(QRectF(r.left() + 1, r.center().y() - 1, 3, r.height() / 2), 1, 1);
            p.drawRoundedRect(QRectF(r.right() - 4, r.center().y() - 1, 3, r.height() / 2), 1, 1);
            break;
        }
        case DrawnIcon::MessageWaiting: {
            p.setPen(QPen(kRed.darker(130), 1));
            p.setBrush(kOrange);
            const QRectF env = r.adjusted(0.5, 1.5, -0.5, -0.5);
            p.drawRect(env);
            p.drawLine(env.topLeft(), env.center());
            p.drawLine(env.topRight(), env.center());
            break;
        }
        case DrawnIcon::Volume: {
            QPolygonF speaker;
            const qreal h = r.height();
            speaker << QPointF(r.left() + 1, r.top() + h * 0.35) << QPointF(r.left() + 4, r.top() + h * 0.35)
                    << QPointF(r.left() + 8, r.top() + 1) << QPointF(r.left() + 8, r.bottom() - 1)
                    << QPointF(r.left() + 4, r.top() + h * 0.65) << QPointF(r.left() + 1, r.top() + h * 0.65);
            // The arcs sweep -60 to +60 degrees, the side facing away from the speaker. The inner
            // and outer arcs both start 5 pixels from the left.
            const QRectF inner(r.left() + 5, r.top() + h * 0.25, 6, h * 0.5);
            const QRectF outer(r.left() + 5, r.top() + 1, 10, h - 2);
            // A light rim first: the icon sits on the panel, which a skin may paint dark.
            p.setPen(QPen(kRim, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(kRim);
            p.drawPolygon(speaker);
            p.setBrush(Qt::NoBrush);
            p.drawArc(inner, -60 * 16, 120 * 16);
            p.drawArc(outer, -60 * 16, 120 * 16);
            p.setPen(Qt::NoPen);
            // The dark speaker and arcs go over the wider rim strokes, so the rim shows only as an
            // outline around them.
            p.setBrush(kDark);
            p.drawPolygon(speaker);
            p.setPen(QPen(kDark, 1.2));
            p.setBrush(Qt::NoBrush);
            p.drawArc(inner, -60 * 16, 120 * 16);
            p.drawArc(outer, -60 * 16, 120 * 16);
            break;
        }
        case DrawnIcon::MakeCall:
            // Both call handsets are inset a fifth of the width at each side and 2 pixels top and
            // bottom; only the colour and the turn differ.
            Handset(p, r.adjusted(r.width() * 0.2, 2, -r.width() * 0.2, -2), kGreen.darker(110), false);
            break;
        case DrawnIcon::HangUp: Handset(p, r.adjusted(r.width() * 0.2, 2, -r.width() * 0.2, -2), kRed, true); break;
        case DrawnIcon::App: {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue);
            // The corner radius is a fifth of the side. The white handset keeps 15 percent margins
            // at the sides and 20 percent at the top and bottom.
            p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.width() / 5, r.width() / 5);
            Handset(p, r.adjusted(r.width() * 0.15, r.height() * 0.2, -r.width() * 0.15, -r.height() * 0.2), Qt::white,
                    false);
            break;
        }
        case DrawnIcon::Transfer: {
            const QRectF handset(r.left(), r.top() + r.height() * 0.45, r.width() * 0.7, r.height() * 0.5);
            Handset(p, handset.adjusted(-1.2, -1.5, 1.2, 1.2), kRim, false);  // reads on a dark toolbar too
            Handset(p, handset, kDark, false);
            // The arrow fills the top right quarter, starting a pixel left of centre, above the
            // handset on the lower half.
            Arrow(p, QRectF(r.center().x() - 1, r.top(), r.width() / 2, r.height() / 2), true);
            break;
        }
        case DrawnIcon::VoiceMail: Letters(p, r, "VM", kBlue.darker(130)); break;
        case DrawnIcon::Hold: {
            p.setPen(Qt::NoPen);
            p.setBrush(kOrange.darker(115));
            // Each bar is 18 percent of the width, placed at 25 and 57 percent, which leaves a 14
            // percent gap between them.
            p.drawRect(QRectF(r.left() + r.width() * 0.25, r.top() + 2, r.width() * 0.18, r.height() - 4));
            p.drawRect(QRectF(r.left() + r.width() * 0.57, r.top() + 2, r.width() * 0.18, r.height() - 4));
            break;
        }
        case DrawnIcon::Record: Led(p, r.adjusted(3, 3, -3, -3), kRed); break;
        case DrawnIcon::Away: {
            p.setPen(Qt::NoPen);
            p.setBrush(kOrange);
            p.drawEllipse(r.adjusted(2, 2, -2, -2));
            p.setBrush(Qt::white);
            // The white disc is shifted up and right, partly past the edge, and covers part of the
            // orange one to leave a crescent.
            p.drawEllipse(r.adjusted(6, 1, 1, -5));
            break;
        }
        case DrawnIcon::Online: Led(p, r.adjusted(3, 3, -3, -3), kGreen); break;
        case DrawnIcon::Extensions: {
            p.setPen(Qt::NoPen);
            p.setBrush(kBlue.darker(120));
            p.drawEllipse(QRectF(r.center().x() - 3, r.top() + 1, 6, 6));
            p.drawRoundedRect(QRectF(r.left() + 3, r.top() + 8, r.width() - 6, r.height() - 9), 3, 3);
            break;
        }
        case DrawnIcon::Lines: {
            // On a card of its own, so that it reads on a dark toolbar too.
            p.setPen(QPen(kDark, 1));
            p.setBrush(Qt::white);
            p.drawRoundedRect(r.adjusted(1.5, 1.5, -1.5, -1.5), 2, 2);
            Letters(p, r.adjusted(1, 1, -1, -1), "L", kDark);
            break;
        }
        case DrawnIcon::SpeedDials: {
            p.setPen(QPen(kOrange.darker(150), 0.8));
            p.setBrush(kOrange);
            p.drawPolygon(icons::StarPolygon(r.center(), 0.48 * r.width(), 0.22 * r.width()));
            break;
        }
        case DrawnIcon::AddColumn: Columns(p, r, true); break;
        case DrawnIcon::RemoveColumn: Columns(p, r, false); break;
        case DrawnIcon::PrevPage: Arrow(p, r, false); break;
        case DrawnIcon::NextPage: Arrow(p, r, true); break;
    }
}

}  // namespace

QPixmap DrawIcon(DrawnIcon icon, QSize size) {
    QPixmap pixmap(size);
    // Whatever the shape does not cover stays transparent, so the icon takes the colour of
    // whatever it is drawn on.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    Paint(painter, icon, QRectF(QPointF(0, 0), QSizeF(size)));
    return pixmap;
}

QIcon MakeIcon(DrawnIcon icon) {
    QIcon result;
    // Small sizes only: toolbars, menus, title bars and the tray use these,
    // and larger antialiased fills are split over Qt's worker threads.
    for (int side : {16, 24}) result.addPixmap(DrawIcon(icon, QSize(side, side)));
    return result;
}
