#pragma once
// Start-up and shut-down of the service in its two modes. Both take the
// stop signals in ordinary code on the main thread and report their state to
// the service manager when one listens.
#include <functional>
#include <string>

#include "tunnel/conn/ConnMgr.h"
#include "tunnel/main/ServiceNotifier.h"

namespace tunnel {

// Reads the configuration at `configPath` and starts the connection
// manager. 0 on success, -1 when a step failed (the cause is logged).
int initialize(const std::string& configPath, ConnMgr& manager);
// Stops everything initialize started; failures are logged, never thrown.
void cleanup(ConnMgr& manager);
// Logs the stop signal taken.
void stopHandler(int signal);

struct ServiceSteps {
    std::function<int()> initialize;
    std::function<void()> cleanup;
    std::function<int()> waitForStopSignal;  // the signal's number
};

// Console mode: start, wait for a stop signal whatever the start gave, stop.
// Exit status 0, or 1 when the start failed.
int RunConsole(const ServiceSteps& steps, IServiceNotifier& notifier);
// Service mode: start and report readiness, or report the failure and end
// with status 1 at once; after a stop signal report stopping, stop, status 0.
int RunService(const ServiceSteps& steps, IServiceNotifier& notifier);

}  // namespace tunnel
