#pragma once
// Two tunnel services of one bridge for a bench, not yet started: the far
// one and the office's ("near"), each with its home in a fresh folder and
// logging at level 2 (the tests' services log at 5), so that writing a
// detailed log is no part of what the bench measures. At the end both stop,
// the office's first; the folder goes when the bench ends, as every folder
// MakeTempDir makes (TEVRA_KEEP_TEST_DIRS keeps it).
#include <string>

#include "tests/sip/SipTestPeers.h"
#include "tests/tunnel/BridgeService.h"

namespace benchsupport {

struct QuietServicePair {
    QuietServicePair() {
        far.home = dir + "/far";
        near.home = dir + "/near";
        far.logLevel = near.logLevel = 2;
    }
    ~QuietServicePair() {
        near.Stop();
        far.Stop();
    }

    const std::string dir = siptest::MakeTempDir();
    tunneltest::BridgeService far, near;
};

}  // namespace benchsupport
