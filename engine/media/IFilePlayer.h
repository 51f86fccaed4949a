#pragma once
// A sound file (tone, ring sound) played on the playback or ring device.
#include "engine/mtobjects/MTReferencedTypeBase.h"

class IFilePlayer : public MTObjects::MTReferencedTypeBase {
public:
    // volume in hundredths of a decibel: 0 full, -10000 silent.
    virtual bool Play(int volume) = 0;
    virtual bool Stop() = 0;
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;

protected:
    ~IFilePlayer() override = default;
};
