#pragma once
// A call's loudspeaker sink, addressed by media time: each received block is
// written at the position its RTP timestamp gives, in milliseconds.
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"

class ISoundPlayer : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual bool Start(int64_t positionMs) = 0;
    virtual bool Stop() = 0;
    // Takes ms milliseconds of 8 kHz 16-bit mono; returns the bytes taken
    // (a dropped block counts as taken; 0 only when the player is unusable).
    virtual int Write(const int16_t* buffer, int ms, int64_t positionMs) = 0;
    virtual void SetMute(bool mute) = 0;
    // Zeroes audio already played, so a stream that stops leaves silence.
    virtual void ClearPlayed() = 0;
    virtual bool IsMuted() = 0;
    // Hundredths of a decibel: 0 full, -10000 silent.
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    // True once after the device stopped under a running player (unplugged,
    // or its sound server's sink went away).
    virtual bool TakeDeviceLoss() { return false; }
    // True from the first loss taken on: the owner replaces this sink and
    // leaves the call's other device alone.
    virtual bool DeviceLost() { return false; }

protected:
    ~ISoundPlayer() override = default;
};
