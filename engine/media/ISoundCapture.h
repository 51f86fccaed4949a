#pragma once
// A call's microphone source, addressed by media time: each send tick reads
// one block at its position in milliseconds.
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"

class ISoundCapture : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual bool Start(int64_t positionMs) = 0;
    virtual bool Stop() = 0;
    // Fills ms milliseconds of 8 kHz 16-bit mono into buffer; returns the
    // bytes delivered (0: send nothing for this tick).
    virtual int Read(int16_t* buffer, int ms, int64_t positionMs) = 0;
    virtual void SetMute(bool mute) = 0;
    virtual bool IsMuted() = 0;
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    // While a tone is on it replaces the microphone audio. event: DTMF 0-15.
    virtual void StartTone(int event) = 0;
    virtual void StopTone() = 0;
    // How much faster than nominal this source's clock runs.
    virtual double GetClockFactor() { return 1.0; }
    // Probability of dropping an outgoing packet, for sources that simulate loss.
    virtual double GetLossRate() { return 0.0; }
    // Reserved: nothing in the engine asks it; true would mean the source
    // paces itself instead of following a device clock.
    virtual bool HasOwnClock() { return false; }
    // True once after the device stopped under a running capture (unplugged,
    // or its sound server's source went away).
    virtual bool TakeDeviceLoss() { return false; }
    // True from the first loss taken on: the owner replaces this source and
    // leaves the call's other device alone.
    virtual bool DeviceLost() { return false; }

protected:
    ~ISoundCapture() override = default;
};
