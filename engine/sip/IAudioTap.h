#pragma once
// An optional hook on a call's audio: it sees the samples of each packet sent
// and each packet decoded. Nothing in the engine implements it.
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"

class IAudioTap : public MTObjects::MTReferencedTypeBase {
public:
    virtual void Reserved1() = 0;
    virtual void Reserved2() = 0;
    virtual void OnSentAudio(const int16_t* samples, int count) = 0;
    virtual void OnReceivedAudio(const int16_t* samples, int count) = 0;

protected:
    ~IAudioTap() override = default;
};
