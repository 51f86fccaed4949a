#pragma once
// Hooks the engine's call object into the lines. Kept apart: it is the one
// place that knows which part of the engine makes the calls.
#include "engine/media/ISoundPlayer.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/ICall.h"

namespace console {

void InstallCallObject();
void RemoveCallObject();
// The player the call plays its audio on; empty when it has none.
MTObjects::THolder<ISoundPlayer> SpeakerOf(const MTObjects::THolder<ICall>& call);

}  // namespace console
