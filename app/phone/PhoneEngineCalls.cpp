// The phone engine's three call slots: the window's call operations, the
// incoming-call event of the line and the events of every call.
#include <string>

#include "app/core/IPhoneGui.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/PhoneEngine.h"
#include "app/phone/SipStatusError.h"

using MTObjects::THolder;

namespace {
constexpr int kDtmfDurationMs = 250;

const char* CallStateNameOf(const THolder<ICall>& call) { return StateName(static_cast<CallState>(call->GetState())); }
}  // namespace

void PhoneEngine::LogRefused(const char* operation, int line, const THolder<ICall>& call) const {
    Log("* %s() - line %i refused by the call (%s)\n", operation, line, CallStateNameOf(call));
}

void PhoneEngine::PutCall(int line, THolder<ICall> call) {
    THolder<ICall> replaced;
    bool stale;
    {
        std::lock_guard guard(lock_);
        replaced = std::move(calls_[static_cast<size_t>(line)]);
        calls_[static_cast<size_t>(line)] = std::move(call);
        // The devices changed while the call's were being made: it moves to
        // the new ones before it talks.
        callEra_[static_cast<size_t>(line)] = handlersEra_;
        stale = handlersEra_ != deviceEra_;
        soundToldFor_[static_cast<size_t>(line)] = nullptr;
    }
    if (stale) PostDeviceJob([this] { RenewStaleCalls(THolder<ICall>()); });
}

int PhoneEngine::FindSlot(const THolder<ICall>& call) const {
    if (call.IsNull()) return -1;
    std::lock_guard guard(lock_);
    for (int i = 0; i < kLineCount; ++i)
        if (calls_[static_cast<size_t>(i)].Get() == call.Get()) return i;
    return -1;
}

// ---- making calls -----------------------------------------------------------

void PhoneEngine::ReportPlaced(int line, const THolder<ICall>& call, const char* destination) {
    IPhoneGui* gui = Gui();
    if (!gui) return;
    // The window hears of the call as it is placed, so a call refused before
    // it rings (busy right after 100 Trying) is still a call it dialled. What
    // happened to it before it reached its slot is told after that, again.
    CallInfo info = call->GetCallInfo();
    if (info.remoteUser.empty()) info.remoteUser = destination;
    CallItemWrap placed(info, CallStateNone, line);
    placed.SetWindowState(kWindowCallDialling);
    gui->OnCallStateChanged(&placed);
    if (call->GetState() != CallStateNone) updateCallItem(call);
}

void PhoneEngine::ReportNotPlaced(int line, const char* destination) {
    Log("* line %i made no call to %s: its media could not be opened\n", line, destination);
    IPhoneGui* gui = Gui();
    if (!gui) return;
    // Dialled first, so the window has the call to write into the history;
    // the reason before the failure, which then keeps it on show.
    CallInfo info;
    info.remoteUser = destination;
    CallItemWrap item(info, CallStateNone, line);
    item.SetWindowState(kWindowCallDialling);
    gui->OnCallStateChanged(&item);
    gui->OnError(kPhoneErrNoMediaPort);
    item.SetWindowState(kWindowCallNone);
    gui->OnCallStateChanged(&item);
}

bool PhoneEngine::IsLineBusy(int line) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return false;
    const int state = call->GetState();
    if (state == CallStateEnded || state == CallStateEndedLocally || state == CallStateTransferred ||
        state >= CallStateFailedNotFound)
        return false;
    // A call already hung up is on its way out (its BYE or CANCEL is sent);
    // the line is the user's again at once.
    return !call->IsHangupRequested();
}

bool PhoneEngine::makeCall(int line, const char* destination) {
    const char* target = destination ? destination : "";
    Log("* makeCall() - line %i dest %s\n", line, target);
    if (!IsLineIndex(line)) return false;
    if (IsLineBusy(line)) {
        Log("* makeCall() - line %i is busy\n", line);
        return false;
    }
    THolder<ILine> sipLine = GetLine();
    if (sipLine.IsEmpty()) return false;
    THolder<ICall> call = sipLine->MakeCall(target, THolder<ICallListener>());
    const bool ok = IsUsable(call);
    PutCall(line, call);
    if (ok)
        ReportPlaced(line, call, target);
    else
        ReportNotPlaced(line, target);
    return ok;
}

bool PhoneEngine::makePickupCall(int line, const char* destination, const char* callId) {
    const char* target = destination ? destination : "";
    const std::string id = callId ? callId : "";
    Log("* makePickupCall() - line %i dest %s call=%s\n", line, target, id.c_str());
    if (!IsLineIndex(line)) return false;
    if (IsLineBusy(line)) {
        Log("* makePickupCall() - line %i is busy\n", line);
        return false;
    }
    THolder<ILine> sipLine = GetLine();
    if (sipLine.IsEmpty()) return false;
    const std::string replaces = "TevraCallID=" + id;
    THolder<ICall> call = sipLine->MakeCallWithReplaces(target, replaces.c_str(), THolder<ICallListener>());
    const bool ok = IsUsable(call);
    PutCall(line, call);
    if (ok)
        ReportPlaced(line, call, target);
    else
        ReportNotPlaced(line, target);
    return ok;
}

// ---- acting on the call of a line -------------------------------------------

void PhoneEngine::acceptCall(int line) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return;
    Log("* acceptCall() - line %i\n", line);
    if (!call->Accept()) LogRefused("acceptCall", line, call);
}

void PhoneEngine::cancelCall(int line) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return;
    Log("* cancelCall() - line %i\n", line);
    if (!call->Hangup()) LogRefused("cancelCall", line, call);
}

bool PhoneEngine::holdCall(int line, bool hold) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return false;
    const int state = call->GetState();
    bool asked = false;
    if (hold && state == CallStateConnected) {
        Log("* holdCall() - hold line %i\n", line);
        asked = call->Hold();
    } else if (!hold && state == CallStateLocalHold) {
        Log("* holdCall() - retrieve line %i\n", line);
        asked = call->Unhold();
        // A stored device that came back while the call was held, or that
        // the call did not take because it was talking, is taken now: the
        // call has played nothing since the hold.
        if (asked) {
            PostDeviceJob([this, call] {
                ReturnToStoredDevices();
                RenewStaleCalls(call);
            });
        }
    } else {
        return false;
    }
    // The call moved on between the look and the request (it ended, or the
    // peer put it on hold): its own event tells the window where it is, and
    // the caller hears that no hold is coming.
    if (!asked) LogRefused("holdCall", line, call);
    return asked;
}

void PhoneEngine::muteCall(bool mute) {
    IPhoneGui* gui = Gui();
    if (!gui) return;
    THolder<ICall> call = GetCall(gui->GetCurrentLine());
    if (!IsUsable(call)) return;
    Log("* muteCall() - %s\n", mute ? "true" : "false");
    call->Mute(mute);
}

void PhoneEngine::recordCall(int line, bool record) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return;
    Log("* recordCall() - line %i = %s\n", line, record ? "true" : "false");
    call->Record(record);
}

void PhoneEngine::setVolume(int volume) {
    IPhoneGui* gui = Gui();
    if (!gui) return;
    THolder<ICall> call = GetCall(gui->GetCurrentLine());
    if (!IsUsable(call)) return;
    call->SetPlayerVolume(volume);
}

void PhoneEngine::BXfer(int line, const char* destination) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return;
    const char* target = destination ? destination : "";
    Log("* BXfer() - line %i to %s\n", line, target);
    if (!call->BlindTransfer(target)) LogRefused("BXfer", line, call);
}

void PhoneEngine::AXfer(int line, int otherLine) {
    THolder<ICall> call = GetCall(line);
    THolder<ICall> other = GetCall(otherLine);
    if (!IsUsable(call) || !IsUsable(other)) return;
    Log("* AXfer() - line %i to line %i\n", line, otherLine);
    if (!call->AttendedTransfer(other)) LogRefused("AXfer", line, call);
}

void PhoneEngine::divertToVM(int line, const char* user, const char* server, int port) {
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call)) return;
    // Port 0 is the server's default port, as for the login.
    const int serverPort = port > 0 ? port : 5060;
    const std::string address = std::string("sip:") + (user ? user : "") + "@" + (server ? server : "") + ":" +
                                std::to_string(serverPort) + ";user=vmail";
    Log("* divertToVM() - line %i to %s\n", line, address.c_str());
    if (!call->Divert(address.c_str())) LogRefused("divertToVM", line, call);
}

void PhoneEngine::sendDtmf(int line, int digit) {
    if (digit < 0 || digit > 15) return;
    THolder<ICall> call = GetCall(line);
    if (!IsUsable(call) || call->GetState() != CallStateConnected) return;
    THolder<ILine> callLine = call->GetLine();
    if (callLine.IsEmpty()) return;
    if (!call->SendDTMF(digit, kDtmfDurationMs, callLine->GetSettings().dtmfType_)) LogRefused("sendDtmf", line, call);
}

// ---- the line's incoming calls ----------------------------------------------

void PhoneEngine::newCall(THolder<ILine> line, THolder<ICall> call) {
    if (line.IsEmpty() || call.IsEmpty()) return;
    CallItemWrap item(call);
    IPhoneGui* gui = Gui();
    int free = gui ? gui->GetFreeLine() : -1;
    Log("* newCall()- to freeline %i\n", free);
    if (!IsLineIndex(free)) {
        // Every line is busy (or the window named none we have): refuse at once.
        if (!call->Hangup()) LogRefused("newCall", free, call);
        return;
    }
    PutCall(free, call);
    item.SetLine(free);
    // A call answered without the user shows on its line as any call does:
    // the window hears of it before it is answered.
    if (gui) gui->OnCallStateChanged(&item);
    if (call->GetCallInfo().autoAnswer && !call->Accept()) LogRefused("newCall", free, call);
}

// ---- call events --------------------------------------------------------------

void PhoneEngine::updateCallItem(THolder<ICall> call) {
    const int slot = FindSlot(call);
    if (slot < 0) return;
    CallItemWrap item(call);
    item.SetLine(slot);
    if (IPhoneGui* gui = Gui()) gui->OnCallStateChanged(&item);
}

void PhoneEngine::SetSpeakerMuted(const THolder<ICall>& call, bool muted) {
    if (suppressEarlySounds_.load() && !call.IsEmpty()) call->MuteSpeaker(muted);
}

void PhoneEngine::dialing(THolder<ICall> call) {
    Log("* dialing()\n");
    updateCallItem(call);
    SetSpeakerMuted(call, true);
}

void PhoneEngine::ringing(THolder<ICall> call) {
    Log("* ringing()\n");
    if (!call.IsEmpty() && call->GetCallInfo().autoAnswer) {
        if (!call->Accept()) LogRefused("ringing", FindSlot(call), call);
    } else {
        updateCallItem(call);
    }
}

void PhoneEngine::established(THolder<ICall> call) {
    Log("* established()\n");
    updateCallItem(call);
    SetSpeakerMuted(call, false);
    // A call without sound says so where the user looks, not as a bare
    // "Connected"; whether it has any is found off the stack thread.
    if (FindSlot(call) >= 0) PostDeviceJob([this, call] { TellMissingSound(call); });
}

void PhoneEngine::hold(THolder<ICall> call) {
    Log("* hold()\n");
    updateCallItem(call);
}

void PhoneEngine::held(THolder<ICall> call) {
    Log("* held()\n");
    updateCallItem(call);
}

void PhoneEngine::ended(THolder<ICall> call) {
    Log("* ended()\n");
    updateCallItem(call);
    SetSpeakerMuted(call, true);
}

void PhoneEngine::RequestFailed(THolder<ICall> call, int kind, int status, const char*) {
    Log("* RequestFailed()\n");
    int code = ErrorCodeForSipStatus(status);
    // A call in fails only by this side's own refusal, sent when the user
    // answers: its 503 says this side could open no media port for it, not
    // that a server is unreachable.
    if (kind == kRequestFailedCall && status == 503 && !call.IsEmpty() && call->GetCallInfo().incoming)
        code = kPhoneErrNoMediaPort;
    if (IPhoneGui* gui = Gui()) gui->OnError(code);
    playBusy();
}

