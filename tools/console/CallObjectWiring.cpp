#include "tools/console/CallObjectWiring.h"

#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"

namespace console {

void InstallCallObject() { CallImpl::InstallEngineHooks(); }

void RemoveCallObject() { SetEngineHooks(EngineHooks()); }

}  // namespace console
