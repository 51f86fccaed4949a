/*
 * Controls services that are tracked by a pid file by running start-stop-daemon. Before every
 * operation, Find validates the name, resolves it through the lookup callback and checks both the
 * executable and the tool. Query, Stop and Start then each build one command line for RunProgram
 * and map its exit code to a result. The tool's path is fixed at construction, taken from the
 * argument or from the first executable standard location.
 */
#include "platform/PidFileServiceControl.h"

#include <unistd.h>

#include <utility>

#include "platform/RunProgram.h"

namespace platform {

PidFileServiceControl::PidFileServiceControl(Lookup lookup, std::string startStopDaemon)
    : lookup_(std::move(lookup)), tool_(startStopDaemon.empty() ? FindStartStopDaemon() : std::move(startStopDaemon)) {}

std::string PidFileServiceControl::FindStartStopDaemon() {
    // Searched only when no path is given; empty when neither location is executable, and every
    // operation then ends with Unknown or false.
    for (const char* path : {"/usr/sbin/start-stop-daemon", "/sbin/start-stop-daemon"}) {
        if (::access(path, X_OK) == 0) return path;
    }
    return {};
}

std::optional<PidFileService> PidFileServiceControl::Find(const std::string& service, ServiceState& error) const {
    if (!IsValidServiceName(service)) {
        error = ServiceState::InvalidName;
        return std::nullopt;
    }
    std::optional<PidFileService> found = lookup_ ? lookup_(service) : std::nullopt;
    // No lookup, no entry, an executable that is not absolute, an empty pid file, or an executable
    // that does not exist all count as not installed; one that exists but cannot be run is
    // AccessDenied.
    if (!found || found->executable.empty() || found->executable[0] != '/' || found->pidFile.empty() ||
        ::access(found->executable.c_str(), F_OK) != 0) {
        error = ServiceState::NotInstalled;
        return std::nullopt;
    }
    if (::access(found->executable.c_str(), X_OK) != 0) {
        error = ServiceState::AccessDenied;
        return std::nullopt;
    }
    if (tool_.empty()) {
        error = ServiceState::Unknown;
        return std::nullopt;
    }
    return found;
}

ServiceState PidFileServiceControl::Query(const std::string& service) {
    ServiceState error = ServiceState::Unknown;
    auto found = Find(service, error);
    if (!found) return error;
    ProgramOutcome run = RunProgram({tool_, "--status", "--pidfile", found->pidFile, "--exec", found->executable});
    if (!run.started) return ServiceState::Unknown;
    // The tool's exit code 0 means running and 1 or 3 means stopped; any other code, or a tool
    // that could not be started, gives Unknown.
    switch (run.exitCode) {
        case 0: return ServiceState::Running;
        case 1:  // dead, pid file left behind
        case 3: return ServiceState::Stopped;
        default: return ServiceState::Unknown;
    }
}

ServiceState PidFileServiceControl::Stop(const std::string& service) {
    ServiceState error = ServiceState::Unknown;
    auto found = Find(service, error);
    if (!found) return error;
    // The retry schedule sends TERM, waits up to 5 seconds, then sends KILL and waits up to 2
    // more; the pid file is removed once the process is gone.
    ProgramOutcome run = RunProgram({tool_, "--stop", "--quiet", "--pidfile", found->pidFile, "--exec",
                                     found->executable, "--retry", "TERM/5/KILL/2", "--remove-pidfile"});
    if (!run.started) return ServiceState::Unknown;
    switch (run.exitCode) {
        case 0:  // stopped
        case 1: return ServiceState::Stopped;  // was not running
        case 2: return ServiceState::StopPending;  // outlived the whole schedule
        // Any other exit code is settled by asking for the status afresh.
        default: return Query(service);
    }
}

bool PidFileServiceControl::Start(const std::string& service) {
    ServiceState error = ServiceState::Unknown;
    auto found = Find(service, error);
    if (!found) return false;
    // The tool runs the executable in the background and writes its pid file; "--" ends the tool's
    // own options, so the service's arguments reach the executable unchanged.
    std::vector<std::string> argv{tool_,         "--start", "--quiet",           "--background", "--make-pidfile",
                                  "--pidfile",   found->pidFile, "--exec", found->executable, "--"};
    argv.insert(argv.end(), found->arguments.begin(), found->arguments.end());
    ProgramOutcome run = RunProgram(argv);
    // 1: already running, which is what the caller wanted.
    return run.started && (run.exitCode == 0 || run.exitCode == 1);
}

}  // namespace platform
