#pragma once
// Every change the phone model makes to the main window. The model calls these
// from whichever thread reported the event (the SIP stack's, the presence
// collector's caller, or the window's own) and never while it holds its lock.
// An implementation copies the arguments and queues the change to the
// window's thread; it must never make the caller wait for that thread.
#include <string>

#include "ui/model/HistoryEntry.h"

struct TunnelInfo;

// A keyed window text: the window keeps the key so it can show the text again
// in another language; text is the lookup already made for the current one.
struct ViewText {
    std::string key;
    std::string english;
    std::string text;
};

// The commands whose enabled or checked state the model sets.
enum class ViewCommand {
    Transfer,          // the Transfer button
    BlindTransfer,
    AttendedTransfer,
    Mute,              // button and command
    Record,
    TransferToVoiceMail,
    Hold,              // button and command
    Available,
    Away,
    QueueLogin,
    QueueLogout,
    Keypad,            // the twelve keypad buttons: enabled while a digit goes somewhere
};

class IPhoneView {
public:
    virtual ~IPhoneView() = default;

    // The status line. code: a SIP reason code, 0 for none; line.text is the
    // whole line as shown, the reason's short text already appended.
    virtual void SetStatusText(const ViewText& line, int code) = 0;
    virtual void SetPresenceText(const ViewText& text) = 0;
    // The registration label; UTF-8.
    virtual void SetRegistrationLabel(const std::string& text) = 0;
    virtual void SetDialEditText(const std::string& text) = 0;
    virtual void SetCommandEnabled(ViewCommand command, bool enabled) = 0;
    virtual void SetCommandChecked(ViewCommand command, bool checked) = 0;
    // The Mute button's muted drawing.
    virtual void SetMuteButtonMuted(bool muted) = 0;
    virtual void SetVolumeSlider(int volume) = 0;
    virtual void ShowMessageWaiting(bool shown) = 0;
    // Starts (or restarts) the 4 s timer whose expiry calls
    // PhoneGui::UpdateLineDisplay on the window's thread.
    virtual void StartLineResetTimer() = 0;
    virtual void AddHistoryEntry(const HistoryEntry& entry) = 0;
    virtual void ScrollContactListsToTop() = 0;
    // The ringing notice by the user's ring action (popup, balloon or nothing).
    virtual void ShowRingingNotice(const ViewText& title, const std::string& caller) = 0;
    virtual void HideRingingNotice() = 0;
    // The Connection Settings dialog's tunnel status, when that dialog is open.
    virtual void ShowTunnelStatus(const TunnelInfo& info) = 0;
};
