#pragma once
// The dialog set through which all INVITE dialogs of one call run. It keeps
// the call alive and makes every request and answer of the call use the
// call's own profile.
#include "engine/mtobjects/THolder.h"
#include "engine/sip/AppDialogSet.h"
#include "engine/sip/ISIPCall.h"

class InviteADS : public sip::AppDialogSet {
public:
    InviteADS(sip::UserAgent& ua, MTObjects::THolder<ISIPCall> call) : sip::AppDialogSet(ua), call_(call) {}
    ~InviteADS() override { call_.Reset(); }
    sip::SharedUserProfile getUserProfile() override {
        return call_.IsNull() ? sip::AppDialogSet::getUserProfile() : call_->GetUserProfile();
    }
    sip::SharedUserProfile selectUASUserProfile(const sip::Message&) override { return getUserProfile(); }
    MTObjects::THolder<ISIPCall> GetCall() const { return call_; }

private:
    MTObjects::THolder<ISIPCall> call_;
};
