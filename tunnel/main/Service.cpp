/*
 * Runs start-up, the wait for a stop signal and shut-down through the steps it is given, and
 * reports each stage to the notifier; initialize and cleanup turn the connection manager's
 * exceptions into log entries.
 */
#include "tunnel/main/Service.h"

#include "tunnel/config/IConfig.h"
#include "tunnel/log/Logging.h"

namespace tunnel {

int initialize(const std::string& configPath, ConnMgr& manager) {
    LP_SCOPE("initialize");
    try {
        LP_LOG(LogSeverity::Log, 2,
               "\n----------------------------------------- STARTING TUNNEL "
               "-------------------------------------------------");
        LP_LOG(LogSeverity::Trace, 5, "Loading settings from " << configPath);
        // An exception from loading or starting is logged by LP_CATCH_ALL, and the function then
        // returns -1.
        manager.Initialize(getConfig(configPath));
        return 0;
    }
    LP_CATCH_ALL
    return -1;
}

void cleanup(ConnMgr& manager) {
    LP_SCOPE("cleanup");
    try {
        manager.Terminate();
    }
    LP_CATCH_ALL
}

void stopHandler(int signal) {
    LP_SCOPE("stopHandler");
    LP_LOG(LogSeverity::Log, 5, "Signal: stopHandler got: " << signal);
}

int RunConsole(const ServiceSteps& steps, IServiceNotifier& notifier) {
    // The wait and the cleanup run even when the start failed, so a console run ends only on a
    // stop signal.
    int started = steps.initialize();
    notifier.notify(started == 0 ? "READY=1" : "STATUS=Start-up failed; see the log");
    int signal = steps.waitForStopSignal();
    stopHandler(signal);
    notifier.notify("STOPPING=1");
    steps.cleanup();
    return started == 0 ? 0 : 1;
}

int RunService(const ServiceSteps& steps, IServiceNotifier& notifier) {
    if (steps.initialize() != 0) {
        notifier.notify("STATUS=Start-up failed; see the log");
        // Whatever did start is stopped before the process ends.
        steps.cleanup();
        return 1;
    }
    notifier.notify("READY=1");
    // The signal's number is not used here; only console mode logs it, through stopHandler.
    steps.waitForStopSignal();
    notifier.notify("STOPPING=1");
    steps.cleanup();
    return 0;
}

}  // namespace tunnel
