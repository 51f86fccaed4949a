#pragma once
// Control of the local tunnel service from the softphone: before a login
// through the tunnel the service's configuration file is made to agree with
// the active profile and the service restarted when anything changed; the
// connection dialog's Reconnect writes its own values and always restarts.
// Runs on the caller's thread and blocks it for the service's start (polled
// every 100 ms for up to 5 s, then 1 s more).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/ServiceControl.h"
#include "ui/services/TunnelConfigFile.h"

class CPhoneSettings;

namespace tunnelsvc {

// The name the tunnel service is installed under (systemd user unit
// "TevraVoIPClientTunnel.service", or the pid-file backend's entry).
inline constexpr const char* kServiceName = "TevraVoIPClientTunnel";
// The tunnel program beside the softphone's own executable.
inline constexpr const char* kProgramName = "TevraTunnel";

inline constexpr int kStartPolls = 50;
inline constexpr std::chrono::milliseconds kPollInterval{100};
inline constexpr std::chrono::milliseconds kSettleTime{1000};

struct Environment {
    explicit Environment(platform::IServiceControl& control) : service(control) {}

    platform::IServiceControl& service;
    std::string configPath = tunnelcfg::DefaultPath();
    // Blocks the calling thread; tests record instead of sleeping.
    std::function<void(std::chrono::milliseconds)> wait = [](std::chrono::milliseconds d) {
        std::this_thread::sleep_for(d);
    };
    // Shows (true) and clears (false) the wait cursor around a restart; optional.
    std::function<void(bool)> busy;
};

// With restart, a running service is stopped and started again; without, only
// a stopped service is started. A missing service or refused access is logged
// and nothing else happens: the login goes on without the tunnel.
void ReloadTunnelService(bool restart, Environment& env);

// Brings the file in line with the active profile when it uses the tunnel
// (filling an empty BridgeHost with this computer's address, kept in the
// settings store), then reloads the service, restarting it when the file
// changed. Nothing happens when the profile does not use the tunnel.
void UpdateTunnelConfig(CPhoneSettings& settings, Environment& env);

// Writes the tunnel page's values, restarts the service, then runs
// connectToBridge (the window's request to the service to connect and report).
void ReconnectTunnel(const tunnelcfg::PageValues& values, Environment& env,
                     const std::function<void()>& connectToBridge);

// The pid-file backend's entry for the tunnel service: the program beside
// this executable, started without arguments, its pid file in the per-user
// runtime folder.
platform::PidFileServiceLookup PidFileLookup();
// The service control the softphone uses: systemd where the machine runs it,
// else the pid-file backend with the entry above.
std::unique_ptr<platform::IServiceControl> MakeServiceControl();

}  // namespace tunnelsvc
