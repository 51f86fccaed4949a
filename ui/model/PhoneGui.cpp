// The engine's events into the window's copies and onto the view.
#include "ui/model/PhoneGui.h"

#include <thread>

#include "app/PhoneSettings.h"
#include "app/core/AppHelpers.h"
#include "app/core/CallItemWrap.h"
#include "app/core/IPhoneEngine.h"
#include "app/core/IPhoneGuiEventHandler.h"
#include "platform/Log.h"
#include "ui/model/IGuiExecutor.h"
#include "ui/model/PhoneGuiLinks.h"

namespace {

// A window text's lookup key, with the English used when the settings have no text for that key.
struct StateText {
    const char* key;
    const char* english;
};

// Maps a line's window call state to its status-line text. The two ringing states share one text,
// as do the two ended states, and any other value shows Unknown.
StateText CallStateText(int state) {
    switch (state) {
        case kWindowCallOnHook: return {"main.dsp.lstatus.hook", "On Hook"};
        case kWindowCallDialling: return {"main.dsp.lstatus.dial", "Dialing"};
        case kWindowCallRingingOut:
        case kWindowCallRingingIn: return {"main.dsp.lstatus.rng", "Ringing"};
        case kWindowCallConnected: return {"main.dsp.lstatus.cnct", "Connected"};
        case kWindowCallOnHold: return {"main.dsp.lstatus.hold", "On Hold"};
        case kWindowCallHeldByOther: return {"main.dsp.lstatus.held", "Put on Hold"};
        case kWindowCallEnded:
        case kWindowCallEndedLocally: return {"main.dsp.lstatus.end", "Call ended"};
        default: return {"main.dsp.lstatus.unk", "Unknown"};
    }
}

// Both ended states count, for lines that have not yet been put back on hook.
bool IsEnded(int state) { return state == kWindowCallEnded || state == kWindowCallEndedLocally; }

// The reason shown while the tunnel is down: the phone system cannot be reached.
constexpr int kServerUnreachableCode = 503;

// A null string from the engine becomes an empty one.
std::string Str(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace

// Maps a SIP reason code to its short reason text. 403/603, 486/600 and 503 are looked up in the
// settings' language, 481/604 has a fixed English text with no key, and any other code gives an
// empty ViewText.
ViewText GetSipErrorText(int sipCode, const CPhoneSettings* settings) {
    // Without settings the English text is used as it stands.
    auto keyed = [settings](const char* key, const char* english) {
        return ViewText{key, english, settings ? settings->GetString(key, english) : std::string(english)};
    };
    switch (sipCode) {
        case 403:
        case 603: return keyed("main.dsp.err.authfail", "Authentication Failed");
        case 481:
        case 604: return ViewText{"", "Does Not Exist", "Does Not Exist"};
        case 486:
        case 600: return keyed("main.dsp.err.busy", "Destination is busy");
        case 503: return keyed("main.dsp.err.unr", "Server unreachable");
        default: return ViewText{};
    }
}

// Fills in the links left empty: a real sleep, the wall clock in seconds and the host resolver.
// Later code then calls them without checking.
PhoneGui::PhoneGui(Links links) : links_(std::move(links)) {
    if (!links_.sleep) links_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!links_.now) links_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    if (!links_.resolveHost) links_.resolveHost = ResolveHostToIp;
}

// The same lookup as GetSipErrorText's; without settings the English text stands.
ViewText PhoneGui::Text(const char* key, const char* english) const {
    const CPhoneSettings* settings = links_.settings;
    return ViewText{key, english, settings ? settings->GetString(key, english) : std::string(english)};
}

void PhoneGui::SetStatus(const char* key, const char* english, int code) {
    ViewText line = Text(key, english);
    if (code != 0) {
        // The status line names the reason in parentheses, as the window does
        // when it shows the line itself.
        line.text += " (" + GetSipErrorText(code, links_.settings).text + ")";
    }
    {
        // statusLine_ keeps what the line last said, for GetStatusLine and the log in OnError. The
        // view is called only after the lock is released, as IPhoneView requires.
        std::lock_guard guard(lock_);
        statusLine_ = line.text;
    }
    if (links_.view) links_.view->SetStatusText(line, code);
}

// Reads the handler under the lock; the caller then uses the pointer without it.
IPhoneGuiEventHandler* PhoneGui::Handler() const {
    std::lock_guard guard(lock_);
    return handler_;
}

void PhoneGui::Sleep(std::chrono::milliseconds d) const { links_.sleep(d); }

// With no executor the work is dropped, not run inline.
void PhoneGui::Post(std::function<void()> work) {
    if (links_.executor) links_.executor->Post(std::move(work));
}

// Starts the engine with the active profile's ports and times. initialised_ is false while the
// engine starts, so IsInitialized reports false until this succeeds.
bool PhoneGui::Initialize() {
    ConnectionProfile profile = links_.settings ? links_.settings->GetActiveProfile() : ConnectionProfile();
    {
        std::lock_guard guard(lock_);
        initialised_ = false;
    }
    int sipPort = profile.SIPPortLocal, firstRtp = profile.RTPPortFirst, lastRtp = profile.RTPPortLast;
    // startPorts may change the three ports in place before the engine gets them.
    if (links_.startPorts) links_.startPorts(sipPort, firstRtp, lastRtp);
    // With useLocalIP set, an empty STUN server is passed.
    const std::string stun = profile.useLocalIP ? std::string() : profile.STUNServer;
    // Without settings, registration time defaults to 120 and retry time to 900.
    const int registrationTime = links_.settings ? links_.settings->registrationTime : 120;
    const int retryTime = links_.settings ? links_.settings->registrationRetryTime : 900;
    // Without an engine, initialised_ stays false and nothing else is set up.
    if (!links_.engine) return false;
    const bool ok = links_.engine->Initialize(sipPort, firstRtp, lastRtp, stun.c_str(), registrationTime, retryTime);
    {
        std::lock_guard guard(lock_);
        initialised_ = ok;
    }
    if (!ok) return false;
    // Sound, the presence collector and the early-sounds flag are set only once the engine has
    // started.
    InitializeSound();
    links_.engine->setPresenceCollector(links_.collector);
    links_.engine->setSuppressEarlySounds(links_.settings ? links_.settings->SuppressEarlySounds : false);
    int volume;
    {
        std::lock_guard guard(lock_);
        volume = volume_;
    }
    // The Mute button starts unmuted and the slider shows the model's stored volume.
    if (links_.view) {
        links_.view->SetMuteButtonMuted(false);
        links_.view->SetVolumeSlider(volume);
    }
    return true;
}

void PhoneGui::InitializeSound() {
    platform::Log(1, "PhoneGui::InitializeSound()\n");
    if (!links_.engine) return;
    // Device ids of the sound layer; an empty one is the system's default device.
    const CPhoneSettings* s = links_.settings;
    links_.engine->initializeSound(s ? s->micDeviceGuid : std::string(), s ? s->playDeviceGuid : std::string(),
                                   s ? s->ringDeviceGuid : std::string());
}

bool PhoneGui::IsInitialized() const {
    std::lock_guard guard(lock_);
    return initialised_;
}

void PhoneGui::SetEventHandler(IPhoneGuiEventHandler* handler) {
    std::lock_guard guard(lock_);
    handler_ = handler;
}

// Refreshes the dial edit, status line, mute drawing and command states from the current line.
// Every flag is worked out under the lock, and the view is called after the lock is released.
void PhoneGui::UpdateLineDisplay() {
    bool clearDial = false, showRemote = false, showState = false, startTimer = false;
    bool muted, tunnelDown = false;
    std::string remote;
    StateText text{};
    {
        std::lock_guard guard(lock_);
        CallItem& slot = Slot(currentLine_);
        const int s = slot.state;
        // While a transfer target is typed the dial edit is the user's: the
        // hold arriving, or any other refresh, must not take digits away
        // that were typed before it (the edit was emptied once, when the
        // mode began).
        const bool typingTarget = TypingTransferTarget(s);
        // An idle or ended line empties the dial edit, unless showRemote below wins.
        if (s == kWindowCallNone || s == kWindowCallOnHook || IsEnded(s)) clearDial = true;
        // A ringing-in or connected call shows the remote user in the dial edit.
        if ((s == kWindowCallRingingIn || s == kWindowCallConnected) && !typingTarget) {
            showRemote = true;
            remote = slot.remoteUser;
        }
        // When OnError has just set an error, its text stays on the status line for this one
        // refresh. The error is cleared either way, so the next refresh shows the line state
        // again.
        if (pendingError_ == 0) {
            showState = true;
            text = CallStateText(s);
            // Transfer mode replaces On Hold with the prompt to pick a target.
            if (transferMode_ && s == kWindowCallOnHold)
                text = {"main.dsp.msg.trans", "Dial a number or select a line to transfer"};
            tunnelDown = TunnelDown();
        }
        pendingError_ = 0;
        // An ended line goes back on hook and stops recording. The 4 s timer then calls this
        // method again, which shows On Hook.
        if (s == kWindowCallNone || IsEnded(s)) {
            slot.state = kWindowCallOnHook;
            slot.recording = false;
            startTimer = true;
        }
        muted = slot.muted;
    }
    IPhoneView* view = links_.view;
    if (!view) return;
    if (showRemote) view->SetDialEditText(remote);
    else if (clearDial) view->SetDialEditText("");
    // While the tunnel is down the line's state would say nothing of it: an
    // idle line cannot call out and a connected call carries no sound.
    if (showState && tunnelDown) ShowTunnelDown();
    else if (showState) SetStatus(text.key, text.english);
    if (startTimer) view->StartLineResetTimer();
    view->SetMuteButtonMuted(muted);
    view->SetCommandChecked(ViewCommand::Mute, muted);
    ShowCommandStates();
}

// Enables and checks commands by the current line's state. A connected line enables Transfer,
// Mute, Record and Hold. A line on hold enables Hold but not the transfer, mute or record
// commands. A line ringing in enables Transfer to Voice Mail.
void PhoneGui::ShowCommandStates() {
    int state;
    bool recording, transfer, keypad;
    {
        std::lock_guard guard(lock_);
        const CallItem& slot = lines_[static_cast<size_t>(currentLine_)];
        state = slot.state;
        recording = slot.recording;
        transfer = transferMode_;
        keypad = KeypadTakesDigits(state);
    }
    IPhoneView* view = links_.view;
    if (!view) return;
    const bool connected = state == kWindowCallConnected;
    view->SetCommandEnabled(ViewCommand::Transfer, connected);
    view->SetCommandEnabled(ViewCommand::BlindTransfer, connected);
    view->SetCommandEnabled(ViewCommand::AttendedTransfer, connected);
    view->SetCommandEnabled(ViewCommand::Mute, connected);
    view->SetCommandEnabled(ViewCommand::Record, connected);
    view->SetCommandEnabled(ViewCommand::TransferToVoiceMail, state == kWindowCallRingingIn);
    view->SetCommandEnabled(ViewCommand::Hold, connected || state == kWindowCallOnHold);
    view->SetCommandChecked(ViewCommand::Record, recording);
    view->SetCommandChecked(ViewCommand::Transfer, transfer);
    // A keypad that takes a click and does nothing with it looks like it
    // took the digit.
    view->SetCommandEnabled(ViewCommand::Keypad, keypad);
}

// For engine events, history rows go to the view at once; ChangeCallState with a vector hands them
// back instead.
void PhoneGui::OnCallStateChanged(ICallItem* item) { ChangeCallState(item, nullptr); }

void PhoneGui::AddHistoryRows(const std::vector<HistoryEntry>& rows) {
    if (IPhoneView* view = links_.view)
        for (const HistoryEntry& entry : rows) view->AddHistoryEntry(entry);
}

// Copies an engine call into its line's slot, writes a history row when a call ends, and then
// starts or stops ringing and refreshes the display. The slot changes under the lock, and every
// view and handler call comes after it.
void PhoneGui::ChangeCallState(ICallItem* item, std::vector<HistoryEntry>* heldRows) {
    if (!item) return;
    const int line = item->GetLine();
    const int n = item->GetState();
    if (line < 0 || line >= kLineCount) {
        platform::Log(1, "PhoneGui::OnCallStateChanged() - call on no line (%i) ignored\n", line);
        return;
    }
    const std::string remote = Str(item->GetRemoteUser());
    bool ringStarts = false, hideOnChange = false, stopTone = false;
    std::vector<HistoryEntry> history;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        // A call that ends after the registration was lost still frees its line.
        if (!Registered() && !(n == kWindowCallOnHook || n == kWindowCallNone || IsEnded(n))) return;
        handler = handler_;
        CallItem& slot = Slot(line);
        // old is the slot as it was before this event; ringing, hiding and history are judged from
        // it.
        const CallItem old = slot;
        const int o = old.state;
        // A call answered without the user shows on its line all the same,
        // but nothing rings for it.
        ringStarts = n == kWindowCallRingingIn && o != kWindowCallRingingIn && !item->IsAutoAnswer();
        // Any change to a state numbered Connected or above hides the ringing notice.
        hideOnChange = n != o && n >= kWindowCallConnected;
        // Every state except the two ringing ones stops the tone, including a repeat of the same
        // state.
        stopTone = n != kWindowCallRingingOut && n != kWindowCallRingingIn;
        const int64_t now = links_.now();
        // A call with a start time that goes on hook or ends gives a row. From is the remote user
        // for an incoming call, else the local user. The row is missed when the call never
        // connected. Start 1000 and now 1065 give 65 s, shown as 00:01:05.
        if (old.startTime > 0 && (n == kWindowCallOnHook || IsEnded(n))) {
            const bool in = old.incoming;
            history.emplace_back(in ? old.remoteUser : old.localUser, in ? old.localUser : old.remoteUser,
                                 now - old.startTime, old.startTime, !old.wasConnected);
        } else if (old.startTime > 0 && n == kWindowCallNone) {
            history.emplace_back(ownExtension_, remote.empty() ? old.remoteUser : remote, 0, old.startTime, true);
        }
        // Once a row is written the slot forgets the start, so a later end event for the same call
        // adds no second row.
        if (!history.empty()) {
            slot.startTime = 0;
            slot.wasConnected = false;
        }
        // Each of these states sets the start to now. A call going from Dialling to Ringing Out
        // therefore counts from the later one.
        if (n == kWindowCallDialling || n == kWindowCallRingingOut || n == kWindowCallRingingIn) {
            slot.startTime = now;
            slot.wasConnected = false;
        } else if (n == kWindowCallConnected) {
            slot.wasConnected = true;
        }
        // Assign comes last, so the engine's fields land while startTime and wasConnected, set
        // above, stay.
        slot.Assign(*item);
    }
    IPhoneView* view = links_.view;
    if (ringStarts) {
        if (links_.window) links_.window->NotifyIncomingCall(remote);
        if (handler) handler->DoPlayRinging(line);
        if (view) view->ShowRingingNotice(Text("main.msg.sf_rng", "Tevra VoIP Client is ringing"), remote);
    }
    if (hideOnChange && view) view->HideRingingNotice();
    if (stopTone) {
        if (handler) handler->DoStopPlaying(line);
        if (view) view->HideRingingNotice();
    }
    // With heldRows, the rows go to the caller, who adds them to the view itself.
    if (heldRows) *heldRows = std::move(history);
    else AddHistoryRows(history);
    UpdateLineDisplay();
}

// Empties one line's slot, keeping its line number, and refreshes the display; a line out of range
// is ignored.
void PhoneGui::ResetLine(ICallItem* item) {
    if (!item) return;
    const int line = item->GetLine();
    if (line < 0 || line >= kLineCount) return;
    {
        std::lock_guard guard(lock_);
        Slot(line).Reset();
    }
    UpdateLineDisplay();
}

// Takes a new registration status and stores it. It sets Available, the presence text and the
// label by state. When the phone has just become registered, it hands any pending dial number to
// the window's thread.
void PhoneGui::OnPhoneStatusChanged(IPhoneStatus* status) {
    if (!status) return;
    // A copy first: the argument may be this window's own status.
    const PhoneStatusValue s(*status);
    std::string label;
    bool dialPending = false;
    {
        std::lock_guard guard(lock_);
        if (shuttingDown_) return;
        // old is read before the copy, so dialPending is true only on the change into Registered,
        // not on a repeat of it.
        const int old = status_.GetState();
        status_.CopyFrom(s);
        dialPending = old != kPhoneRegistered && s.state == kPhoneRegistered;
        // The label is the display name, or the extension when the name is empty.
        label = ownDisplayName_.empty() ? ownExtension_ : ownDisplayName_;
    }
    IPhoneView* view = links_.view;
    // Each checked state is recorded in checked_ under the lock before the view is told.
    auto check = [this, view](ViewCommand command, bool on) {
        {
            std::lock_guard guard(lock_);
            checked_[static_cast<size_t>(command)] = on;
        }
        if (view) view->SetCommandChecked(command, on);
    };
    // Available is unchecked first and checked again only in the two registered states.
    check(ViewCommand::Available, false);
    switch (s.state) {
        case kPhoneNotConnected:
        case kPhoneNotConnectedReason:
            ShowStatusLine();
            if (view) {
                view->SetPresenceText(ViewText{});
                view->SetRegistrationLabel("");
            }
            break;
        case kPhoneDiscovering:
        case kPhoneConnecting: ShowStatusLine(); break;
        case kPhoneRegistered:
        case kPhonePresenceOnly:
            UpdateLineDisplay();
            check(ViewCommand::Available, true);
            check(ViewCommand::QueueLogout, true);
            if (view) {
                view->SetRegistrationLabel(label);
                view->ScrollContactListsToTop();
            }
            if (links_.presence) links_.presence->Notify();
            break;
        default: break;
    }
    // In both registered states the presence text and the online flag follow s.available.
    if (s.state == kPhoneRegistered || s.state == kPhonePresenceOnly) {
        if (view)
            view->SetPresenceText(s.available ? Text("main.dsp.pstatus.avail", "Available")
                                              : Text("main.dsp.pstatus.away", "Away"));
        SetIsOnline(s.available);
        SetIsInQueues(s.inQueues);
    }
    if (dialPending) {
        // Taken from the application on the reporting thread, so that only one
        // registration of this start gets it; dialled on the window's thread,
        // where it waits for the next registration if this one went meanwhile.
        std::string number = links_.takePendingCallNumber ? links_.takePendingCallNumber() : std::string();
        bool waiting;
        {
            std::lock_guard guard(lock_);
            // A newly taken number replaces one already waiting; an empty take keeps the waiting
            // one.
            if (!number.empty()) pendingDial_ = number;
            waiting = !pendingDial_.empty();
        }
        if (waiting) Post([this] { DialPendingNumber(); });
    }
    Sleep(std::chrono::milliseconds(1));
}

// Writes the status line from the registration state. The registered states show the current line
// instead, and a down tunnel wins over every other state. Not connected with a reason appends the
// stored code's text.
void PhoneGui::ShowStatusLine() {
    int state, code;
    bool down;
    {
        std::lock_guard guard(lock_);
        state = status_.GetState();
        code = status_.GetCode();
        down = TunnelDown();
    }
    switch (state) {
        case kPhoneRegistered:
        case kPhonePresenceOnly: UpdateLineDisplay(); return;
        default: break;
    }
    if (down) {
        ShowTunnelDown();
        return;
    }
    switch (state) {
        case kPhoneNotConnected: SetStatus("main.dsp.lstatus.nc", "Not connected"); break;
        case kPhoneNotConnectedReason: SetStatus("main.dsp.lstatus.nc", "Not connected", code); break;
        case kPhoneDiscovering: SetStatus("phone.status.discovering", "Discovering network..."); break;
        case kPhoneConnecting: SetStatus("main.dsp.lstatus.cting", "Connecting..."); break;
        default: break;
    }
}

// 503 makes SetStatus append the Server unreachable reason, giving "Not connected (Server
// unreachable)" in English.
void PhoneGui::ShowTunnelDown() { SetStatus("main.dsp.lstatus.nc", "Not connected", kServerUnreachableCode); }

// Shows the stored status again by passing a copy of it through OnPhoneStatusChanged.
void PhoneGui::ShowOwnStatus() {
    PhoneStatusValue own(status_);
    OnPhoneStatusChanged(&own);
}

// Shows a phone error. pendingError_ keeps the next UpdateLineDisplay from writing over the error
// text. Codes with a text also get the busy tone or a delayed login dialog where they call for it.
void PhoneGui::OnError(int code) {
    {
        std::lock_guard guard(lock_);
        pendingError_ = code;
    }
    IPhoneGuiEventHandler* handler = Handler();
    // Codes with no text leave the status line as it is.
    if (const PhoneErrorText* text = FindPhoneErrorText(code)) {
        SetStatus(text->key, text->english);
        if ((code == kPhoneErrBusy || code == kPhoneErrNotAvailable) && handler) handler->DoPlayBusy();
        if (code == kPhoneErrLoginFailedPin || code == kPhoneErrAuthFailed) {
            // The login dialog is the window's; its thread opens it a second later.
            if (links_.executor && links_.window) {
                IMainWindowActions* window = links_.window;
                links_.executor->PostDelayed(std::chrono::seconds(1), [window] { window->DoLogin(true); });
            }
        }
        platform::Log(1, "PhoneGui::OnError(%s)\n", GetStatusLine().c_str());
    }
    // PhoneErrorPlaysBusy decides the busy tone for codes whether or not they have a text.
    if (handler && PhoneErrorPlaysBusy(code)) handler->DoPlayBusy();
}

// Returns the lowest numbered on-hook line, or -1 when every line is taken; ended lines are put on
// hook along the way.
int PhoneGui::GetFreeLine() {
    std::lock_guard guard(lock_);
    return FirstLineLocked(kWindowCallOnHook);
}

// When a subscription ends while registered, marks the login as a presence-only resubscribe and
// posts Subscribe with a copy of it to the window's thread. Returns false when not registered.
bool PhoneGui::OnSubscriptionFinished() {
    platform::Log(1, "PhoneGui::OnSubscriptionFinished() \n");
    if (!links_.engine || !links_.engine->isRegistered()) return false;
    LoginParams record;
    {
        std::lock_guard guard(lock_);
        login_.presenceOnly = true;
        login_.resubscribe = true;
        record = login_;
    }
    Post([this, record] { Subscribe(record); });
    return true;
}

// Only new messages count; any number above zero shows the notice.
void PhoneGui::SetMessageWaiting(int newMessages, int /*oldMessages*/) {
    if (links_.view) links_.view->ShowMessageWaiting(newMessages > 0);
}

bool PhoneGui::IsMuted() {
    std::lock_guard guard(lock_);
    return Slot(currentLine_).muted;
}

bool PhoneGui::IsRecording() {
    std::lock_guard guard(lock_);
    return Slot(currentLine_).recording;
}

int PhoneGui::GetVolume() {
    std::lock_guard guard(lock_);
    return volume_;
}

int PhoneGui::GetCurrentLine() {
    std::lock_guard guard(lock_);
    return currentLine_;
}

// shuttingDown_ stops later status events from being shown and tunnel changes from rewriting the
// status line; the handler is told after the lock is released.
void PhoneGui::Shutdown() {
    platform::Log(1, "PhoneGui::Shutdown()\n");
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        shuttingDown_ = true;
        handler = handler_;
    }
    if (handler) handler->Shutdown();
}

// A result while discovering moves the status to Connecting, shows it and posts the engine's
// login. A result with no attempts left, while neither registered nor connecting, posts a fresh
// Login. Any other result is ignored.
void PhoneGui::stunCheckResult(const char* /*mappedAddress*/, int /*mappedPort*/, int attemptsLeft) {
    LoginParams record;
    bool finish = false, again = false;
    {
        std::lock_guard guard(lock_);
        const int state = status_.GetState();
        // record is copied under the lock, so the posted work does not read login_ later.
        record = login_;
        if (state == kPhoneDiscovering) {
            finish = true;
            status_.SetState(kPhoneConnecting);
        } else if (state != kPhoneRegistered && state != kPhoneConnecting && attemptsLeft < 1) {
            again = true;
        }
    }
    if (!finish && !again) return;
    platform::Log(1, "PhoneGui::stunCheckResult() - Success, Connecting..\n");
    if (finish) {
        // The registration is the engine's window-thread work; "Connecting..."
        // shows first so that a quick answer is never overwritten by it.
        ShowOwnStatus();
        IPhoneGuiEventHandler* handler = Handler();
        if (handler)
            Post([handler, record]() mutable { handler->postLogin(record); });
    } else {
        Post([this, record] { Login(record); });
    }
}

// Only the last failed attempt while discovering counts. The status becomes Not connected with a
// reason, and the STUN error then replaces the text ShowOwnStatus wrote.
void PhoneGui::stunCheckFailed(const char* /*stunServer*/, int attemptsLeft) {
    {
        std::lock_guard guard(lock_);
        if (status_.GetState() != kPhoneDiscovering || attemptsLeft >= 1) return;
        status_.SetState(kPhoneNotConnectedReason);
    }
    platform::Log(1, "PhoneGui::stunCheckFailed() - Failed multiple times ..\n");
    ShowOwnStatus();
    SetStatus("main.dsp.stun.error", "STUN server error");
}

// Stores the tunnel report. Only a change between down and not down, outside shutdown, rewrites
// the status line, while the dialog's tunnel status is shown for every report.
void PhoneGui::OnTunnelInfo(const TunnelInfo* info) {
    if (!info) return;
    TunnelInfo copy = *info;
    bool changed;
    {
        std::lock_guard guard(lock_);
        const bool wasDown = TunnelDown();
        tunnel_ = copy;
        changed = TunnelDown() != wasDown && !shuttingDown_;
        // The tunnel's news is newer than an error still waiting to be read.
        if (changed) pendingError_ = 0;
    }
    if (changed) {
        platform::Log(1, copy.connected == 0 ? "PhoneGui::OnTunnelInfo() - the tunnel is down\n"
                                             : "PhoneGui::OnTunnelInfo() - the tunnel is no longer down\n");
        ShowStatusLine();
    }
    if (links_.view) links_.view->ShowTunnelStatus(copy);
}

// Fills destination from the line's slot, window state included; a line out of range leaves
// destination unchanged.
void PhoneGui::GetCallItem(CallItemWrap& destination, int line) {
    if (line < 0 || line >= kLineCount) return;
    CallInfo info;
    int state;
    {
        std::lock_guard guard(lock_);
        const CallItem& slot = Slot(line);
        info.incoming = slot.incoming;
        info.lineDisplayName = slot.lineName;
        info.lineUser = slot.localUser;
        info.remoteDisplayName = slot.remoteName;
        info.remoteUser = slot.remoteUser;
        state = slot.state;
    }
    destination = CallItemWrap(info, 0, line);
    destination.SetWindowState(state);
}

CallItem PhoneGui::GetLine(int line) const {
    std::lock_guard guard(lock_);
    return lines_[static_cast<size_t>(line < 0 || line >= kLineCount ? 0 : line)];
}

int PhoneGui::GetLineState() const {
    std::lock_guard guard(lock_);
    return CurrentState();
}

// Icons show only while registered. Dialling, ringing out and connected share the active icon, and
// the two hold states share the held one.
int PhoneGui::GetLineIcon(int line) const {
    if (line < 0 || line >= kLineCount) return kIconIdle;
    std::lock_guard guard(lock_);
    if (!Registered()) return kIconIdle;
    switch (lines_[static_cast<size_t>(line)].state) {
        case kWindowCallDialling:
        case kWindowCallRingingOut:
        case kWindowCallConnected: return kIconActive;
        case kWindowCallOnHold:
        case kWindowCallHeldByOther: return kIconHeld;
        case kWindowCallRingingIn: return kIconRinging;
        default: return kIconIdle;
    }
}

// Lists the lines in the given state, leaving out skip (-1 leaves out none). It also puts ended
// lines on hook, so a search for On Hook finds them. lock_ must be held.
int PhoneGui::FindLinesLocked(std::vector<int>& lines, int state, int skip) {
    lines.clear();
    for (int i = 0; i < kLineCount; ++i) {
        CallItem& slot = Slot(i);
        if (IsEnded(slot.state)) slot.state = kWindowCallOnHook;
        if (i != skip && slot.state == state) lines.push_back(i);
    }
    return static_cast<int>(lines.size());
}

// lock_ must be held; returns -1 when no line is in that state.
int PhoneGui::FirstLineLocked(int state) {
    std::vector<int> found;
    return FindLinesLocked(found, state, -1) > 0 ? found.front() : -1;
}

// The same search, for callers that do not hold the lock.
int PhoneGui::FindLines(std::vector<int>& lines, int state, int skip) {
    std::lock_guard guard(lock_);
    return FindLinesLocked(lines, state, skip);
}

TunnelInfo PhoneGui::GetTunnelInfo() const {
    std::lock_guard guard(lock_);
    return tunnel_;
}

bool PhoneGui::IsTransferMode() const {
    std::lock_guard guard(lock_);
    return transferMode_;
}

std::string PhoneGui::GetDialString() const {
    std::lock_guard guard(lock_);
    return dialString_;
}

void PhoneGui::ClearDialString() {
    std::lock_guard guard(lock_);
    dialString_.clear();
}

std::string PhoneGui::GetLastNumber() const {
    std::lock_guard guard(lock_);
    return lastNumber_;
}

void PhoneGui::SetLastNumber(const std::string& number) {
    std::lock_guard guard(lock_);
    lastNumber_ = number;
}

LoginParams PhoneGui::GetLoginRecord() const {
    std::lock_guard guard(lock_);
    return login_;
}

std::string PhoneGui::GetOwnExtension() const {
    std::lock_guard guard(lock_);
    return ownExtension_;
}

std::string PhoneGui::GetOwnDisplayName() const {
    std::lock_guard guard(lock_);
    return ownDisplayName_;
}

std::string PhoneGui::GetStatusLine() const {
    std::lock_guard guard(lock_);
    return statusLine_;
}
