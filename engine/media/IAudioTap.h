#pragma once
// An optional hook on a call's audio: it sees the 8 kHz 16-bit samples of each
// packet sent and received. Called on the media threads; it must not block.
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"

class IAudioTap : public MTObjects::MTReferencedTypeBase {
public:
    // Two slots the call never uses, kept for taps built against this layout.
    virtual void Reserved1() {}
    virtual void Reserved2() {}
    virtual void OnSentAudio(const int16_t* samples, int count) = 0;
    virtual void OnReceivedAudio(const int16_t* samples, int count) = 0;

protected:
    ~IAudioTap() override = default;
};
