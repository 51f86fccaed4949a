#pragma once
// The state light beside a line button: off, on, or blinking (held, ringing).
#include <QWidget>

#include "ui/main/DrawnIcons.h"

class CLineIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CLineIndicator(QWidget* parent = nullptr);

    // Shows icon; a repaint only when it changes, so a steady line costs nothing.
    void SetIcon(DrawnIcon icon);
    DrawnIcon Icon() const { return icon_; }
    bool HasIcon() const { return hasIcon_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DrawnIcon icon_ = DrawnIcon::LineOff;
    bool hasIcon_ = false;
    QPixmap pixmap_;
};

// Which light a line shows: iconClass as the model gives it (idle, active,
// held, ringing), tick the 250 ms counter. Held lines blink once a second,
// ringing ones twice.
DrawnIcon LineIconFor(int iconClass, unsigned tick);
