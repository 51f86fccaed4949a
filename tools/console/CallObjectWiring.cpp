#include "tools/console/CallObjectWiring.h"

#include "engine/sip/EngineHooks.h"

#if __has_include("engine/sip/CallImpl.h")
#include "engine/sip/CallImpl.h"
#define TEVRA_CONSOLE_HAS_CALL_OBJECT 1
#endif

namespace console {

bool InstallCallObject() {
#ifdef TEVRA_CONSOLE_HAS_CALL_OBJECT
    CallImpl::InstallEngineHooks();
    return true;
#else
    return false;
#endif
}

void RemoveCallObject() { SetEngineHooks(EngineHooks()); }

}  // namespace console
