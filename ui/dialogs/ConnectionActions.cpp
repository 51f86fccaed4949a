/*
 * Forwards the phone-facing actions to the PhoneGui and the tunnel service; a reconnect hands the
 * service a callback that asks the GUI to connect to the bridge.
 */
#include "ui/dialogs/ConnectionActions.h"

#include "ui/model/PhoneGui.h"
#include "ui/services/TunnelServiceControl.h"

TunnelInfo PhoneGuiConnectionActions::GetTunnelInfo() const { return gui_.GetTunnelInfo(); }

void PhoneGuiConnectionActions::ReconnectTunnel(const tunnelcfg::PageValues& values) {
    tunnelsvc::ReconnectTunnel(values, tunnel_, [this] { gui_.ConnectToBridge(); });
}

void PhoneGuiConnectionActions::SetCodecs(const std::vector<std::string>& names) { gui_.SetCodecs(names); }
