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

}  // namespace
}  // namespace calls
