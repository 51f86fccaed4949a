#pragma once
// What the connection settings need of the running phone beyond the settings
// store: the last tunnel state, an immediate tunnel reconnect with the values
// on the tunnel page, and the engine's codec order. The main window hands in
// PhoneGuiConnectionActions; tests hand in a recorder.
#include <string>
#include <vector>

#include "engine/mtobjects/TunnelInfo.h"
#include "ui/services/TunnelConfigFile.h"

class PhoneGui;
namespace tunnelsvc {
struct Environment;
}

class IConnectionActions {
public:
    virtual ~IConnectionActions() = default;
    virtual TunnelInfo GetTunnelInfo() const = 0;
    // Writes the values to the tunnel configuration, restarts the service and
    // asks it to connect. Runs on the window's thread and blocks it meanwhile.
    virtual void ReconnectTunnel(const tunnelcfg::PageValues& values) = 0;
    virtual void SetCodecs(const std::vector<std::string>& names) = 0;
};

class PhoneGuiConnectionActions : public IConnectionActions {
public:
    PhoneGuiConnectionActions(PhoneGui& gui, tunnelsvc::Environment& tunnel) : gui_(gui), tunnel_(tunnel) {}

    TunnelInfo GetTunnelInfo() const override;
    void ReconnectTunnel(const tunnelcfg::PageValues& values) override;
    void SetCodecs(const std::vector<std::string>& names) override;

private:
    PhoneGui& gui_;
    tunnelsvc::Environment& tunnel_;
};
