/*
 * Names service states for display, checks service names against the characters both backends
 * accept, and picks a backend by whether /run/systemd/system is a directory.
 */
#include "platform/ServiceControl.h"

#include <sys/stat.h>

#include "platform/PidFileServiceControl.h"
#include "platform/SystemdServiceControl.h"

namespace platform {

const char* ServiceStateName(ServiceState state) {
    switch (state) {
        case ServiceState::NotInstalled: return "not installed";
        case ServiceState::AccessDenied: return "access denied";
        case ServiceState::InvalidName: return "invalid name";
        case ServiceState::Unknown: return "unknown";
        case ServiceState::Stopped: return "stopped";
        case ServiceState::StartPending: return "start pending";
        case ServiceState::Running: return "running";
        case ServiceState::StopPending: return "stop pending";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

bool IsValidServiceName(const std::string& service) {
    // Rejects an empty name, anything over 200 bytes, and a leading '.' or '-'.
    if (service.empty() || service.size() > 200 || service[0] == '.' || service[0] == '-') return false;
    for (unsigned char c : service) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '.' || c == '@';
        if (!ok) return false;
    }
    return true;
}

std::unique_ptr<IServiceControl> MakeServiceControl(PidFileServiceControl::Lookup lookup) {
    struct stat info {};
    // A failing stat, or something other than a directory at that path, selects the pid-file
    // backend.
    if (::stat("/run/systemd/system", &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::make_unique<SystemdServiceControl>();
    }
    // The lookup moves into the pid-file backend; the systemd branch does not use it.
    return std::make_unique<PidFileServiceControl>(std::move(lookup));
}

}  // namespace platform
