#include "ui/services/TunnelServiceLink.h"

void TunnelServiceLink::UpdateTunnelConfig() { tunnelsvc::UpdateTunnelConfig(settings_, env_); }

bool TunnelServiceLink::ServiceStopped() {
    return env_.service.Query(tunnelsvc::kServiceName) == platform::ServiceState::Stopped;
}
