#pragma once
// Creates the sound capture and player of each new call. Implemented by the
// phone engine, which knows the configured devices.
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/mtobjects/THolder.h"

struct CallInfo;

class IContentHandlerFactory : public virtual MTObjects::MTReferencedTypeBase {
public:
    // capture stays as it was when no capture device can be opened; player
    // always receives a player, invalid when there is no playback device.
    virtual void CreateContentHandlers(MTObjects::THolder<ISoundCapture>& capture,
                                       MTObjects::THolder<ISoundPlayer>& player, CallInfo info) = 0;

protected:
    ~IContentHandlerFactory() override = default;
};
