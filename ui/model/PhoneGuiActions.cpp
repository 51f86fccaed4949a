// The user's actions: lines, calls, transfers, digits, login.
#include <cctype>

#include "app/PhoneSettings.h"
#include "app/core/IPhoneEngine.h"
#include "app/core/IPhoneGuiEventHandler.h"
#include "app/core/PhoneErrors.h"
#include "platform/Log.h"
#include "ui/model/PhoneGui.h"
#include "ui/model/IGuiExecutor.h"
#include "ui/model/PhoneGuiLinks.h"

namespace {

// DTMF code of a keypad character; -1 for any other.
int DtmfCode(char c) {
    // Keypad digits give their own value as the DTMF code, so '7' gives 7; '*' and '#' take the
    // two codes after the digits.
    if (c >= '0' && c <= '9') return c - '0';
    if (c == '*') return 10;
    if (c == '#') return 11;
    return -1;
}

}  // namespace

// The copies are read once under the lock and everything after runs unlocked, because the engine
// and the handler must not be called with it held. The order of cases is the rule: a ringing line
// wins, then the redial offer, then dialling, then the transfer, and otherwise the current line is
// answered.
void PhoneGui::MakeOrAcceptCall() {
    int ringing, current, state;
    std::string dial, last;
    bool transfer;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        // A negative result means no line is ringing in.
        ringing = FirstLineLocked(kWindowCallRingingIn);
        current = currentLine_;
        state = CurrentState();
        dial = dialString_;
        last = lastNumber_;
        transfer = transferMode_;
    }
    if (ringing >= 0) {
        // A live call on the current line is put on hold before the ringing one is answered, so
        // the user never has two open calls; the 100 ms give the engine time to start the hold.
        if (state == kWindowCallConnected && links_.engine) {
            // A refused hold means that call has moved on (it ended, or a hold
            // is already under way): the ringing call is answered all the same.
            if (links_.engine->holdCall(current, true))
                Sleep(std::chrono::milliseconds(100));
            else
                platform::Log(1, "PhoneGui::MakeOrAcceptCall() line %i was not put on hold\n", current);
        }
        {
            std::lock_guard guard(lock_);
            // AcceptCall acts only on the current line when it is ringing in, so the ringing line
            // must become current first.
            currentLine_ = ringing;
        }
        AcceptCall();
        return;
    }
    // With nothing typed, the first press on an idle or dialling line only puts the last number
    // into the dial string and the edit box; it is not dialled yet.
    if (dial.empty() && (state == kWindowCallOnHook || state == kWindowCallDialling)) {
        // Offered for redial only: a second press dials it.
        if (SetDialString(last) && links_.view) links_.view->SetDialEditText(last);
        return;
    }
    IPhoneGuiEventHandler* handler = Handler();
    // The dial tone is stopped before the number is dialled.
    if (state == kWindowCallDialling && !dial.empty()) {
        if (handler) handler->DoStopPlaying(current);
        MakeCall(dial);
    } else if (transfer) {
        {
            std::lock_guard guard(lock_);
            transferMode_ = false;
        }
        if (!dial.empty()) BlindTransfer(dial);
        ShowCommandStates();
    } else {
        AcceptCall();
    }
    // The typed text is dropped on every path that reaches here; the ringing and redial paths
    // return earlier and keep it.
    ClearDialString();
}

void PhoneGui::MakeCall(const std::string& number) { StartCall(number, nullptr); }

void PhoneGui::PickupCall(const std::string& number, const std::string& callReference) {
    StartCall(number, &callReference);
}

// When the current line is not already dialling, the first dialling line is taken, else the first
// idle one; SelectLine turns an idle line into a dialling one. If neither exists, the current line
// is used as it stands. True means only that the phone was registered, not that the call started.
bool PhoneGui::StartCall(const std::string& number, const std::string* pickupReference) {
    int target = -1;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return false;
        if (CurrentState() != kWindowCallDialling) {
            target = FirstLineLocked(kWindowCallDialling);
            if (target < 0) target = FirstLineLocked(kWindowCallOnHook);
        }
    }
    // SelectLine takes the lock itself, so it is called outside it.
    if (target >= 0) SelectLine(target);
    int line;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        lastNumber_ = number;
        line = currentLine_;
        handler = handler_;
    }
    if (handler) {
        const bool started = pickupReference
                                 ? handler->MakePickupCall(line, number.c_str(), pickupReference->c_str())
                                 : handler->MakeCall(line, number.c_str());
        // The engine's answer picks the tone: alerting when the call started, busy when it was
        // refused.
        if (started) handler->DoPlayAlerting(line);
        else handler->DoPlayBusy();
    }
    // The slot shows the dialled number as both user and name, whatever the engine answered.
    std::lock_guard guard(lock_);
    Slot(line).remoteUser = number;
    Slot(line).remoteName = number;
    return true;
}

// The number is taken out under the lock, so a second run posted meanwhile finds it empty and
// dials nothing.
void PhoneGui::DialPendingNumber() {
    std::string number;
    {
        std::lock_guard guard(lock_);
        if (!Registered() || pendingDial_.empty()) return;
        number = std::move(pendingDial_);
        // A moved-from string has no promised contents, hence the explicit clear.
        pendingDial_.clear();
    }
    // The registration may have gone again in between: then the number
    // waits for the next one.
    if (!StartCall(number, nullptr)) {
        std::lock_guard guard(lock_);
        // Only restored when no newer start number arrived while the lock was free.
        if (pendingDial_.empty()) pendingDial_ = number;
    }
}

// Returns whether the number was stored; MakeOrAcceptCall shows it in the edit box only then. An
// idle current line is first replaced by the first idle line and selected, which makes it
// dialling.
bool PhoneGui::SetDialString(const std::string& number) {
    int idle = -1;
    {
        std::lock_guard guard(lock_);
        if (number.empty() || !Registered()) return false;
        if (CurrentState() == kWindowCallOnHook) idle = FirstLineLocked(kWindowCallOnHook);
    }
    if (idle >= 0) SelectLine(idle);
    std::lock_guard guard(lock_);
    // The state is read again because SelectLine may have changed it.
    const int s = CurrentState();
    // A transfer target typed before the hold arrived counts as much as one
    // typed after: the user pressed Transfer, so the call is going.
    if (s == kWindowCallDialling || TypingTransferTarget(s)) {
        dialString_ = number;
        return true;
    }
    return false;
}

// Typing into the number box while the current line is idle selects that line, which starts the
// dial tone.
bool PhoneGui::OnDialTyping() {
    int line;
    {
        std::lock_guard guard(lock_);
        if (CurrentState() != kWindowCallOnHook) return false;
        line = currentLine_;
    }
    SelectLine(line);
    return true;
}

// Making the line current lets SwitchHold act on it; SelectLine sets the current line again
// afterwards.
void PhoneGui::HoldLine(int line) {
    {
        std::lock_guard guard(lock_);
        currentLine_ = line;
    }
    SwitchHold();
}

void PhoneGui::SelectLine(int line) {
    if (line < 0 || line >= kLineCount) return;
    std::vector<int> released, toHold;
    int t;
    bool join = false;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        t = Slot(line).state;
        const int c = CurrentState();
        auto inCall = [](int s) { return s == kWindowCallConnected || s == kWindowCallOnHold; };
        // In transfer mode, choosing another line while both lines are in a call joins the two
        // parties instead of switching lines.
        join = transferMode_ && line != currentLine_ && inCall(t) && inCall(c);
        if (join) transferMode_ = false;
    }
    if (join) {
        // The current line's party goes to the selected line's; the current line stays.
        AttendedTransfer(line);
        ClearDialString();
        UpdateLineDisplay();
        return;
    }
    {
        std::lock_guard guard(lock_);
        transferMode_ = false;
        // Going to an idle or held line puts the other dialling lines back on hook; their tones
        // stop below.
        if (t == kWindowCallOnHook || t == kWindowCallOnHold) {
            FindLinesLocked(released, kWindowCallDialling, line);
            for (int i : released) Slot(i).state = kWindowCallOnHook;
        }
        // Other connected lines are put on hold so that only the selected line is live.
        if (t == kWindowCallOnHook || t == kWindowCallOnHold || t == kWindowCallRingingIn)
            FindLinesLocked(toHold, kWindowCallConnected, line);
    }
    IPhoneGuiEventHandler* handler = Handler();
    for (int i : released)
        if (handler) handler->DoStopPlaying(i);
    for (int i : toHold) HoldLine(i);
    {
        std::lock_guard guard(lock_);
        currentLine_ = line;
        // The copy changes before the engine is told: ringing out goes straight to on hook while
        // the hang-up is sent below.
        if (t == kWindowCallOnHook) Slot(line).state = kWindowCallDialling;
        else if (t == kWindowCallDialling || t == kWindowCallRingingOut) Slot(line).state = kWindowCallOnHook;
    }
    switch (t) {
        case kWindowCallOnHook:
            if (handler) handler->DoPlayDialtone(line);
            break;
        case kWindowCallDialling:
            if (handler) handler->DoStopPlaying(line);
            break;
        case kWindowCallRingingOut:
            if (handler) {
                handler->HangUp(line);
                handler->DoStopPlaying(line);
            }
            break;
        case kWindowCallRingingIn: AcceptCall(); break;
        case kWindowCallConnected:
        case kWindowCallOnHold: SwitchHold(); break;
        default: break;
    }
    ClearDialString();
    UpdateLineDisplay();
}

// In transfer mode the press only cancels the mode, marked by -2. Otherwise a line ringing in is
// refused before the current call is ended, and only the current line's tone needs stopping.
void PhoneGui::HangUp() {
    int target = -1;
    bool stopTone = false;
    CallItem ended;
    {
        // Ending a call needs no registration: a line whose registration or
        // local tunnel service is gone keeps its call until the user ends it.
        std::lock_guard guard(lock_);
        if (transferMode_) {
            transferMode_ = false;
            target = -2;
        } else {
            target = FirstLineLocked(kWindowCallRingingIn);
            const int s = CurrentState();
            if (target < 0 && (s == kWindowCallDialling || s == kWindowCallRingingOut || s == kWindowCallConnected ||
                               s == kWindowCallOnHold || s == kWindowCallHeldByOther)) {
                target = currentLine_;
                stopTone = true;
            }
            if (target >= 0) {
                ended = Slot(target);
                // The copy with state on hook goes through ChangeCallState as if the engine had
                // reported the end.
                ended.state = kWindowCallOnHook;
            }
        }
    }
    if (target == -2) {
        UpdateLineDisplay();
        return;
    }
    if (target >= 0) {
        // Reported to itself first: the tone stops and the notice goes before
        // the engine hears of it. The call's history row waits until the
        // hang-up is on its way: writing a long history takes a while, and a
        // program killed meanwhile would leave the far phone in the call.
        std::vector<HistoryEntry> rows;
        ChangeCallState(&ended, &rows);
        if (IPhoneGuiEventHandler* handler = Handler()) {
            handler->HangUp(target);
            if (stopTone) handler->DoStopPlaying(target);
        }
        AddHistoryRows(rows);
    }
    ClearDialString();
}

// Only the current line is answered, and only while it rings in.
void PhoneGui::AcceptCall() {
    int line;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!Registered() || CurrentState() != kWindowCallRingingIn) return;
        line = currentLine_;
        handler = handler_;
    }
    if (handler) handler->AcceptCall(line);
    platform::Log(1, "PhoneGui::AcceptCall() Accepting call on line %i\n", line);
}

// Returns whether the digit was used. In a connected call outside transfer mode it is sent as
// DTMF, and any other character is refused. Otherwise, for example on an idle current line, '5'
// selects the first idle line (dial tone, state dialling) and the dial string becomes "5".
bool PhoneGui::PressDigit(char digit) {
    int line, state, idle = -1;
    bool transfer;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return false;
        line = currentLine_;
        state = CurrentState();
        transfer = transferMode_;
        if (state == kWindowCallOnHook) idle = FirstLineLocked(kWindowCallOnHook);
    }
    if (state == kWindowCallConnected && !transfer) {
        const int code = DtmfCode(digit);
        if (code < 0) return false;
        if (IPhoneGuiEventHandler* handler = Handler()) handler->SendDtmf(line, code);
        return true;
    }
    bool used = false;
    if (idle >= 0) {
        SelectLine(idle);
        used = true;
    }
    std::lock_guard guard(lock_);
    // The state is read again after SelectLine, which may have moved the line to dialling.
    if (CurrentState() == kWindowCallDialling || TypingTransferTarget(CurrentState())) {
        dialString_ += digit;
        used = true;
    }
    return used;
}

void PhoneGui::SwitchHold() {
    int line, state;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        line = currentLine_;
        state = CurrentState();
        handler = handler_;
    }
    if (!handler) return;
    // The copy changes only when the engine reports the new state; a refused
    // request leaves it as it is.
    if (state != kWindowCallConnected && state != kWindowCallOnHold) return;
    // A connected call is held; a held call is retrieved.
    const bool hold = state == kWindowCallConnected;
    if (!handler->HoldCall(line, hold))
        platform::Log(1, "PhoneGui::SwitchHold() line %i: the %s was refused\n", line, hold ? "hold" : "retrieve");
}

// The member pointer picks muted or recording. The flag is flipped under the lock, and the new
// value is handed back with the line and the handler so the handler is called unlocked.
std::optional<PhoneGui::FlippedFlag> PhoneGui::FlipCurrentLineFlag(bool CallItem::*flag) {
    std::lock_guard guard(lock_);
    if (!Registered()) return std::nullopt;
    const int line = currentLine_;
    bool& value = Slot(line).*flag;
    value = !value;
    return FlippedFlag{line, value, handler_};
}

void PhoneGui::SwitchMute() {
    const auto flip = FlipCurrentLineFlag(&CallItem::muted);
    if (!flip) return;
    if (flip->handler) flip->handler->MuteCall(flip->line, flip->on);
    if (links_.view) links_.view->SetMuteButtonMuted(flip->on);
}

void PhoneGui::SwitchRecord() {
    const auto flip = FlipCurrentLineFlag(&CallItem::recording);
    if (!flip) return;
    if (flip->handler) flip->handler->RecordCall(flip->line, flip->on);
    if (links_.view) links_.view->SetCommandChecked(ViewCommand::Record, flip->on);
    platform::Log(1, "PhoneGui::SwitchRecord() line %i rec=%i \n", flip->line, flip->on ? 1 : 0);
}

// Only a line in a call can enter or leave transfer mode. Entering on a connected call holds it
// first and waits 100 ms; a held call needs no hold, and leaving the mode retrieves nothing.
void PhoneGui::SwitchTransferMode() {
    bool holdFirst = false;
    {
        std::lock_guard guard(lock_);
        const int s = CurrentState();
        if (s != kWindowCallConnected && s != kWindowCallOnHold) return;
        transferMode_ = !transferMode_;
        holdFirst = transferMode_ && s == kWindowCallConnected;
        // The target starts empty: nothing typed for an earlier call or
        // transfer goes to this one.
        if (transferMode_) dialString_.clear();
    }
    if (holdFirst) {
        SwitchHold();
        Sleep(std::chrono::milliseconds(100));
    }
    ShowCommandStates();
}

// The current line's call goes to the number without a consultation call.
void PhoneGui::BlindTransfer(const std::string& number) {
    int line;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        line = currentLine_;
        handler = handler_;
    }
    if (handler) handler->BlindTransfer(line, number.c_str());
    platform::Log(1, "PhoneGui::BlindTransfer() line %i to destination %s\n", line, number.c_str());
}

// The current line's call is joined with otherLine's.
void PhoneGui::AttendedTransfer(int otherLine) {
    int line;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        line = currentLine_;
        handler = handler_;
    }
    if (handler) handler->AttendedTransfer(line, otherLine);
    platform::Log(1, "PhoneGui::AttendedTransfer() lines %i and %i \n", line, otherLine);
}

// The first line ringing in is diverted, whichever line is current.
void PhoneGui::DivertToVMail() {
    int line;
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        line = FirstLineLocked(kWindowCallRingingIn);
        handler = handler_;
    }
    if (handler) handler->DivertToVMail(line);
    platform::Log(1, "PhoneGui::DivertToVMail() line %i to VoiceMail\n", line);
}

// The copy, which GetVolume returns, changes only after the handler was told.
void PhoneGui::SetVolume(int volume) {
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!Registered()) return;
        handler = handler_;
    }
    if (handler) handler->SetVolume(volume);
    std::lock_guard guard(lock_);
    volume_ = volume;
}

// Login needs only initialisation, not registration. The two flags are cleared so the engine does
// a full login rather than a presence-only one or a renewal.
void PhoneGui::Login(LoginParams params) {
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!initialised_) return;
        handler = handler_;
    }
    platform::Log(1, "PhoneGui::Login() \n");
    const ConnectionProfile profile = links_.settings ? links_.settings->GetActiveProfile() : ConnectionProfile();
    params.presenceOnly = false;
    params.resubscribe = false;
    {
        std::lock_guard guard(lock_);
        login_ = params;
        ownExtension_ = params.user;
        ownDisplayName_.clear();
    }
    // DTMF and codecs follow the active profile before the engine logs in.
    if (handler) {
        handler->SetDtmfOptions(profile.dtmfSupportRfc, profile.dtmfSupportInband, profile.dtmfSupportSipinfo,
                                profile.dtmfPayload);
        handler->SetCodecs(profile.codecs);
    }
    if (links_.tunnel) links_.tunnel->UpdateTunnelConfig();
    unsigned watch = 0;
    {
        std::lock_guard guard(lock_);
        // The new generation stops the watch of any earlier login, whose generation no longer
        // matches.
        watch = ++tunnelWatch_;
        tunnelServiceStopped_ = false;
    }
    if (profile.UseBridge) WatchTunnelService(watch);
    ConnectToBridge();
    if (handler) handler->Logout();
    // Without STUN discovery (local IP or tunnel), both login steps run at once; otherwise the
    // status becomes discovering and only preLogin runs here.
    if (profile.useLocalIP || profile.UseBridge) {
        platform::Log(1, "PhoneGui::Login() preLogin/postLogin()\n");
        if (handler) {
            handler->preLogin(params);
            handler->postLogin(params);
        }
        return;
    }
    {
        std::lock_guard guard(lock_);
        status_.SetState(kPhoneDiscovering);
    }
    platform::Log(1, "PhoneGui::Login() preLogin\n");
    if (handler) handler->preLogin(params);
    ShowOwnStatus();
}

// The check reposts itself every 2000 ms while its generation is current and no shutdown began.
// The generation is checked before and after ServiceStopped, because the lock is free during that
// call. A stop is reported once, on the change from running to stopped; a restarted service clears
// the flag so a later stop is reported again.
void PhoneGui::WatchTunnelService(unsigned generation) {
    if (!links_.tunnel || !links_.executor) return;
    links_.executor->PostDelayed(kTunnelServiceWatchInterval, [this, generation] {
        auto current = [&] {
            std::lock_guard guard(lock_);
            return !shuttingDown_ && generation == tunnelWatch_;
        };
        if (!current()) return;
        const bool stopped = links_.tunnel->ServiceStopped();
        bool report = false;
        {
            std::lock_guard guard(lock_);
            if (shuttingDown_ || generation != tunnelWatch_) return;
            report = stopped && !tunnelServiceStopped_;
            tunnelServiceStopped_ = stopped;
        }
        if (report) {
            platform::Log(1, "PhoneGui: the local tunnel service has stopped\n");
            if (const PhoneErrorText* text = FindPhoneErrorText(kPhoneErrServerUnreachable))
                SetStatus(text->key, text->english);
        }
        WatchTunnelService(generation);
    });
}

// Unlike Login, the parameters go to the engine as given, and false means the model was not
// initialised.
bool PhoneGui::Subscribe(LoginParams params) {
    IPhoneGuiEventHandler* handler;
    {
        std::lock_guard guard(lock_);
        if (!initialised_) return false;
        handler = handler_;
    }
    ConnectToBridge();
    {
        std::lock_guard guard(lock_);
        login_ = params;
    }
    if (handler) handler->DoSubscribe(params);
    std::lock_guard guard(lock_);
    ownExtension_ = params.user;
    ownDisplayName_.clear();
    return true;
}

// throughTunnel_ is set on every call, even without a tunnel, so TunnelDown ignores reports about
// an earlier login's tunnel.
void PhoneGui::ConnectToBridge() {
    const ConnectionProfile profile = links_.settings ? links_.settings->GetActiveProfile() : ConnectionProfile();
    const bool throughTunnel = profile.UseBridge && !profile.BridgeRemoteHost.empty();
    {
        std::lock_guard guard(lock_);
        throughTunnel_ = throughTunnel;
    }
    if (!throughTunnel) return;
    TunnelInfo info;
    info.localBridgeName = "VoIPClientsBridge";
    info.remoteBridgeName = "ServerBridge";
    info.remotePassword = profile.BridgeRemotePassword;
    info.remoteAddress = profile.BridgeRemoteHost;
    // A host that starts with a letter is resolved to dotted IPv4 text; one that starts with a
    // digit is used as given. The empty check above guards the first character.
    if (std::isalpha(static_cast<unsigned char>(info.remoteAddress[0])))
        info.remoteAddress = links_.resolveHost(info.remoteAddress);
    info.port = static_cast<uint16_t>(profile.BridgeRemotePort);
    info.kind = TunnelInfo::kConnect;
    IPhoneGuiEventHandler* handler = Handler();
    if (handler) handler->ConfigureBridge(info, profile.BridgePort, nullptr);
    // The 500 ms give the service time to connect before its state is asked for.
    Sleep(std::chrono::milliseconds(500));
    info.kind = TunnelInfo::kQuery;
    if (handler) handler->ConfigureBridge(info, profile.BridgePort, nullptr);
    platform::Log(1, "PhoneGui::ConnectToBridge() - ip(%s:%i)\n", info.remoteAddress.c_str(),
                  static_cast<int>(info.port));
}

// These forwarders need neither the lock nor registration.
void PhoneGui::DialFeatureCode(const std::string& code) {
    if (links_.engine) links_.engine->makeBackOfficeCall(code.c_str());
}

void PhoneGui::SetSuppressEarlySounds(bool suppress) {
    if (links_.engine) links_.engine->setSuppressEarlySounds(suppress);
}

IPresenceCollector* PhoneGui::GetPresenceCollector() {
    return links_.engine ? links_.engine->getPresenceCollector() : nullptr;
}

void PhoneGui::SetDtmfOptions(bool rfc2833, bool inBand, bool sipInfo, int payloadType) {
    if (IPhoneGuiEventHandler* handler = Handler()) handler->SetDtmfOptions(rfc2833, inBand, sipInfo, payloadType);
}

void PhoneGui::SetCodecs(const std::vector<std::string>& codecNames) {
    if (IPhoneGuiEventHandler* handler = Handler()) handler->SetCodecs(codecNames);
}
