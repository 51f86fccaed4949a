#pragma once
// Call events from the call engine. The call holder is the listener's to release.
#include "engine/mtobjects/THolder.h"

class ICall;

// Kinds of ICallListener::RequestFailed.
enum RequestFailedKind : int {
    kRequestFailedCall = 0,      // the call attempt failed
    kRequestFailedUnhold = 2,    // an unhold re-offer was refused
    kRequestFailedTransfer = 3,  // a transfer failed
};

class ICallListener : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual void dialing(MTObjects::THolder<ICall> call) = 0;
    virtual void ringing(MTObjects::THolder<ICall> call) = 0;
    virtual void established(MTObjects::THolder<ICall> call) = 0;
    virtual void hold(MTObjects::THolder<ICall> call) = 0;  // this side's hold was confirmed
    virtual void held(MTObjects::THolder<ICall> call) = 0;  // the peer put the call on hold
    virtual void ended(MTObjects::THolder<ICall> call) = 0;
    // warning: the first Warning text, or null.
    virtual void RequestFailed(MTObjects::THolder<ICall> call, int kind, int status, const char* warning) = 0;
    virtual void sendLevel(MTObjects::THolder<ICall> call, int peak) = 0;
    virtual void receiveLevel(MTObjects::THolder<ICall> call, int peak) = 0;
    // method: 1 in-band, 2 SIP INFO, 4 RFC 2833; event 0-15.
    virtual void dtmfReceived(MTObjects::THolder<ICall> call, int method, int event, int durationMs) = 0;
    // The call's microphone or speaker went away during the call (unplugged,
    // its sound server's device removed); the call goes on without it. On the
    // SIP stack thread, like the call's other events, once per loss.
    virtual void soundDeviceLost(MTObjects::THolder<ICall> call) { (void)call; }

protected:
    ~ICallListener() override = default;
};
