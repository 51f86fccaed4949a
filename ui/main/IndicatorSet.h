#pragma once
// The strip of mode and message-waiting icons under the dial edit. Each icon
// has a fixed slot, so an empty slot stays blank rather than moving the others.
#include <QPixmap>
#include <QWidget>

class CIndicatorSet : public QWidget {
    Q_OBJECT
public:
    explicit CIndicatorSet(QWidget* parent = nullptr);

    void SetDeskPhone(bool shown);
    void SetSoftPhone(bool shown);
    void SetMessageWaiting(bool shown);
    bool DeskPhone() const { return deskPhone_; }
    bool SoftPhone() const { return softPhone_; }
    bool MessageWaiting() const { return messageWaiting_; }

    // Slot positions: desk phone, headset, message waiting.
    static constexpr int kSlotX[3] = {0, 16, 32};

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void Set(bool& flag, bool value);
    bool deskPhone_ = false;
    bool softPhone_ = false;
    bool messageWaiting_ = false;
    // Drawn once: desk phone, headset, message waiting.
    QPixmap pictures_[3];
};
