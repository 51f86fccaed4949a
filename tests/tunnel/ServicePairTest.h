#pragma once
// The fixture of the tests that run two TevraTunnel services, near and far,
// each with a home folder under the test's own. At the end each service
// stops as it would in use, so the sanitizer builds of the service report
// what it did wrong (leaks included) and the test fails on such a report.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../sip/SipTestPeers.h"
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

    std::string dir_;
    BridgeService near_, far_;
};

}  // namespace tunneltest
