#include "ui/services/TunnelServiceLink.h"

void TunnelServiceLink::UpdateTunnelConfig() { tunnelsvc::UpdateTunnelConfig(settings_, env_); }
