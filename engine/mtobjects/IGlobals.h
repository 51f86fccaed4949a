#pragma once
// Process-wide network settings the call engine reads through the call factory.
#include <string>

#include "engine/mtobjects/MTReferencedTypeBase.h"

class IGlobals : public MTObjects::MTReferencedTypeBase {
public:
    virtual std::string getStunServer() = 0;
    virtual int getSipPort() = 0;       // the client's default is 5060
    virtual int getFirstRtpPort() = 0;  // default 42000
    virtual int getLastRtpPort() = 0;   // default 42019

protected:
    ~IGlobals() override = default;
};
