/*
 * Holds the single process-wide EngineHooks that SetEngineHooks overwrites and GetEngineHooks
 * returns.
 */
#include "engine/sip/EngineHooks.h"

namespace {
EngineHooks& Hooks() {
    static EngineHooks hooks;
    return hooks;
}
}  // namespace

void SetEngineHooks(const EngineHooks& hooks) { Hooks() = hooks; }
const EngineHooks& GetEngineHooks() { return Hooks(); }
