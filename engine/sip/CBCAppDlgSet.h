#pragma once
// The record of one tunnel-control subscription: the request it was made
// for (updated by the NOTIFYs), its line and a profile of its own that
// carries the tunnel service's credential. Each subscription has its own
// record; the user agent owns it and deletes it when the subscription ends.
#include <string>

#include "engine/mtobjects/THolder.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/ISIPLine.h"

class CBCAppDlgSet : public sip::AppDialogSet {
public:
    CBCAppDlgSet(sip::UserAgent& ua, MTObjects::THolder<ISIPLine> line, const std::string& key, const TunnelInfo& info);
    ~CBCAppDlgSet() override;
    sip::SharedUserProfile getUserProfile() override { return profile_; }

    const std::string& GetKey() const { return key_; }
    const MTObjects::THolder<ISIPLine>& GetLine() const { return line_; }
    TunnelInfo info;
    sip::ClientSubscriptionHandle subscription;  // known from the first NOTIFY on

private:
    std::string key_;
    MTObjects::THolder<ISIPLine> line_;
    sip::SharedUserProfile profile_;
};
