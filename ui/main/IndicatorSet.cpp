/*
 * Draws three fixed-slot pictures over a flat background. Each setter stores its flag through Set,
 * which repaints only on a change. paintEvent then draws the pictures whose flags are on at their
 * kSlotX positions.
 */
#include "ui/main/IndicatorSet.h"

#include <QPainter>

#include "ui/main/DrawnIcons.h"

namespace {
const QColor kBackground(231, 231, 239);
}

CIndicatorSet::CIndicatorSet(QWidget* parent)
    : QWidget(parent),
      pictures_{DrawIcon(DrawnIcon::DeskPhone, QSize(13, 11)), DrawIcon(DrawnIcon::Headset, QSize(13, 11)),
                DrawIcon(DrawnIcon::MessageWaiting, QSize(13, 11))} {}

void CIndicatorSet::Set(bool& flag, bool value) {
    if (flag == value) return;
    flag = value;
    update();
}

void CIndicatorSet::SetDeskPhone(bool shown) { Set(deskPhone_, shown); }
void CIndicatorSet::SetSoftPhone(bool shown) { Set(softPhone_, shown); }
void CIndicatorSet::SetMessageWaiting(bool shown) { Set(messageWaiting_, shown); }

void CIndicatorSet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kBackground);
    const bool shown[3] = {deskPhone_, softPhone_, messageWaiting_};
    for (int i = 0; i < 3; ++i)
        if (shown[i]) painter.drawPixmap(kSlotX[i], 1, pictures_[i]);
}
