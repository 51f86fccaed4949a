/*
 * Keeps the local tunnel service's configuration and running state in step with the softphone.
 * UpdateTunnelConfig and ReconnectTunnel first write TevraTunnel.ini, then both go through
 * ReloadTunnelService, which queries the service, may stop it, starts it and polls until it runs.
 * Every service call goes through the IServiceControl held in Environment, and the blocking and
 * the wait cursor go through its wait and busy callbacks. PidFileLookup gives the pid-file backend
 * the tunnel program's path and pid file, and MakeServiceControl hands that lookup to the platform
 * factory.
 */
#include "ui/services/TunnelServiceControl.h"

#include "app/PhoneSettings.h"
#include "platform/Log.h"
#include "platform/ProgramPaths.h"
#include "platform/UserPaths.h"

namespace tunnelsvc {
namespace {

// Log text for the three states that mean the service cannot be reached; any other state gives
// "unknown error".
const char* OpenErrorText(platform::ServiceState state) {
    switch (state) {
        case platform::ServiceState::AccessDenied: return "The handle does not have access to the service.";
        case platform::ServiceState::InvalidName: return "The specified service name is invalid.";
        case platform::ServiceState::NotInstalled: return "The specified service does not exist.";
        default: return "unknown error";
    }
}

// Calls busy(true) on construction and busy(false) on destruction, so the wait cursor is cleared
// on every return of ReloadTunnelService, early ones included; an empty function is never called.
class BusyScope {
public:
    explicit BusyScope(const std::function<void(bool)>& busy) : busy_(busy) {
        if (busy_) busy_(true);
    }
    ~BusyScope() {
        if (busy_) busy_(false);
    }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    // A reference to the Environment's own function, so the Environment must outlive the scope.
    const std::function<void(bool)>& busy_;
};

}  // namespace

void ReloadTunnelService(bool restart, Environment& env) {
    using platform::ServiceState;
    BusyScope busy(env.busy);

    ServiceState state = env.service.Query(kServiceName);
    switch (state) {
        case ServiceState::NotInstalled:
        case ServiceState::AccessDenied:
        case ServiceState::InvalidName:
            platform::Log(1, "PhoneGui::ReloadTunnelService() error: %s\n", OpenErrorText(state));
            return;
        // Unknown ends the reload without a log line.
        case ServiceState::Unknown:
            return;
        default:
            break;
    }
    // Without restart a running service is left alone; with it, the state Stop returns decides
    // whether a start follows.
    if (state == ServiceState::Running) {
        if (!restart) return;
        state = env.service.Stop(kServiceName);
    }
    // A service still going down (or coming up) is left to itself.
    if (state != ServiceState::Stopped) return;

    platform::Log(1, "PhoneGui::ReloadTunnelService() : Starting Tunnel Service\n");
    env.service.Start(kServiceName);
    // Up to 50 polls 100 ms apart (5 s); Unknown, NotInstalled or AccessDenied ends at once and
    // skips the settle time, and any other state keeps polling.
    for (int round = 0; round < kStartPolls; ++round) {
        ServiceState now = env.service.Query(kServiceName);
        if (now == ServiceState::Unknown || now == ServiceState::NotInstalled || now == ServiceState::AccessDenied) {
            return;
        }
        env.wait(kPollInterval);
        // The round that sees Running still waits its 100 ms before leaving.
        if (now == ServiceState::Running) break;
    }
    env.wait(kSettleTime);
}

void UpdateTunnelConfig(CPhoneSettings& settings, Environment& env) {
    ConnectionProfile profile = settings.GetActiveProfile();
    if (!profile.UseBridge) return;
    // The filled-in address is saved to the settings before the file is written, so the store and
    // the file name the same host.
    if (profile.BridgeHost.empty()) {
        profile.BridgeHost = settings.GetLocalIP();
        settings.UpdateActiveProfile(profile);
    }
    std::optional<bool> changed = tunnelcfg::BringInLine(env.configPath, profile);
    // An unwritten file still leaves a stopped service worth starting.
    ReloadTunnelService(changed.value_or(false), env);
}

void ReconnectTunnel(const tunnelcfg::PageValues& values, Environment& env,
                     const std::function<void()>& connectToBridge) {
    // The write's result is not checked: the restart and the connect happen either way.
    tunnelcfg::WritePageValues(env.configPath, values);
    ReloadTunnelService(true, env);
    if (connectToBridge) connectToBridge();
}

platform::PidFileServiceLookup PidFileLookup() {
    return [](const std::string& service) -> std::optional<platform::PidFileService> {
        // Only the tunnel service has an entry; without a private runtime folder owned by the user
        // there is no entry at all.
        if (service != kServiceName) return std::nullopt;
        std::string folder = platform::UserRuntimeDir();
        if (!platform::EnsureOwnedPrivateFolder(folder)) return std::nullopt;
        return platform::PidFileService{platform::ExecutableDir() + "/" + kProgramName, {},
                                        folder + "/" + kServiceName + ".pid"};
    };
}

std::unique_ptr<platform::IServiceControl> MakeServiceControl() { return platform::MakeServiceControl(PidFileLookup()); }

}  // namespace tunnelsvc
