// The invite-session face of the user agent, driven by a recording handler:
// an outgoing call to sipp and an incoming one from sipp, each to its end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "SipTestPeers.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"

namespace {

const char* kSdp =
    "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 41000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

class RecordingSessions : public sip::InviteSessionHandler {
public:
    void onNewSession(sip::ServerInviteSessionHandle h, const sip::Message& m) override {
        Add("newServer " + m.from.uri.user);
        server = h;
        h.ua->provisional(h, 180);
        h.ua->accept(h, sip::Contents{"application/sdp", kSdp});
    }
    void onNewSession(sip::ClientInviteSessionHandle, const sip::Message& m) override {
        Add("newClient " + std::to_string(m.status));
    }
    void onFailure(sip::ClientInviteSessionHandle, const sip::Message& m) override {
        Add("failure " + std::to_string(m.status));
    }
    void onProvisional(sip::ClientInviteSessionHandle, const sip::Message& m) override {
        Add("provisional " + std::to_string(m.status));
    }
    void onConnected(sip::ClientInviteSessionHandle h, const sip::Message&) override {
        Add("connected");
        client = h;
    }
    void onConnectedConfirmed(sip::InviteSessionHandle, const sip::Message&) override { Add("confirmed"); }
    void onTerminated(sip::InviteSessionHandle, sip::TerminatedReason r, const sip::Message*) override {
        Add(r == sip::TerminatedReason::PeerEnded ? "ended by peer" :
            r == sip::TerminatedReason::EndedLocally ? "ended locally" : "ended otherwise");
    }
    void onOffer(sip::InviteSessionHandle h, const sip::Message&, const std::string& sdp) override {
        if (sdp.find("a=sendonly") != std::string::npos) {
            // A hold from the peer: answer it at once.
            Add("reoffer");
            std::string answer = kSdp;
            answer += "a=recvonly\r\n";
            h.ua->provideAnswer(h, sip::Contents{"application/sdp", answer});
            return;
        }
        Add(sdp.find("m=audio 40002") != std::string::npos ? "offer" : "offer?");
    }
    void onInfoSuccess(sip::InviteSessionHandle, const sip::Message& m) override {
        Add("info " + std::to_string(m.status));
    }
    void onAnswer(sip::InviteSessionHandle, const sip::Message&, const std::string& sdp) override {
        Add(sdp.find("m=audio 40000") != std::string::npos ? "answer" : "answer?");
    }

    bool WaitFor(const std::string& e, int timeoutMs) {
        std::unique_lock<std::mutex> lock(lock_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    sip::ClientInviteSessionHandle client;
    sip::ServerInviteSessionHandle server;

private:
    void Add(const std::string& e) {
        std::lock_guard<std::mutex> guard(lock_);
        events_.push_back(e);
        cv_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
};

class InviteSessions : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, getenv("SIPLOG") != nullptr));
        Stack::Execute([this] { Stack::Instance()->dum->setInviteSessionHandler(&handler_); });
    }
    void TearDown() override {
        Stack::Execute([] { Stack::Instance()->dum->setInviteSessionHandler(&ISHandler::Instance()); });
        Stack::Shutdown();
    }
    std::string dir_;
    int uaPort_ = 0;
    RecordingSessions handler_;
};

TEST_F(InviteSessions, OutgoingCallIsAnsweredAndHungUp) {
    int peer = siptest::FreePort();
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "uas_answer_then_bye.xml", peer, dir_)) << sipp.Log();
    Stack::Execute([&] {
        sip::UserAgent* dum = Stack::Instance()->dum;
        auto* ads = new sip::AppDialogSet(*dum);
        sip::NameAddr target;
        target.uri.user = "callee";
        target.uri.host = "127.0.0.1";
        target.uri.port = peer;
        dum->makeInviteSession(ads, target, sip::Contents{"application/sdp", kSdp}, "200", "");
    });
    ASSERT_TRUE(handler_.WaitFor("connected", 10000)) << sipp.Log();
    Stack::Execute([&] { Stack::Instance()->dum->endSession(handler_.client); });
    ASSERT_TRUE(handler_.WaitFor("ended locally", 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::vector<std::string> expected = {"newClient 180", "provisional 180", "answer", "connected", "ended locally"};
    EXPECT_EQ(handler_.Events(), expected);
}

TEST_F(InviteSessions, IncomingCallIsAcceptedAndEndedByThePeer) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippClient(sipp, "uac_call_then_bye.xml", siptest::FreePort(), uaPort_, dir_,
                                         {"-s", "200"})) << sipp.Log();
    // Handles are asked from other threads while the stack thread ends the session.
    ASSERT_TRUE(handler_.WaitFor("confirmed", 10000)) << sipp.Log();
    sip::ServerInviteSessionHandle server = handler_.server;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.isValid() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(server.isValid());
    ASSERT_TRUE(handler_.WaitFor("ended by peer", 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::vector<std::string> expected = {"newServer caller", "offer", "confirmed", "ended by peer"};
    EXPECT_EQ(handler_.Events(), expected);
}

}  // namespace

namespace {

TEST_F(InviteSessions, PeerHoldIsAnsweredAndInfoCarriesItsHeader) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippClient(sipp, "uac_reoffer_info.xml", siptest::FreePort(), uaPort_, dir_,
                                         {"-s", "200"})) << sipp.Log();
    ASSERT_TRUE(handler_.WaitFor("reoffer", 10000)) << sipp.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ACK of the re-INVITE
    Stack::Execute([&] {
        Stack::Instance()->dum->info(handler_.server, sip::Contents{"text/plain", "rec"}, "Record: on");
    });
    ASSERT_TRUE(handler_.WaitFor("ended by peer", 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::vector<std::string> expected = {"newServer caller", "offer", "confirmed", "reoffer", "info 200",
                                         "ended by peer"};
    EXPECT_EQ(handler_.Events(), expected);
}

}  // namespace
