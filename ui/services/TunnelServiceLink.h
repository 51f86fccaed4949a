#pragma once
// The phone model's tunnel link in the program: before a login through the
// tunnel it brings the local service's TevraTunnel.ini in line with the active
// profile and (re)starts the service through the machine's service control.
#include "ui/model/PhoneGuiLinks.h"
#include "ui/services/TunnelServiceControl.h"

class CPhoneSettings;

class TunnelServiceLink : public ITunnelControl {
public:
    // Both must outlive the link.
    TunnelServiceLink(CPhoneSettings& settings, tunnelsvc::Environment& env) : settings_(settings), env_(env) {}

    void UpdateTunnelConfig() override;
    bool ServiceStopped() override;

private:
    CPhoneSettings& settings_;
    tunnelsvc::Environment& env_;
};
