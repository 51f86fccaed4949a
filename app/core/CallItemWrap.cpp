#include "app/core/CallItemWrap.h"

#include <utility>

#include "engine/sip/ICall.h"

int ToWindowCallState(int engineCallState) {
    switch (engineCallState) {
        case CallStateIncoming: return kWindowCallRingingIn;
        case CallStateOutgoing: return kWindowCallRingingOut;
        case CallStateConnected: return kWindowCallConnected;
        // A hold that is only requested still shows as talking, an unhold
        // only requested still as held: the window changes when the peer agrees.
        case CallStateHoldPending: return kWindowCallConnected;
        case CallStateLocalHold: return kWindowCallOnHold;
        case CallStateUnholdPending: return kWindowCallOnHold;
        case CallStateRemoteHold: return kWindowCallHeldByOther;
        case CallStateEnded: return kWindowCallEnded;
        case CallStateEndedLocally: return kWindowCallEndedLocally;
        case CallStateTransferred: return kWindowCallEndedLocally;
        default: return kWindowCallNone;
    }
}

CallItemWrap::CallItemWrap(MTObjects::THolder<ICall> call) {
    if (call.IsEmpty()) return;
    info_ = call->GetCallInfo();
    state_ = ToWindowCallState(call->GetState());
}

CallItemWrap::CallItemWrap(CallInfo info, int engineCallState, int line)
    : info_(std::move(info)), state_(ToWindowCallState(engineCallState)), line_(line) {}
