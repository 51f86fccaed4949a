#include "ui/services/TunnelServiceLink.h"

void TunnelServiceLink::UpdateTunnelConfig() { tunnelsvc::UpdateTunnelConfig(settings_, env_); }

bool TunnelServiceLink::ServiceStopped() {
    // A service the manager is starting again after it failed is as good as
    // stopped for the calls that went through it.
    switch (env_.service.Query(tunnelsvc::kServiceName)) {
        case platform::ServiceState::Stopped:
        case platform::ServiceState::StartPending:
        case platform::ServiceState::StopPending: return true;
        default: return false;
    }
}
