#pragma once
// The softphone's three dispatcher events and what they do. The parts they
// reach (the presence store, the engine's threads) are handed in as hooks at
// start-up, so this layer needs neither the presence code nor the SIP stack.
#include <functional>
#include <string>
#include <vector>

struct DispatcherHooks {
    struct StopStep {
        std::string name;  // for the log
        std::function<void()> run;
    };
    // Event 1: rebuild the window's lists from the presence store.
    std::function<void()> refreshPresence;
    // Event 2: clear the presence store.
    std::function<void()> resetPresence;
    // Event 3: the engine's threads, stopped and joined in this order before
    // the window is told to close.
    std::vector<StopStep> stopSteps;
};

// Set by start-up before the window registers the callbacks; replaced as a whole.
void SetDispatcherHooks(DispatcherHooks hooks);

// Registers the callbacks of events 1, 2 and 3 with the process-wide
// dispatcher and starts it. The window's initialisation calls it first.
// False when there is no dispatcher or its thread could not start.
bool RegisterDispatcherCallbacks();

// The callbacks themselves.
void OnPresenceChanged(uint32_t argument);
void OnPresenceReset(uint32_t argument);
void OnEngineStopped(uint32_t argument);
