// The phone engine end to end: three phone-engine drivers (the engine with
// the headless window) log in at Kamailio on loopback and call, answer,
// hold, send digits, transfer and log out through the window's events.
#include <gtest/gtest.h>

#include <filesystem>

#include "E2eFixture.h"
#include "ToneAnalysis.h"

namespace e2e {
namespace {

class PhoneE2e : public E2eFixture {
protected:
    // A phone driver for user, speaking a tone of toneHz; logged in.
    bool StartPhone(std::unique_ptr<ConsoleDriver>& driver, const std::string& user, int toneHz) {
        return StartPhoneDriver(driver, TEVRA_PHONE_CONSOLE_DRIVER, user, {"--tone", std::to_string(toneHz)});
    }
};

TEST_F(PhoneE2e, CallAnswerDigitsHoldHangUpAndLogOut) {
    std::unique_ptr<ConsoleDriver> alice, bob;
    ASSERT_TRUE(StartPhone(alice, "alice", 700));
    ASSERT_TRUE(StartPhone(bob, "bob", 1100));

    alice->Send("call 0 " + Uri("bob"));
    ASSERT_TRUE(Sees(*alice, "call line 0 state RingingOut"));
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice"));
    bob->Send("accept 0");
    ASSERT_TRUE(Sees(*bob, "call line 0 state Connected"));
    ASSERT_TRUE(Sees(*alice, "call line 0 state Connected"));

    alice->Send("dtmf 0 12#");
    ASSERT_TRUE(Sees(*alice, "ok dtmf"));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    alice->Send("hold 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state OnHold"));
    ASSERT_TRUE(Sees(*bob, "call line 0 state HeldByOther"));
    // A call already held is not held again, and the driver says so.
    alice->Send("hold 0");
    ASSERT_TRUE(Sees(*alice, "error hold refused"));
    alice->Send("unhold 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Connected", 2));
    ASSERT_TRUE(Sees(*bob, "call line 0 state Connected", 2));
    std::this_thread::sleep_for(std::chrono::seconds(1));

    bob->Send("hangup 0");
    ASSERT_TRUE(Sees(*bob, "call line 0 state EndedLocally"));
    ASSERT_TRUE(Sees(*alice, "call line 0 state Ended remote"));
    auto heard = alice->WaitFor("recorded 0", 1, 20000);
    ASSERT_TRUE(heard) << alice->Transcript();
    ASSERT_TRUE(Sees(*bob, "recorded 0"));

    // Each side heard the other's tone, not its own.
    const std::string file = heard->substr(heard->rfind(' ') + 1);
    const std::vector<int16_t> samples = ReadRecording(file);
    const long long ms = static_cast<long long>(samples.size() / 8);
    ASSERT_GT(ms, 1500) << file;
    EXPECT_GE(ToneShare(samples, 300, ms - 100, 1100), 0.85) << file;
    EXPECT_LE(ToneShare(samples, 300, ms - 100, 700, 500.0), 0.05) << file;

    alice->Send("logout");
    ASSERT_TRUE(Sees(*alice, "ok logout"));
    // Logged out: a call has no line to go out on.
    alice->Send("call 1 " + Uri("bob"));
    ASSERT_TRUE(Sees(*alice, "error call"));
    EXPECT_EQ(alice->Quit(), 0) << alice->Transcript();
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
}

TEST_F(PhoneE2e, BusyLinesRefuseAFourthCallAndTransfersAreSent) {
    std::unique_ptr<ConsoleDriver> alice, bob, carol;
    ASSERT_TRUE(StartPhone(alice, "alice", 700));
    ASSERT_TRUE(StartPhone(bob, "bob", 1100));
    ASSERT_TRUE(StartPhone(carol, "carol", 1500));

    // Bob's three lines fill up; the fourth call is refused at once.
    for (int line = 0; line < 3; ++line) alice->Send("call " + std::to_string(line) + " " + Uri("bob"));
    ASSERT_TRUE(Sees(*bob, "call line 2 state RingingIn"));
    carol->Send("call 0 " + Uri("bob"));
    ASSERT_TRUE(Sees(*carol, "error 5")) << KamailioLog();  // 486 Busy Here
    // Hanging up a ringing call rejects it: the caller hears busy.
    for (int line = 1; line < 3; ++line) bob->Send("hangup " + std::to_string(line));
    ASSERT_TRUE(Sees(*alice, "call line 2 state None"));
    ASSERT_TRUE(Sees(*alice, "error 5", 2));

    // The transfers leave alice's side; a transferee of our own does not
    // carry out a peer's REFER, so what can be seen here is that both
    // requests go out and nothing breaks.
    // Blind: bob is asked to call carol.
    bob->Send("accept 0");
    ASSERT_TRUE(Sees(*alice, "call line 0 state Connected"));
    alice->Send("transfer 0 " + Uri("carol"));
    ASSERT_TRUE(Sees(*alice, "ok transfer"));

    // Attended: alice consults carol on line 1 and joins bob to her.
    alice->Send("call 1 " + Uri("carol"));
    // Carol's first idle line: her refused call left line 0 free.
    ASSERT_TRUE(Sees(*carol, "call line 0 state RingingIn remote alice"));
    carol->Send("accept 0");
    ASSERT_TRUE(Sees(*alice, "call line 1 state Connected"));
    alice->Send("atransfer 0 1");
    ASSERT_TRUE(Sees(*alice, "ok atransfer"));
    std::this_thread::sleep_for(std::chrono::seconds(2));

    for (auto* d : {alice.get(), bob.get(), carol.get()}) EXPECT_EQ(d->Quit(), 0) << d->Transcript();
}

TEST_F(PhoneE2e, PresenceNotifiesFillTheCollectorAndTheDisplayList) {
    const int pbxPort = siptest::FreePort();
    siptest::ChildProcess pbx;
    ASSERT_TRUE(siptest::StartSippServer(pbx, "../e2e/phone_presence_server.xml", pbxPort, dir_, {"-m", "2"})) << pbx.Log();
    std::unique_ptr<ConsoleDriver> desk;
    const std::string records = dir_ + "/desk";
    std::filesystem::create_directories(records);
    desk = std::make_unique<ConsoleDriver>();
    desk->SetProgram(TEVRA_PHONE_CONSOLE_DRIVER);
    const int rtp = testsupport::FreeUdpPortRun(20);
    ASSERT_TRUE(desk->Start({"--sip-port", std::to_string(siptest::FreePort()), "--rtp-ports",
                             std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--record-dir", records},
                            dir_ + "/desk.err"))
        << desk->Transcript();
    desk->Send("subscribe 127.0.0.1 " + std::to_string(pbxPort) + " 201 pin");
    ASSERT_TRUE(Sees(*desk, "status 5"));
    // Extensions are listed; the line is not (the headless window hides
    // lines), the queue never is; the user's own record reaches the window.
    ASSERT_TRUE(Sees(*desk, "presence list 1201=Dn201 1202=Dn202")) << pbx.Log();
    ASSERT_TRUE(Sees(*desk, "own presence"));
    ASSERT_TRUE(Sees(*desk, "call presence"));
    ASSERT_TRUE(Sees(*desk, "messages 2 new 8 old"));
    EXPECT_EQ(pbx.Wait(20000), 0) << pbx.Log();
    EXPECT_EQ(desk->Quit(), 0) << desk->Transcript();
}

}  // namespace
}  // namespace e2e
