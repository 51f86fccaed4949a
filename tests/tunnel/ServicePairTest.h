#pragma once
// The fixture of the tests that run two TevraTunnel services, near and far,
// each with a home folder under the test's own. At the end each service
// stops as it would in use, so the sanitizer builds of the service report
// what it did wrong (leaks included) and the test fails on such a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../sip/SipTestPeers.h"
#include "../support/SitePair.h"
#include "BridgeService.h"

namespace tunneltest {

class ServicePairTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        near_.home = dir_ + "/near";
        far_.home = dir_ + "/far";
    }
    void TearDown() override {
        for (BridgeService* s : {&near_, &far_}) {
            if (!s->process) continue;
            EXPECT_EQ(s->Stop(), 0) << s->home << "\n" << s->process->Stderr();
            const std::string errors = s->process->Stderr();
            for (const char* report : {"Sanitizer", "runtime error:"})
                EXPECT_EQ(errors.find(report), std::string::npos) << s->home << "\n" << errors;
        }
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }

    // Across a pair of sites: the far service on every address of the far
    // host, the office's service in the office, its tunnel up across the
    // pair's link.
    void StartPairAcross(testsupport::SitePair& sites, uint16_t sipPort) {
        far_.listenIp = "0.0.0.0";
        far_.listenPort = 7000;
        far_.sipPort = sipPort;
        far_.tunnelAddress = "0.0.0.0";
        near_.listenPort = 7001;
        near_.sipPort = sipPort;
        near_.tunnelAddress = testsupport::SitePair::kFarAddress;
        near_.tunnelPort = far_.listenPort;
        {
            testsupport::SitePair::Enter farSite(sites.FarFd());
            ASSERT_TRUE(farSite.Ok());
            ASSERT_TRUE(StartListening(far_)) << far_.Log();
        }
        {
            testsupport::SitePair::Enter nearSite(sites.NearFd());
            ASSERT_TRUE(nearSite.Ok());
            ASSERT_TRUE(StartListening(near_)) << near_.Log();
        }
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << near_.Log();
        ASSERT_TRUE(far_.WaitForLog(std::string("Accepted tunnel request from ") +
                                    testsupport::SitePair::kNearAddress + ":"));
    }

    std::string dir_;
    BridgeService near_, far_;
};

}  // namespace tunneltest
