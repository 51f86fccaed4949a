#pragma once
// A text cursor blinks for a while after the user's last key or click and
// then stays lit, as the desktop's own toolkits do: a window left alone with
// a field in focus would otherwise wake the program twice a second for good.
#include <QObject>
#include <QTimer>

#include <chrono>

class CursorBlinkLimit : public QObject {
    Q_OBJECT
public:
    // Watches the whole application's input; blinking rests after `after`
    // without a key, click or focus change.
    explicit CursorBlinkLimit(std::chrono::milliseconds after, QObject* parent = nullptr);
    ~CursorBlinkLimit() override;

    bool Resting() const { return resting_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Wake();
    void Rest();

    QTimer rest_;
    int flashMs_ = 0;  // the desktop's blink period, given back on input
    bool resting_ = false;
};
