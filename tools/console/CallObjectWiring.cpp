/*
 * Connects the console to the engine's call implementation: installing its hooks, clearing them
 * with default hooks, and reaching a call's playback device.
 */
#include "tools/console/CallObjectWiring.h"

#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"

namespace console {

void InstallCallObject() { CallImpl::InstallEngineHooks(); }

void RemoveCallObject() { SetEngineHooks(EngineHooks()); }

MTObjects::THolder<ISoundPlayer> SpeakerOf(const MTObjects::THolder<ICall>& call) {
    // The cast gives null for a call of another implementation, so such a call gets an empty
    // holder, just as a null one does.
    auto* impl = call.IsNull() ? nullptr : dynamic_cast<CallImpl*>(call.Get());
    return impl ? impl->Media().GetPlayerDevice() : MTObjects::THolder<ISoundPlayer>();
}

}  // namespace console
