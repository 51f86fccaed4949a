#pragma once
// Where the line reaches parts of the engine that are built beside the SIP
// layer: the call object and its media. Each part installs its entry at start-up;
// an empty entry makes the operation do nothing (or fail, for calls).
#include <functional>
#include <string>

#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/CallInfo.h"

class ISIPLine;
class ISIPCall;

struct EngineHooks {
    // A new call object of the line with that listener.
    std::function<MTObjects::THolder<ISIPCall>(MTObjects::THolder<ISIPLine>, MTObjects::THolder<ICallListener>)>
        createCall;
    // Opens the call's media toward host (empty: the local route); false on failure.
    std::function<bool(MTObjects::THolder<ISIPCall>, const std::string& host)> openMediaOffering;
};

// Set once at start-up, before lines exist; read by lines afterwards.
void SetEngineHooks(const EngineHooks& hooks);
const EngineHooks& GetEngineHooks();
