/*
 * A fixed 11 x 15 widget that paints a cached pixmap of its current icon. LineIconFor picks that
 * icon from the model's class and the blink counter.
 */
#include "ui/main/LineIndicator.h"

#include <QPainter>

#include "ui/model/PhoneGui.h"

CLineIndicator::CLineIndicator(QWidget* parent) : QWidget(parent) { setFixedSize(11, 15); }

void CLineIndicator::SetIcon(DrawnIcon icon) {
    if (hasIcon_ && icon == icon_) return;
    icon_ = icon;
    hasIcon_ = true;
    pixmap_ = DrawIcon(icon, QSize(11, 15));
    update();
}

void CLineIndicator::paintEvent(QPaintEvent*) {
    if (!hasIcon_) return;
    QPainter painter(this);
    painter.drawPixmap(0, 0, pixmap_);
}

DrawnIcon LineIconFor(int iconClass, unsigned tick) {
    switch (iconClass) {
        case PhoneGui::kIconActive: return DrawnIcon::LineOn;
        // With 250 ms ticks, a held line is off on ticks 0 and 1 and on for 2 and 3, once a
        // second. A ringing line flips every tick.
        case PhoneGui::kIconHeld: return (tick % 4) < 2 ? DrawnIcon::LineOff : DrawnIcon::LineOn;
        case PhoneGui::kIconRinging: return (tick % 2) == 0 ? DrawnIcon::LineOff : DrawnIcon::LineOn;
        default: return DrawnIcon::LineOff;
    }
}
