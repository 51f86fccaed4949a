// TevraTunnel: the SIP/RTP tunnel service.
#include <cstdio>

#include "platform/UserPaths.h"
#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/config/IConfig.h"
#include "tunnel/log/LPLogger.h"
#include "tunnel/main/CommandLine.h"
#include "tunnel/main/Service.h"
#include "tunnel/main/StopSignals.h"
#include "tunnel/media/BridgeRTPHandler.h"
#include "tunnel/media/SipCoreTracker.h"

int main(int argc, char** argv) {
    tunnel::RunMode mode = tunnel::ParseCommandLine(argc, argv);
    if (mode == tunnel::RunMode::Invalid) {
        // Before anything is built: a mistyped command must not start a log
        // file (and so move away the one of a service already running).
        std::printf("Invalid argument: %s\n", argv[1]);
        return 2;
    }

    // Before any thread exists, so that every thread inherits the mask and
    // only the main thread ever takes a stop signal.
    tunnel::BlockStopSignals();

    // The process-wide objects, built in this order and destroyed in reverse.
    tunnel::SipPacket::registerCreator();
    tunnel::BridgeRTPHandler& rtpHandler = tunnel::BridgeRTPHandler::instance();
    tunnel::ConnMgr connectionManager([&rtpHandler](const std::string& name) {
        auto bridge = tunnel::BridgeImpl::create(name, {&tunnel::SipCoreTracker::make, &rtpHandler});
        bridge->keepStateIn(platform::UserStateDir());
        return tunnel::BridgeHolder(bridge.Get());
    });
    const std::string configPath = tunnel::defaultConfigPath();
    tunnel::LPLogger logger(configPath, platform::UserStateDir());
    tunnel::LPLogger::install(&logger);

    tunnel::ServiceSteps steps{
        [&] { return tunnel::initialize(configPath, connectionManager); },
        [&] { tunnel::cleanup(connectionManager); },
        [] { return tunnel::WaitForStopSignal(); },
    };
    tunnel::ServiceNotifier notifier = tunnel::ServiceNotifier::fromEnvironment();
    int status = mode == tunnel::RunMode::Console ? tunnel::RunConsole(steps, notifier)
                                                  : tunnel::RunService(steps, notifier);
    std::fflush(stdout);
    return status;
}
