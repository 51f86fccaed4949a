#pragma once
// The dialog set of one presence or message-waiting subscription: ties the
// subscription to its line and target and gives its requests a dialog
// profile of the line's. Owned by the user agent.
#include <string>

#include "engine/mtobjects/THolder.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/ISIPLine.h"

class CPAppDlgSet : public sip::AppDialogSet {
public:
    CPAppDlgSet(sip::UserAgent& ua, MTObjects::THolder<ISIPLine> line, const std::string& target);
    ~CPAppDlgSet() override;
    sip::SharedUserProfile getUserProfile() override { return profile_; }

    const std::string& GetTarget() const { return target_; }
    const MTObjects::THolder<ISIPLine>& GetLine() const { return line_; }
    // The subscription, known from its first NOTIFY on.
    sip::ClientSubscriptionHandle subscription;

private:
    std::string target_;
    sip::SharedUserProfile profile_;
    MTObjects::THolder<ISIPLine> line_;
};
