// The phone system's presence records of the user's own extension into the
// window: availability, queue log-in, and in desk-phone mode the calls.
#include "platform/Log.h"
#include "ui/model/PhoneGui.h"
#include "ui/model/PhoneGuiLinks.h"

namespace {

// A tuple without the status attribute carries this value; it says nothing.
constexpr uint8_t kNoStatusBits = 255;
// Both values are tested as masks against the away byte. The in-queues bit is checked first, so a
// byte with both set, such as 12, reads as logged in.
constexpr uint8_t kInQueuesBit = 8;
constexpr uint8_t kOutOfQueuesBit = 4;

// One row per desk-phone line state: the state text as the presence record spells it, the text key
// for the status line, and the English text passed along with that key.
struct DeskState {
    const char* state;
    const char* key;
    const char* english;
};

// Exact, case-sensitive matches.
constexpr DeskState kDeskStates[] = {
    {"Closed", "main.dsp.lstatus.unk", "Unknown"},     {"Invalid", "main.dsp.lstatus.unk", "Unknown"},
    {"Open", "main.dsp.lstatus.hook", "On Hook"},      {"Alerting", "main.dsp.lstatus.dial", "Dialing"},
    {"Ringing", "main.dsp.lstatus.rng", "Ringing"},    {"Established", "main.dsp.lstatus.cnct", "Connected"},
    {"Holding", "main.dsp.lstatus.hold", "On Hold"},   {"Held", "main.dsp.lstatus.held", "On Hold"},
};

}  // namespace

// The checked flags change under lock_. The view is called after the guard's scope ends, and only
// for flags that actually flipped. The log line and the presence notification happen on every
// call.
void PhoneGui::SetIsOnline(bool online) {
    bool awayChanged, availableChanged;
    {
        std::lock_guard guard(lock_);
        bool& away = checked_[static_cast<size_t>(ViewCommand::Away)];
        bool& available = checked_[static_cast<size_t>(ViewCommand::Available)];
        awayChanged = away != !online;
        availableChanged = available != online;
        away = !online;
        available = online;
    }
    if (links_.view) {
        if (awayChanged) links_.view->SetCommandChecked(ViewCommand::Away, !online);
        if (availableChanged) links_.view->SetCommandChecked(ViewCommand::Available, online);
    }
    platform::Log(1, "PhoneGui::SetIsOnline() - set(%s)\n", online ? "true" : "false");
    if (links_.presence) links_.presence->Notify();
}

// Unlike SetIsOnline, both commands are pushed to the view on every call, whether or not they
// changed.
void PhoneGui::SetIsInQueues(bool inQueues) {
    {
        std::lock_guard guard(lock_);
        checked_[static_cast<size_t>(ViewCommand::QueueLogout)] = !inQueues;
        checked_[static_cast<size_t>(ViewCommand::QueueLogin)] = inQueues;
    }
    if (links_.view) {
        links_.view->SetCommandChecked(ViewCommand::QueueLogout, !inQueues);
        links_.view->SetCommandChecked(ViewCommand::QueueLogin, inQueues);
    }
    platform::Log(1, "PhoneGui::SetIsInQueues() - set(%s)\n", inQueues ? "true" : "false");
}

void PhoneGui::SetOnline(bool online) {
    status_.SetAvailable(online);
    SetIsOnline(online);
}

// Records for other extensions are ignored, and so is every record while no own extension is
// known.
void PhoneGui::UpdateOwnPresence(const PresenceInfo& entry, bool away) {
    bool disagree;
    {
        std::lock_guard guard(lock_);
        if (ownExtension_.empty() || entry.dn != ownExtension_) return;
        // They disagree when the record's away equals the current online flag. Away while online,
        // or not away while offline, flips status_ here under the lock.
        disagree = away == status_.IsOnline();
        if (disagree) status_.SetAvailable(!away);
    }
    // SetIsOnline takes lock_ itself, so the window update runs only after the guard above is
    // released.
    if (disagree) {
        SetIsOnline(!away);
        ShowOwnStatus();
    }
    const uint8_t bits = entry.away;
    // The value 255 carries no queue information. A byte with neither bit set leaves the queue
    // state as it was.
    if (bits == kNoStatusBits) return;
    if (bits & kInQueuesBit) {
        SetIsInQueues(true);
    } else if (bits & kOutOfQueuesBit) {
        SetIsInQueues(false);
    }
}

void PhoneGui::OnCallPresence(const PresenceInfo& call) {
    std::string own;
    bool needName;
    int state;
    {
        std::lock_guard guard(lock_);
        // Everything needed later is copied under the lock, so the presence lookup and the view
        // calls below run without it.
        if (ownExtension_.empty() || call.dn != ownExtension_) return;
        own = ownExtension_;
        needName = ownDisplayName_.empty();
        state = status_.GetState();
    }
    IPhoneView* view = links_.view;
    // The name is looked up only while none is stored. An empty answer stores nothing, so the next
    // record tries again. Extension 201 and name Ann give the label "201 Ann".
    if (needName && links_.presence) {
        const std::string name = links_.presence->OwnerDisplayName(call.id);
        if (!name.empty()) {
            const std::string label = own + " " + name;
            {
                std::lock_guard guard(lock_);
                ownDisplayName_ = label;
            }
            if (view) view->SetRegistrationLabel(label);
        }
    }
    // Outside desk-phone presence mode, only the registration label is handled.
    if (state != kPhonePresenceOnly) return;
    const DeskState* found = nullptr;
    // Without a break the last matching row wins; the state texts are distinct, so at most one row
    // matches.
    for (const DeskState& d : kDeskStates)
        if (call.state == d.state) found = &d;
    // An unknown state clears the status line.
    if (found) SetStatus(found->key, found->english);
    else SetStatus("", "");
    if (call.state == "Ringing") {
        if (links_.window) links_.window->NotifyIncomingCall(call.other);
        if (view) view->ShowRingingNotice(Text("main.msg.df_rng", "Desk Phone is ringing"), call.other);
    } else if (view) {
        view->HideRingingNotice();
    }
    // On an idle line the dial edit is emptied; otherwise it shows the other party.
    const bool idle = call.state == "Closed" || call.state == "Invalid" || call.state == "Open";
    if (view) view->SetDialEditText(idle ? std::string() : call.other);
}
