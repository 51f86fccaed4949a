// Two of our own engines on loopback: this process calls a second engine in a
// child process, holds and resumes, and a third engine takes the call over
// with Replaces. Each side's trace is checked.
#include <gtest/gtest.h>

#include <sstream>

#include "CallTestSupport.h"

namespace calls {
namespace {

// The "event ..." lines a peer engine printed.
Trace PeerEvents(const siptest::ChildProcess& peer) {
    Trace events;
    std::istringstream in(peer.Log());
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "event ") == 0) events.push_back(line.substr(6));
    return events;
}

bool WaitPeer(const siptest::ChildProcess& peer, const std::string& e, int timeoutMs = 15000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        Trace t = PeerEvents(peer);
        if (std::find(t.begin(), t.end(), e) != t.end()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool StartPeer(siptest::ChildProcess& peer, const std::string& dir, int port, const std::string& user,
               std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {TEVRA_PEER_ENGINE, std::to_string(port), user, "30"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!peer.Start(argv, dir + "/peer-" + user + ".log")) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (peer.Log().find("ready") != std::string::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class TwoEngines : public CallFixture {};

TEST_F(TwoEngines, CallHoldResumeAndATakeOverByAThird) {
    siptest::ChildProcess b;
    int bPort = siptest::FreePort();
    ASSERT_TRUE(StartPeer(b, dir_, bPort, "300"));
    THolder<ICall> call = Call(("sip:300@127.0.0.1:" + std::to_string(bPort)).c_str());
    ASSERT_TRUE(listener_->WaitFor("established")) << b.Log();
    ASSERT_TRUE(WaitPeer(b, "established 3")) << b.Log();

    ASSERT_TRUE(call->Hold());
    ASSERT_TRUE(listener_->WaitFor("hold")) << b.Log();
    ASSERT_TRUE(WaitPeer(b, "held 4")) << b.Log();
    ASSERT_TRUE(call->Unhold());
    ASSERT_TRUE(listener_->WaitFor("established", 2)) << b.Log();
    EXPECT_EQ(call->GetState(), CallStateConnected);

    // A third engine takes B's call over: B ends its dialog with us.
    std::string replaces;
    THolder<ISIPCall> sipCall(dynamic_cast<ISIPCall*>(call.Get()));
    Stack::Execute([&] {
        sip::InviteSessionHandle h = sipCall->GetInviteSession();
        sip::NameAddr peer;
        if (h.ua) h.ua->dialogOf(h, peer, replaces);
    });
    ASSERT_FALSE(replaces.empty());
    siptest::ChildProcess c;
    ASSERT_TRUE(StartPeer(c, dir_, siptest::FreePort(), "400",
                          {"call", "sip:300@127.0.0.1:" + std::to_string(bPort), replaces}));
    ASSERT_TRUE(listener_->WaitFor("ended")) << b.Log() << c.Log();
    ASSERT_TRUE(WaitPeer(c, "established 3")) << c.Log();
    c.Stop();
    ASSERT_TRUE(WaitPeer(b, "ended 8")) << b.Log();
    b.Stop();

    EXPECT_EQ(listener_->Events(), (Trace{"dialing 2", "established 3", "hold 5", "established 3", "ended 8"}));
    Trace bTrace = PeerEvents(b);
    EXPECT_EQ(bTrace, (Trace{"ringing 1", "established 3", "held 4", "established 3", "established 3", "ended 8"}));
}

// Every operation inside an answered call works the same whichever side
// placed it: hold and resume, digits, a transfer, and the hang-up.
struct RoleCase {
    const char* name;
    bool weCall;  // else the peer calls us and we answer
};

[[maybe_unused]] void PrintTo(const RoleCase& c, std::ostream* os) { *os << c.name; }

class InDialogFromBothRoles : public TwoEngines, public ::testing::WithParamInterface<RoleCase> {};

TEST_P(InDialogFromBothRoles, HoldResumeDigitsTransferAndHangUp) {
    siptest::ChildProcess b;
    const int bPort = siptest::FreePort();
    const std::string us = "sip:200@127.0.0.1:" + std::to_string(uaPort_);
    const std::string them = "sip:300@127.0.0.1:" + std::to_string(bPort);
    THolder<ICall> call;
    if (GetParam().weCall) {
        ASSERT_TRUE(StartPeer(b, dir_, bPort, "300"));
        call = Call(them.c_str());
    } else {
        ASSERT_TRUE(StartPeer(b, dir_, bPort, "300", {"call", us}));
        ASSERT_TRUE(listener_->WaitFor("ringing")) << b.Log();
        call = listener_->Ringing();
        calls_.push_back(call);
        ASSERT_TRUE(call->Accept());
    }
    ASSERT_TRUE(listener_->WaitFor("established")) << b.Log();
    ASSERT_TRUE(WaitPeer(b, "established 3")) << b.Log();

    ASSERT_TRUE(call->Hold());
    ASSERT_TRUE(listener_->WaitFor("hold")) << b.Log();
    EXPECT_EQ(call->GetState(), CallStateLocalHold);
    ASSERT_TRUE(WaitPeer(b, "held 4")) << b.Log();
    ASSERT_TRUE(call->Unhold());
    ASSERT_TRUE(listener_->WaitFor("established", 2)) << b.Log();
    EXPECT_EQ(call->GetState(), CallStateConnected);

    // Both RFC 2833 and SIP INFO are allowed on this line; the peer hears
    // each key once, by the telephone events the call negotiated.
    for (int event : {1, 11}) EXPECT_TRUE(call->SendDTMF(event, 100, kDtmfRfc2833 | kDtmfSipInfo));
    ASSERT_TRUE(WaitPeer(b, "dtmf 4 11 3")) << b.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // The peer engine declines a transfer: the call hears why and goes on.
    ASSERT_TRUE(call->BlindTransfer(them.c_str()));
    ASSERT_TRUE(listener_->WaitFor("failed 3 603")) << b.Log();

    ASSERT_TRUE(call->Hangup());
    ASSERT_TRUE(listener_->WaitFor("ended")) << b.Log();
    ASSERT_TRUE(WaitPeer(b, "ended 8")) << b.Log();
    b.Stop();

    Trace mine = listener_->Events();
    Trace expected = GetParam().weCall ? Trace{"dialing 2"} : Trace{"ringing 1"};
    for (const char* e : {"established 3", "hold 5", "established 3", "failed 3 603 3", "ended 9"})
        expected.push_back(e);
    EXPECT_EQ(mine, expected) << b.Log();
    Trace peer = PeerEvents(b);
    Trace expectedPeer = GetParam().weCall ? Trace{"ringing 1"} : Trace{"dialing 2"};
    for (const char* e : {"established 3", "held 4", "established 3", "dtmf 4 1 3", "dtmf 4 11 3", "ended 8"})
        expectedPeer.push_back(e);
    EXPECT_EQ(peer, expectedPeer) << b.Log();
}

INSTANTIATE_TEST_SUITE_P(Roles, InDialogFromBothRoles,
                         ::testing::Values(RoleCase{"WeCall", true}, RoleCase{"PeerCalls", false}),
                         [](const ::testing::TestParamInfo<RoleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace calls
