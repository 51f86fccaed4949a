#include "ui/main/IndicatorSet.h"

#include <QPainter>

#include "ui/main/DrawnIcons.h"

namespace {
const QColor kBackground(231, 231, 239);
}

CIndicatorSet::CIndicatorSet(QWidget* parent) : QWidget(parent) {}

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
    const DrawnIcon icons[3] = {DrawnIcon::DeskPhone, DrawnIcon::Headset, DrawnIcon::MessageWaiting};
    for (int i = 0; i < 3; ++i)
        if (shown[i]) painter.drawPixmap(kSlotX[i], 1, DrawIcon(icons[i], QSize(13, 11)));
}
