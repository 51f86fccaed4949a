#pragma once
// Services as plain background processes recorded in a pid file, controlled
// with start-stop-daemon: for machines that do not run systemd. A process
// counts as the service only while the pid file names a live process running
// the service's own executable, so a stale pid file or a reused pid is
// "stopped", never someone else's process.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/ServiceControl.h"

namespace platform {

class PidFileServiceControl : public IServiceControl {
public:
    // Names the services this backend knows; an unknown name, or one whose
    // executable is missing, is NotInstalled.
    using Lookup = PidFileServiceLookup;
    explicit PidFileServiceControl(Lookup lookup, std::string startStopDaemon = "");

    ServiceState Query(const std::string& service) override;
    // TERM, up to 5 s for the process to end, then KILL and up to 2 s more.
    ServiceState Stop(const std::string& service) override;
    bool Start(const std::string& service) override;

    // The start-stop-daemon found in the system folders, or empty.
    static std::string FindStartStopDaemon();

private:
    std::optional<PidFileService> Find(const std::string& service, ServiceState& error) const;

    Lookup lookup_;
    std::string tool_;
};

}  // namespace platform
