/*
 * Shows and takes down the ringing notice. Show asks Current which kind the settings call for,
 * then shows the answer popup or calls the balloon callback with a localised text. Hide removes
 * either kind.
 */
#include "ui/dialogs/RingingNotices.h"

#include "app/PhoneSettings.h"
#include "ui/dialogs/AnswerPopup.h"
#include "ui/model/IPhoneView.h"

RingingNotices::RingingNotices(CAnswerPopup& popup, const CPhoneSettings* settings, Balloon balloon)
    : popup_(popup), settings_(settings), balloon_(std::move(balloon)) {}

ringing::Notice RingingNotices::Current() const {
    // With no settings the popup is always used.
    if (!settings_) return ringing::Notice::kPopup;
    return ringing::ChooseNotice(settings_->autoPopup, settings_->SoftPhoneMode);
}

void RingingNotices::Show(const ViewText& title, const std::string& caller) {
    switch (Current()) {
        case ringing::Notice::kNothing: return;
        case ringing::Notice::kPopup: popup_.ShowCall(QString::fromStdString(caller)); return;
        case ringing::Notice::kBalloon: {
            const std::string format =
                settings_ ? settings_->GetString("main.msg.call", "Inbound call from %s") : "Inbound call from %s";
            // The flag is set even when no show callback exists, so Hide still calls clear.
            balloonShown_ = true;
            if (balloon_.show)
                balloon_.show(QString::fromStdString(title.text),
                              QString::fromStdString(ringing::BalloonText(format, caller)), ringing::kBalloonTimeoutMs);
            return;
        }
    }
}

// Whatever was shown goes, even when the ring action changed meanwhile.
void RingingNotices::Hide() {
    // The popup is hidden whenever visible, regardless of the current ring action.
    if (popup_.isVisible()) popup_.hide();
    if (balloonShown_) {
        balloonShown_ = false;
        if (balloon_.clear) balloon_.clear();
    }
}
