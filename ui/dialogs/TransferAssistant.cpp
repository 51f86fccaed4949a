/*
 * Implements the transfer assistant's steps over ITransferLines, and the adapter that forwards
 * those calls to the phone model. Start records the current line as the call being transferred;
 * blind mode then turns transfer mode on, while attended mode selects a free line for the
 * consultation call and leaves transfer mode off. Transfer dials, and in attended mode it joins on
 * a second press once the consultation line is connected. Cancel hangs up the second line and
 * takes the first one back. Every action is followed by Wait, so the engine's line states have
 * changed before the next check.
 */
#include "ui/dialogs/TransferAssistant.h"

#include <thread>

#include "app/core/AppHelpers.h"
#include "app/core/ICallItem.h"
#include "ui/model/PhoneGui.h"

PhoneGuiTransferLines::PhoneGuiTransferLines(PhoneGui& gui, std::function<void(int)> selectLine,
                                             std::function<void()> wait)
    : gui_(gui), selectLine_(std::move(selectLine)), wait_(std::move(wait)) {}

int PhoneGuiTransferLines::GetCurrentLine() { return gui_.GetCurrentLine(); }
int PhoneGuiTransferLines::GetFreeLine() { return gui_.GetFreeLine(); }
int PhoneGuiTransferLines::GetLineState() { return gui_.GetLineState(); }
bool PhoneGuiTransferLines::IsTransferMode() { return gui_.IsTransferMode(); }
void PhoneGuiTransferLines::SwitchTransferMode() { gui_.SwitchTransferMode(); }
void PhoneGuiTransferLines::SwitchHold() { gui_.SwitchHold(); }
void PhoneGuiTransferLines::HangUp() { gui_.HangUp(); }
void PhoneGuiTransferLines::SetDialString(const std::string& number) { gui_.SetDialString(number); }
void PhoneGuiTransferLines::MakeOrAcceptCall() { gui_.MakeOrAcceptCall(); }

// The injected selection takes precedence, so the window's line buttons, dial edit and icons
// follow; without it the model selects the line on its own.
void PhoneGuiTransferLines::SelectLine(int line) {
    if (selectLine_) selectLine_(line);
    else gui_.SelectLine(line);
}

// An injected wait replaces the fixed kWait sleep of 100 ms.
void PhoneGuiTransferLines::Wait() {
    if (wait_) wait_();
    else std::this_thread::sleep_for(TransferAssistant::kWait);
}

TransferAssistant::TransferAssistant(ITransferLines& lines, Mode mode) : lines_(lines), mode_(mode) {}

// Ends with transfer mode switched on from off. If it was already on, it is toggled off first; if
// it still reads as on after the wait, nothing more is toggled.
void TransferAssistant::TransferModeAfresh() {
    if (lines_.IsTransferMode()) {
        lines_.SwitchTransferMode();
        lines_.Wait();
        if (lines_.IsTransferMode()) return;
    }
    lines_.SwitchTransferMode();
    lines_.Wait();
}

void TransferAssistant::Start() {
    step_ = 1;
    // The call to be transferred is whichever line is current when the dialog opens.
    transferLine_ = lines_.GetCurrentLine();
    secondLine_ = -1;
    if (mode_ == Mode::kBlind) {
        TransferModeAfresh();
        return;
    }
    // With no idle line GetFreeLine gives -1: nothing is selected, step 2 of Transfer keeps
    // returning false, and Cancel skips the hang-up.
    secondLine_ = lines_.GetFreeLine();
    if (secondLine_ >= 0) lines_.SelectLine(secondLine_);
    if (lines_.IsTransferMode()) lines_.SwitchTransferMode();
}

void TransferAssistant::Dial(const std::string& number) {
    // The typed number goes through FilterDialString before MakeOrAcceptCall places it from the
    // dial string.
    lines_.SetDialString(FilterDialString(number));
    lines_.MakeOrAcceptCall();
}

bool TransferAssistant::Transfer(const std::string& number) {
    // Blind mode dials while in transfer mode and ends the dialog at once.
    if (mode_ == Mode::kBlind) {
        Dial(number);
        lines_.Wait();
        return true;
    }
    // Attended step 1 dials the consultation call and returns false, so the dialog stays open with
    // the step 2 prompt and button.
    if (step_ == 1) {
        Dial(number);
        lines_.Wait();
        step_ = 2;
        return false;
    }
    if (secondLine_ < 0) return false;
    // The user may have switched lines meanwhile, so the consultation line is selected again
    // before its state is read.
    if (lines_.GetCurrentLine() != secondLine_) {
        lines_.SelectLine(secondLine_);
        lines_.Wait();
    }
    // Until the consultation call is answered there is nothing to join.
    if (lines_.GetCurrentLine() != secondLine_ || lines_.GetLineState() != kWindowCallConnected) return false;
    // The join: transfer mode is switched on afresh on the connected second line, then the
    // original line is selected.
    TransferModeAfresh();
    lines_.Wait();
    lines_.SelectLine(transferLine_);
    lines_.Wait();
    return true;
}

// The consultation line is hung up first, then transfer mode is left, then the original call is
// brought back. Both lines end as -1, so a second Cancel does nothing.
void TransferAssistant::Cancel() {
    if (secondLine_ >= 0) {
        if (lines_.GetCurrentLine() != secondLine_) {
            lines_.SelectLine(secondLine_);
            lines_.Wait();
        }
        lines_.HangUp();
        lines_.Wait();
    }
    if (transferLine_ >= 0) {
        if (lines_.IsTransferMode()) {
            lines_.SwitchTransferMode();
            lines_.Wait();
        }
        // A line that is not current is only selected; a held line that is already current is
        // resumed with SwitchHold.
        if (lines_.GetCurrentLine() != transferLine_) {
            lines_.SelectLine(transferLine_);
            lines_.Wait();
        } else if (lines_.GetLineState() == kWindowCallOnHold) {
            lines_.SwitchHold();
        }
    }
    transferLine_ = -1;
    secondLine_ = -1;
}

// Each text is a translation key with its English fallback.
TransferAssistant::Text TransferAssistant::Title() const {
    if (mode_ == Mode::kBlind) return {"dlg.xfer.blind", "Blind Transfer"};
    return {"dlg.xfer.attended", "Attended Transfer"};
}

TransferAssistant::Text TransferAssistant::Prompt() const {
    if (mode_ == Mode::kBlind) return {"dlg.xfer.message2", "Enter Extension to transfer to"};
    if (step_ == 1) return {"dlg.xfer.message3", "Enter Extension to call"};
    return {"dlg.xfer.message", "When you are ready press 'Transfer'"};
}

TransferAssistant::Text TransferAssistant::ButtonText() const {
    if (mode_ == Mode::kAttended && step_ == 1) return {"dlg.xfer.call.btn", "Call"};
    return {"dlg.xfer.transfer.btn", "Transfer"};
}
