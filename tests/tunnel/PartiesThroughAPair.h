#pragma once
// Two services on loopback with a scripted party behind each: the office's
// phone calls into the near service, the phone system into the far one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServicePairTest.h"
#include "SiteSipParty.h"

namespace tunneltest {

class PartiesThroughAPair : public ServicePairTest {
protected:
    void SetUp() override {
        ServicePairTest::SetUp();
        near_.logLevel = far_.logLevel = 2;
        ASSERT_TRUE(StartConnectedBridgePair(far_, near_)) << near_.Log() << "\nfar service:\n" << far_.Log();
        ASSERT_TRUE(phone_.Ok() && pbx_.Ok());
    }

    struct Direction {
        const char* name;
        SiteSipParty* caller;
        SiteSipParty* callee;
        int entryPort;
    };
    std::vector<Direction> Directions() {
        return {{"office to phone system", &phone_, &pbx_, near_.sipPort},
                {"phone system to office", &pbx_, &phone_, far_.sipPort}};
    }

    static std::string Uri(const SiteSipParty& party) { return "sip:party@" + party.hostPort(); }

    SiteSipParty phone_{-1, "127.0.0.1"};
    SiteSipParty pbx_{-1, "127.0.0.1"};
};

}  // namespace tunneltest
