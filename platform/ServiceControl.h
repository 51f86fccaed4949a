#pragma once
// Control of a locally installed background service: ask its state, stop it,
// start it. Two backends stand behind one interface: systemd user units on a
// desktop that runs systemd, and pid files with start-stop-daemon where it
// does not (MakeServiceControl picks one). The softphone uses it to restart
// its local tunnel service after changing the service's configuration.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ServiceState {
    NotInstalled,  // no such service
    AccessDenied,  // the caller may not query or control it
    InvalidName,   // the name cannot name a service
    Unknown,       // the state could not be read
    Stopped,
    StartPending,
    Running,
    StopPending,
};

const char* ServiceStateName(ServiceState state);

class IServiceControl {
public:
    virtual ~IServiceControl() = default;

    virtual ServiceState Query(const std::string& service) = 0;
    // Asks the service to stop and returns the state the request left it in:
    // Stopped when it is gone, StopPending while it is still going down.
    virtual ServiceState Stop(const std::string& service) = 0;
    // Asks the service to start without waiting for it to run; false when the
    // request itself failed.
    virtual bool Start(const std::string& service) = 0;
};

// Service names are letters, digits and "-_.@" (what both backends accept as a
// unit or pid-file name); anything else is InvalidName.
bool IsValidServiceName(const std::string& service);

// How the pid-file backend runs a service (see PidFileServiceControl.h).
struct PidFileService {
    std::string executable;  // absolute path
    std::vector<std::string> arguments;
    std::string pidFile;     // absolute path in a folder only this user can write
};
using PidFileServiceLookup = std::function<std::optional<PidFileService>(const std::string& service)>;

// The systemd backend when /run/systemd/system exists (the machine runs
// systemd), else the pid-file backend with the caller's service table.
std::unique_ptr<IServiceControl> MakeServiceControl(PidFileServiceLookup lookup);

}  // namespace platform
