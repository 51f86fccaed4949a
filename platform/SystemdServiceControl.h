#pragma once
// Services as systemd user units ("<name>.service" of the user's manager),
// driven through systemctl.
#include <string>

#include "platform/ServiceControl.h"

namespace platform {

class SystemdServiceControl : public IServiceControl {
public:
    // The program to run as systemctl; tests put a stand-in there.
    explicit SystemdServiceControl(std::string systemctl = "systemctl");

    ServiceState Query(const std::string& service) override;
    // Waits for the unit's stop job, as systemctl does.
    ServiceState Stop(const std::string& service) override;
    // Queues the start job and returns at once.
    bool Start(const std::string& service) override;

private:
    std::string systemctl_;
};

// The state of "systemctl show -p LoadState,ActiveState" output.
ServiceState ParseSystemdShow(const std::string& output);

}  // namespace platform
