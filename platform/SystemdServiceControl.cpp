/*
 * Drives systemd user units by running the configured systemctl program and reading its exit code
 * and output. Query runs show and maps LoadState and ActiveState to a ServiceState through
 * ParseSystemdShow. Stop and Start check the name before running their command, and Stop then
 * queries again so its answer is the state the unit reached.
 */
#include "platform/SystemdServiceControl.h"

#include <utility>

#include "platform/RunProgram.h"

namespace platform {
namespace {

std::string UnitName(const std::string& service) { return service + ".service"; }

// Returns the value of the first line starting with name and '=', or empty. For example,
// "LoadState=loaded\nActiveState=active" with ActiveState gives "active".
std::string Property(const std::string& output, const std::string& name) {
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(start, end - start);
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
        start = end + 1;
    }
    return {};
}

bool SaysAccessDenied(const std::string& output) {
    return output.find("Access denied") != std::string::npos ||
           output.find("Interactive authentication required") != std::string::npos;
}

}  // namespace

ServiceState ParseSystemdShow(const std::string& output) {
    std::string load = Property(output, "LoadState");
    std::string active = Property(output, "ActiveState");
    // not-found is tested before the empty test, so an absent unit reads NotInstalled whatever its
    // ActiveState.
    if (load == "not-found") return ServiceState::NotInstalled;
    if (load.empty() || active.empty()) return ServiceState::Unknown;
    if (active == "active" || active == "reloading") return ServiceState::Running;
    if (active == "activating") return ServiceState::StartPending;
    if (active == "deactivating") return ServiceState::StopPending;
    if (active == "inactive" || active == "failed") return ServiceState::Stopped;
    return ServiceState::Unknown;
}

SystemdServiceControl::SystemdServiceControl(std::string systemctl) : systemctl_(std::move(systemctl)) {}

ServiceState SystemdServiceControl::Query(const std::string& service) {
    if (!IsValidServiceName(service)) return ServiceState::InvalidName;
    ProgramOutcome run =
        RunProgram({systemctl_, "--user", "show", "--property=LoadState,ActiveState", UnitName(service)});
    if (!run.started) return ServiceState::Unknown;
    // A failed show counts as AccessDenied only when its output carries one of the two phrases;
    // any other failure is Unknown.
    if (run.exitCode != 0) return SaysAccessDenied(run.output) ? ServiceState::AccessDenied : ServiceState::Unknown;
    return ParseSystemdShow(run.output);
}

ServiceState SystemdServiceControl::Stop(const std::string& service) {
    if (!IsValidServiceName(service)) return ServiceState::InvalidName;
    ProgramOutcome run = RunProgram({systemctl_, "--user", "stop", UnitName(service)});
    // Other stop failures are not reported here; the following Query shows the state the unit is
    // in.
    if (run.started && run.exitCode != 0 && SaysAccessDenied(run.output)) return ServiceState::AccessDenied;
    return Query(service);
}

bool SystemdServiceControl::Start(const std::string& service) {
    if (!IsValidServiceName(service)) return false;
    ProgramOutcome run = RunProgram({systemctl_, "--user", "start", "--no-block", UnitName(service)});
    return run.started && run.exitCode == 0;
}

}  // namespace platform
