#pragma once
// The media face of a call, as far as the RTP engine's threads use it.
// The call's media path extends this interface with its set-up operations.
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"

class IRTPCall : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual int GetRTPSocket() = 0;
    virtual int GetRTCPSocket() = 0;
    // Media milliseconds since the call's media timer started; the call sends
    // whatever packets are due by then.
    virtual void OnSendTick(uint32_t elapsedMs) = 0;
    // kind 0: the RTP socket is readable, 1: the RTCP socket. The call drains it.
    virtual void OnReceive(int kind) = 0;
    // Stretches media time to the sound device's clock; 1.0 without a device.
    virtual double GetClockFactor() = 0;

protected:
    ~IRTPCall() override = default;
};
