/*
 * Keeps the hooks that start-up supplies and runs them when the process-wide dispatcher delivers
 * the presence-changed, presence-reset and engine-stopped events. Each callback takes its own
 * reference to the current hook set, so SetDispatcherHooks can replace the set while a callback is
 * still using it.
 */
#include "app/core/DispatcherCallbacks.h"

#include <cstdint>
#include <memory>
#include <mutex>

#include "app/core/EventDispatcher.h"
#include "app/core/IWindowServices.h"
#include "platform/Log.h"

namespace {

std::mutex g_hooksLock;
// Starts as an empty set, so Hooks() never returns null; before SetDispatcherHooks only the window
// part of each callback acts.
std::shared_ptr<const DispatcherHooks> g_hooks = std::make_shared<DispatcherHooks>();

std::shared_ptr<const DispatcherHooks> Hooks() {
    std::lock_guard guard(g_hooksLock);
    return g_hooks;
}

}  // namespace

void SetDispatcherHooks(DispatcherHooks hooks) {
    // Built before the lock is taken, so the lock covers only the pointer swap.
    auto fresh = std::make_shared<const DispatcherHooks>(std::move(hooks));
    std::lock_guard guard(g_hooksLock);
    g_hooks = std::move(fresh);
}

bool RegisterDispatcherCallbacks() {
    CEventDispatcher* dispatcher = GetEventDispatcher();
    if (!dispatcher) return false;
    dispatcher->Register(CEventDispatcher::EventPresenceChanged, OnPresenceChanged);
    dispatcher->Register(CEventDispatcher::EventPresenceReset, OnPresenceReset);
    dispatcher->Register(CEventDispatcher::EventEngineStopped, OnEngineStopped);
    // The callbacks stay registered even when Start fails and false is returned.
    return dispatcher->Start();
}

void OnPresenceChanged(uint32_t) {
    auto hooks = Hooks();
    if (hooks->refreshPresence) hooks->refreshPresence();
    if (IWindowServices* window = GetWindowServices()) window->PostQueuesRefresh();
}

void OnPresenceReset(uint32_t) {
    auto hooks = Hooks();
    if (hooks->resetPresence) hooks->resetPresence();
}

void OnEngineStopped(uint32_t) {
    auto hooks = Hooks();
    // Steps run in order on the dispatcher thread. The window is asked to close only after the
    // last step returns.
    for (const auto& step : hooks->stopSteps) {
        platform::Log(1, "OnEngineStopped() - %s\n", step.name.c_str());
        if (step.run) step.run();
    }
    if (IWindowServices* window = GetWindowServices()) window->PostClose();
}
