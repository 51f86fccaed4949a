#pragma once
// Decides which application dialog set takes each request that starts a new
// dialog set: that is how an incoming INVITE becomes a call of a line.
#include "engine/sip/Handlers.h"

class ADSFactory : public sip::AppDialogSetFactory {
public:
    sip::AppDialogSet* createAppDialogSet(sip::UserAgent& ua, const sip::Message& request) override;
};
