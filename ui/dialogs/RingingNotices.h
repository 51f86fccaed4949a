#pragma once
// The ringing notice of the main window: by the ring action the answer popup
// or a tray balloon, taken down when the line stops ringing. Runs on the
// window's thread; the phone model's calls reach it through the window's
// queue.
#include <QString>
#include <functional>
#include <string>

#include "ui/dialogs/RingingNotice.h"

class CAnswerPopup;
class CPhoneSettings;
struct ViewText;

class RingingNotices {
public:
    struct Balloon {
        std::function<void(const QString& title, const QString& text, int timeoutMs)> show;
        std::function<void()> clear;
    };

    // settings: the ring action, the phone mode and the balloon text; may be
    // null (popup in soft-phone mode, English text).
    RingingNotices(CAnswerPopup& popup, const CPhoneSettings* settings, Balloon balloon);

    void Show(const ViewText& title, const std::string& caller);
    void Hide();

private:
    ringing::Notice Current() const;

    CAnswerPopup& popup_;
    const CPhoneSettings* settings_;
    Balloon balloon_;
    bool balloonShown_ = false;
};
