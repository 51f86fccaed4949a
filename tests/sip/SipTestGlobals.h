/*
 * ScopedGlobals puts a FixedGlobals with the given STUN server and SIP port into the
 * IBizCallFactory singleton while it lives. The RTP range is fixed at 42000 to 42019.
 */
#pragma once
// Installs a settings provider with a chosen STUN server for one test.
#include <string>

#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/mtobjects/IGlobals.h"

namespace siptest {

class FixedGlobals : public IGlobals {
public:
    bool IsValidImpl() const override { return true; }
    std::string getStunServer() override { return stun; }
    int getSipPort() override { return sipPort; }
    int getFirstRtpPort() override { return 42000; }
    int getLastRtpPort() override { return 42019; }
    std::string stun;
    int sipPort = 5060;
};

class ScopedGlobals {
public:
    explicit ScopedGlobals(const std::string& stun, int sipPort = 5060) {
        auto* g = new FixedGlobals;
        g->stun = stun;
        g->sipPort = sipPort;
        IBizCallFactory::Instance()->SetGlobals(MTObjects::THolder<IGlobals>(g));
    }
    // Sets null rather than restoring an earlier provider, so after an inner of two nested scopes
    // ends none is installed.
    ~ScopedGlobals() { IBizCallFactory::Instance()->SetGlobals(nullptr); }
};

}  // namespace siptest
