// A call the far party holds, between two console drivers on their clocked
// in-memory devices: while no packet comes, our speaker plays silence, also
// when its 5 s ring has come round twice.
#include <gtest/gtest.h>

#include "tests/e2e/E2eFixture.h"

namespace {

using e2e::ConsoleDriver;
using e2e::DriverSetup;

constexpr int kAliceHz = 700;
constexpr int kBobHz = 1100;

class HeldByTheFarParty : public e2e::E2eFixture {
protected:
    void TearDown() override {
        bob_.reset();
        alice_.reset();
        E2eFixture::TearDown();
    }
    static void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    std::unique_ptr<ConsoleDriver> alice_, bob_;
};

TEST_F(HeldByTheFarParty, TheSpeakerPlaysSilenceForTheWholeHold) {
    ASSERT_TRUE(StartDriver(alice_, DriverSetup("alice", {"--tone", std::to_string(kAliceHz)})));
    ASSERT_TRUE(StartDriver(bob_, DriverSetup("bob", {"--tone", std::to_string(kBobHz)})));
    ASSERT_TRUE(Register(*alice_)) << alice_->Transcript() << KamailioLog();
    ASSERT_TRUE(Register(*bob_)) << bob_->Transcript() << KamailioLog();
    alice_->Send("call " + Uri("bob"));
    ASSERT_TRUE(bob_->WaitFor("ringing")) << bob_->Transcript() << KamailioLog();
    bob_->Send("accept");
    ASSERT_TRUE(alice_->WaitFor("established")) << alice_->Transcript();
    Pause(2500);

    bob_->Send("hold");
    ASSERT_TRUE(alice_->WaitFor("held")) << alice_->Transcript() << bob_->Transcript();
    Pause(12000);
    bob_->Send("unhold");
    ASSERT_TRUE(alice_->WaitFor("established", 2)) << alice_->Transcript();
    Pause(2000);
    bob_->Send("hangup");
    ASSERT_TRUE(alice_->WaitFor("ended")) << alice_->Transcript();
    ASSERT_EQ(alice_->Quit(), 0) << alice_->Transcript();
    ASSERT_EQ(bob_->Quit(), 0) << bob_->Transcript();

    const std::vector<int16_t> heard = e2e::ReadRecording(Recording("alice"));
    const long long connected = e2e::EventAt(*alice_, "established");
    const long long held = e2e::EventAt(*alice_, "held");
    const long long resumed = e2e::EventAt(*alice_, "established", 2);
    ASSERT_TRUE(connected > 0 && held - connected > 2000 && resumed - held > 11000) << alice_->Transcript();
    EXPECT_GE(e2e::ToneShare(heard, connected + e2e::kSettleMs, held - 300, kBobHz), 0.85) << "before the hold";
    // The last packets before the hold may still play as the hold begins;
    // from then on nothing, sample for sample.
    EXPECT_EQ(e2e::Peak(heard, held + e2e::kSettleMs, resumed), 0) << "bob's old audio came round during the hold";
    EXPECT_LE(e2e::ToneShare(heard, held + e2e::kSettleMs, resumed, kBobHz, 100.0), 0.0);
    EXPECT_GE(e2e::ToneShare(heard, resumed + e2e::kSettleMs, static_cast<long long>(heard.size() / 8) - 300, kBobHz),
              0.85)
        << "after the hold";
}

}  // namespace
