/*
 * Every ICallListener callback here has an empty body and IsValidImpl returns true. A derived test
 * listener therefore overrides only the events it checks, and the rest fall through to these.
 */
#pragma once
// A call listener that ignores every event; tests override the few they watch.
#include "engine/mtobjects/ICallListener.h"
#include "engine/sip/ICall.h"

class NullCallListener : public ICallListener {
public:
    bool IsValidImpl() const override { return true; }
    void dialing(MTObjects::THolder<ICall>) override {}
    void ringing(MTObjects::THolder<ICall>) override {}
    void established(MTObjects::THolder<ICall>) override {}
    void hold(MTObjects::THolder<ICall>) override {}
    void held(MTObjects::THolder<ICall>) override {}
    void ended(MTObjects::THolder<ICall>) override {}
    // The failure codes and text are dropped unless a subclass overrides this.
    void RequestFailed(MTObjects::THolder<ICall>, int, int, const char*) override {}
    void sendLevel(MTObjects::THolder<ICall>, int) override {}
    void receiveLevel(MTObjects::THolder<ICall>, int) override {}
    void dtmfReceived(MTObjects::THolder<ICall>, int, int, int) override {}
};
