// Presence, message-waiting and tunnel-control subscriptions, and NOTIFYs
// outside any dialog, against sipp, Kamailio and raw peers on loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "RawPeer.h"
#include "SipTestPeers.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/Stack.h"
#include "engine/sip/SubscriptionRetry.h"

using MTObjects::THolder;
using siptest::LineEvent;
using siptest::RecordingLineListener;

namespace {

using Clock = std::chrono::steady_clock;

// The requests sipp received, in order, from its message log.
std::vector<std::string> Received(const std::string& dir, const std::string& method) {
    // Rereads the whole log on every call, so repeated calls also see requests that arrived since
    // the last one.
    const std::string log = siptest::ReadFile(dir + "/sipp_msg.log");
    std::vector<std::string> out;
    const std::string marker = "message received [";
    // Each logged message starts with the marker, and searching again from pos + 1 moves on to the
    // next one.
    for (size_t pos = log.find(marker); pos != std::string::npos; pos = log.find(marker, pos + 1)) {
        // The message text begins after the first blank line following the marker. A log cut off
        // before that point ends the scan.
        size_t start = log.find("\n\n", pos);
        if (start == std::string::npos) break;
        start += 2;
        // A dashed separator ends the message. Without one, the text runs to the end of the log.
        size_t end = log.find("----------------------------------------------", start);
        std::string text = log.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // This is a prefix match on the method plus a space. Passing "SIP/2.0" collects the
        // responses sipp received instead of requests.
        if (text.rfind(method + " ", 0) == 0) out.push_back(text);
    }
    return out;
}

std::string Capture(const std::string& text, const std::string& pattern) {
    std::smatch m;
    // Returns the first capture group of the first match, or an empty string when nothing matches,
    // so every pattern needs one group.
    return std::regex_search(text, m, std::regex(pattern)) ? m[1].str() : std::string();
}

// Waits until sipp has received at least count requests of method.
bool WaitReceived(const std::string& dir, const std::string& method, size_t count, int timeoutMs) {
    // Polls every 100 ms, so a count already reached returns at once and the timeout is checked in
    // 100 ms steps.
    for (int waited = 0; waited < timeoutMs; waited += 100) {
        if (Received(dir, method).size() >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class SubscriptionTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        peerPort_ = siptest::FreePort();
        ASSERT_GT(uaPort_, 0);
        ASSERT_GT(peerPort_, 0);
        ASSERT_NE(uaPort_, peerPort_);
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, false));
        listener_ = new RecordingLineListener;
        line_ = IBizCallFactory::Instance()->CreateLine(listener_, nullptr);
        ASSERT_FALSE(line_.IsEmpty());
        // User 100 is pointed at peerPort_. Tests that move the peer call Settings again.
        line_->SetSettings(Settings("100"));
    }
    void TearDown() override {
        line_.Reset();
        Stack::Shutdown();
        // Tests that shorten the retry interval rely on this to restore 60 s for the next test.
        SubscriptionRetry::SetDefaultSeconds(60);
    }

    LineSettings Settings(const std::string& user) {
        LineSettings s;
        s.user_ = user;
        s.displayName_ = "Front";
        s.authUser_ = user;
        s.authPassword_ = "kpass";
        s.domain_ = "127.0.0.1:" + std::to_string(peerPort_);
        s.useLocalIP_ = true;
        return s;
    }

    // A fixed tunnel record whose two passwords contain "secret", so tests can check that they are
    // never sent.
    TunnelInfo Request(int kind) {
        TunnelInfo t;
        t.localBridgeName = "Local";
        t.password = "local-secret";
        t.remoteBridgeName = "ServerBridge";
        t.remotePassword = "remote-secret";
        t.remoteAddress = "10.1.2.3";
        t.port = 5090;
        t.kind = kind;
        return t;
    }

    std::string dir_;
    int uaPort_ = 0;
    int peerPort_ = 0;
    THolder<RecordingLineListener> listener_;
    THolder<ILine> line_;
};

TEST_F(SubscriptionTest, PresenceTuplesBecomeEventsWhileTheLibraryRefreshes) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "presence_server.xml", peerPort_, dir_)) << sipp.Log();
    line_->SubscribePresence("#any-dn#", 4, false);
    line_->SubscribePresence("#any-dn#", 4, false);  // already subscribed: nothing is sent
    // Three presenceDone events, one for each NOTIFY in the scenario.
    ASSERT_TRUE(listener_->WaitFor("presenceDone", 3, 10000)) << sipp.Log();

    std::vector<LineEvent> events = listener_->Events();
    std::vector<std::string> order;
    // Presence events are listed by tuple id and all others by kind, so their interleaving can be
    // compared as one list.
    for (const LineEvent& e : events) order.push_back(e.kind == "presence" ? e.text : e.kind);
    // Each NOTIFY's tuples come before its presenceDone. The last NOTIFY carries no tuple and
    // yields only presenceDone.
    EXPECT_EQ(order, (std::vector<std::string>{"Dn201", "Dn202", "Cn5", "presenceDone", "Dn204", "presenceDone",
                                               "presenceDone"}));
    std::vector<LineEvent> tuples = listener_->Events("presence");
    ASSERT_EQ(tuples.size(), 4u);
    const PresenceInfo& first = tuples[0].presence;
    EXPECT_EQ(first.dn, "201");
    EXPECT_EQ(first.type, "extn");
    EXPECT_EQ(first.state, "idle");
    EXPECT_EQ(first.name, "Name 201");
    EXPECT_EQ(first.contact, "sip:201@pbx");
    EXPECT_EQ(first.timestamp, 1700000201u);
    EXPECT_EQ(first.away, 3);
    EXPECT_EQ(first.registered, 1);
    EXPECT_EQ(first.GetAttribute("po"), "7");
    EXPECT_EQ(first.attributes.count("id"), 0u);
    EXPECT_EQ(tuples[1].presence.registered, 0);
    EXPECT_EQ(tuples[1].presence.away, 255);
    EXPECT_EQ(tuples[2].presence.away, 255);
    // Tuples from one NOTIFY share a sequence number, and a later NOTIFY gets a larger one.
    EXPECT_EQ(tuples[0].presence.sequence, tuples[2].presence.sequence);
    EXPECT_GT(tuples[3].presence.sequence, tuples[0].presence.sequence);

    // The library refreshes the subscription inside its dialog; then it is ended.
    ASSERT_TRUE(WaitReceived(dir_, "SUBSCRIBE", 2, 10000)) << sipp.Log();
    line_->UnsubscribePresence("#any-dn#");
    EXPECT_EQ(sipp.Wait(20000), 0) << sipp.Log();
    std::vector<std::string> subscribes = Received(dir_, "SUBSCRIBE");
    ASSERT_GE(subscribes.size(), 3u);
    std::string callId = Capture(subscribes[0], "Call-ID: *([^\r\n]+)");
    // Every SUBSCRIBE carries the first one's Call-ID, so the refresh and the removal stay in the
    // first dialog.
    for (const std::string& s : subscribes) EXPECT_EQ(Capture(s, "Call-ID: *([^\r\n]+)"), callId);
    EXPECT_EQ(listener_->Count("expired"), 0) << "ending our own subscription is not an expiry";
}

// A presence subscription of 60 s is refreshed at 50 s, ten seconds before
// it would expire: the server sees no SUBSCRIBE for 48 s, then the refresh.
TEST_F(SubscriptionTest, PresenceOfSixtySecondsIsRefreshedAtFifty) {
    siptest::ChildProcess sipp;
    // -timeout 90s lets sipp outlast the wait before the refresh.
    ASSERT_TRUE(siptest::StartSippServer(sipp, "presence_refresh_60.xml", peerPort_, dir_, {"-timeout", "90s"}))
        << sipp.Log();
    line_->SubscribePresence("#any-dn#", 60, false);
    ASSERT_TRUE(listener_->WaitFor("presenceDone", 1, 10000)) << sipp.Log();
    // The 60 s wait covers the refresh expected at 50 s.
    ASSERT_TRUE(WaitReceived(dir_, "SUBSCRIBE", 2, 60000)) << sipp.Log();
    line_->UnsubscribePresence("#any-dn#");
    EXPECT_EQ(sipp.Wait(30000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Count("expired"), 0);
}

TEST_F(SubscriptionTest, PresenceOverTcpNamesTheTransport) {
    siptest::ChildProcess sipp;
    // sipp's -t t1 selects TCP over one socket. The line's third argument true asks for TCP.
    ASSERT_TRUE(siptest::StartSippServer(sipp, "presence_tcp.xml", peerPort_, dir_, {"-t", "t1"})) << sipp.Log();
    line_->SubscribePresence("#any-dn#", 120, true);
    ASSERT_TRUE(listener_->WaitFor("expired", 1, 10000)) << sipp.Log();
    EXPECT_EQ(listener_->Count("presence"), 1);
    // expired carries the subscribed user part "#any-dn#" as its text.
    EXPECT_EQ(listener_->Events("expired")[0].text, "#any-dn#");
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(SubscriptionTest, PresenceRetriesAfterTheServersTimeAndSkipsABrokenDocument) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "presence_retry.xml", peerPort_, dir_)) << sipp.Log();
    auto start = Clock::now();
    line_->SubscribePresence("#any-dn#", 120, false);
    ASSERT_TRUE(listener_->WaitFor("expired", 1, 15000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::vector<LineEvent> tuples = listener_->Events("presence");
    // The elapsed time must be at least 900 ms for the retry to count as having waited for
    // Retry-After.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "the retry waits for Retry-After";
    ASSERT_EQ(tuples.size(), 1u);
    EXPECT_EQ(tuples[0].text, "Dn201");
    EXPECT_EQ(listener_->Count("presenceDone"), 1) << "the refused document reported nothing";
    EXPECT_EQ(listener_->Events("expired")[0].text, "#any-dn#");
}

// The SUBSCRIBE transactions sipp received: a retransmission repeats its
// Via branch, a SUBSCRIBE sent again does not.
size_t SubscribeTransactions(const std::string& dir) {
    // Distinct Via branches count transactions: a retransmission adds nothing, while a SUBSCRIBE
    // sent again adds one.
    std::set<std::string> branches;
    for (const std::string& request : Received(dir, "SUBSCRIBE"))
        branches.insert(Capture(request, "branch=([^;\\r\\n]+)"));
    return branches.size();
}

// A notifier that answers every SUBSCRIBE with code, written into dir; the
// name to start sipp with (sipp reads a response's status when it loads).
std::string RefusingScenario(const std::string& dir, int code) {
    // One file per response code, so no case overwrites another case's scenario.
    const std::string path = dir + "/refuse_" + std::to_string(code) + ".xml";
    // [last_Via:] and the other bracketed keywords make sipp copy headers from the received
    // request, and [pid] puts sipp's process ID into the To tag.
    std::ofstream(path) << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n"
                           "<scenario name=\"presence refused\">\n"
                           "  <recv request=\"SUBSCRIBE\" />\n"
                           "  <send><![CDATA[\n"
                           "SIP/2.0 "
                        << code
                        << " Refused\n"
                           "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]srv\n[last_Call-ID:]\n[last_CSeq:]\n"
                           "Content-Length: 0\n\n"
                           "  ]]></send>\n"
                           "</scenario>\n";
    // The path is returned relative to the scenario directory, the form in which scenario names
    // are passed to StartSippServer.
    return std::filesystem::relative(path, siptest::ScenarioDir()).string();
}

// A phone system without presence refuses the subscription, while the
// line's owner subscribes again at every `expired` as the window does: the
// phone must not hammer it. A refusal that cannot change is not sent again
// until the line unsubscribes (a new login); any other is sent again after
// the retry interval (shortened here to 2 s).
TEST_F(SubscriptionTest, ARefusedPresenceSubscriptionIsNotSentAgainInALoop) {
    // With a 2 s retry, a retried code is sent again inside the 3.5 s window below.
    SubscriptionRetry::SetDefaultSeconds(2);
    std::atomic<bool> stop{false};
    // Acts like the window: it subscribes again each time the expired count grows, checking every
    // 2 ms.
    std::thread renewer([&] {
        int renewed = 0;
        while (!stop) {
            if (listener_->Count("expired") > renewed) {
                ++renewed;
                line_->SubscribePresence("#any-dn#", 120, false);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    // Join's destructor stops and joins the renewer on any exit from the test body, including an
    // ASSERT's early return.
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            thread.join();
        }
    } join{stop, renewer};
    struct Case {
        int code;
        bool forGood;
    };
    // The codes 489, 405, 501, 403 and 404 must be sent only once. The codes 480, 500 and 503 must
    // be sent again after the interval.
    const Case cases[] = {{489, true}, {405, true},  {501, true},  {403, true},
                          {404, true}, {480, false}, {500, false}, {503, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string dir = dir_ + "/" + std::to_string(c.code);
        std::filesystem::create_directories(dir);
        // A notifier of its own, out of reach of the last case's late requests.
        peerPort_ = siptest::FreePort();
        ASSERT_GT(peerPort_, 0);
        // Points the line at this case's new peer port.
        line_->SetSettings(Settings("100"));
        siptest::ChildProcess sipp;
        // -m 1000000 keeps sipp answering however many SUBSCRIBEs arrive.
        ASSERT_TRUE(siptest::StartSippServer(sipp, RefusingScenario(dir, c.code), peerPort_, dir, {"-m", "1000000"}))
            << sipp.Log();
        const int expiredBefore = listener_->Count("expired");
        line_->SubscribePresence("#any-dn#", 120, false);
        // 3.5 s leaves time for the first SUBSCRIBE and one retry at 2 s. A third transaction is
        // tolerated below.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        const size_t sent = SubscribeTransactions(dir);
        if (c.forGood) {
            EXPECT_EQ(sent, 1u) << sipp.Log();
            // A renewal of the same line sends nothing either.
            line_->SubscribePresence("#any-dn#", 120, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(SubscribeTransactions(dir), 1u);
        } else {
            EXPECT_GE(sent, 2u) << "sent again after the retry interval\n" << sipp.Log();
            EXPECT_LE(sent, 3u) << sipp.Log();
        }
        // If the refusal were reported as expired, the renewer would subscribe again each time.
        EXPECT_EQ(listener_->Count("expired"), expiredBefore) << "the refusal is not reported as an end";
        // As at a new login: the line unsubscribes, and subscribing again asks once more.
        line_->UnsubscribePresence("#any-dn#");
        if (c.forGood) {
            line_->SubscribePresence("#any-dn#", 120, false);
            // Unsubscribing lifts the block left by a lasting refusal, so exactly one more
            // transaction follows.
            EXPECT_TRUE(WaitReceived(dir, "SUBSCRIBE", 2, 3000)) << sipp.Log();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_EQ(SubscribeTransactions(dir), 2u);
            // Unsubscribes again so the next case starts with no subscription.
            line_->UnsubscribePresence("#any-dn#");
        }
    }
}

TEST_F(SubscriptionTest, MessageWaitingCountsAndANewSubscriptionAfterTheEnd) {
    siptest::ChildProcess sipp;
    // -m 2 stops sipp after two subscriptions, one per round.
    ASSERT_TRUE(siptest::StartSippServer(sipp, "mwi_server.xml", peerPort_, dir_, {"-m", "2"})) << sipp.Log();
    line_->UnsubscribeMWI();  // nothing to end
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        line_->SubscribeMWI(120, false);
        // Each round waits for its own expiry, so the second SUBSCRIBE starts a new subscription
        // after the first has ended.
        ASSERT_TRUE(listener_->WaitFor("expired", round, 10000)) << sipp.Log();
    }
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::vector<LineEvent> counts = listener_->Events("mwi");
    // Each round gives two mwi events: 2 new and 8 old messages, then 0 and 0.
    ASSERT_EQ(counts.size(), 4u);
    for (int i = 0; i < 4; i += 2) {
        EXPECT_EQ(counts[i].value, 2);
        EXPECT_EQ(counts[i].value2, 8);
        EXPECT_EQ(counts[i + 1].value, 0);
        EXPECT_EQ(counts[i + 1].value2, 0);
    }
    // The MWI expiry carries the line's user, 100, as its text.
    EXPECT_EQ(listener_->Events("expired")[0].text, "100");
}

TEST_F(SubscriptionTest, TunnelServiceDigestCommandAndStates) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "tunnel_service.xml", peerPort_, dir_)) << sipp.Log();
    TunnelInfo request = Request(TunnelInfo::kConnect);
    line_->ConnectTunnel(request, peerPort_, nullptr);
    ASSERT_TRUE(listener_->WaitFor("tunnelExpired", 1, 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();

    std::vector<LineEvent> states = listener_->Events("tunnel");
    ASSERT_EQ(states.size(), 2u) << "the unreadable state reported nothing";
    EXPECT_EQ(states[0].tunnel.svcRunning, 1);
    EXPECT_EQ(states[0].tunnel.connected, 0);
    EXPECT_EQ(states[0].tunnel.remoteAddress, "10.1.2.3");
    EXPECT_EQ(states[0].tunnel.port, 5090);
    EXPECT_EQ(states[1].tunnel.connected, 1);
    EXPECT_EQ(states[1].tunnel.remoteAddress, "10.9.9.9");
    EXPECT_EQ(states[1].tunnel.port, 0);
    // The ended record carries the caller's fields, names and passwords included, with the state
    // fields set to -1.
    TunnelInfo ended = listener_->Events("tunnelExpired")[0].tunnel;
    EXPECT_EQ(ended.svcRunning, -1);
    EXPECT_EQ(ended.connected, -1);
    EXPECT_EQ(ended.localBridgeName, "Local");
    EXPECT_EQ(ended.remotePassword, "remote-secret") << "carried along, never sent";
    EXPECT_EQ(request.svcRunning, -1) << "the caller's record is not written";
}

TEST_F(SubscriptionTest, TunnelRequestAnswered408IsSentAgainAfterTheDefaultTime) {
    // With a 1 s retry, a 408 answer is sent again after about a second, hence the 900 ms lower
    // bound.
    SubscriptionRetry::SetDefaultSeconds(1);
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "tunnel_408.xml", peerPort_, dir_)) << sipp.Log();
    auto start = Clock::now();
    TunnelInfo request = Request(TunnelInfo::kQuery);
    line_->ConnectTunnel(request, peerPort_, "127.0.0.1");
    ASSERT_TRUE(listener_->WaitFor("tunnel", 1, 10000)) << sipp.Log();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900));
    ASSERT_TRUE(listener_->WaitFor("tunnelExpired", 1, 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(SubscriptionTest, ALaterTunnelRequestEndsTheEarlierSubscriptionQuietly) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "tunnel_each_request.xml", peerPort_, dir_, {"-m", "2"})) << sipp.Log();
    TunnelInfo request = Request(TunnelInfo::kConnect);
    line_->ConnectTunnel(request, peerPort_, nullptr);
    ASSERT_TRUE(listener_->WaitFor("tunnel", 1, 10000)) << sipp.Log();
    // The half second lets the first subscription settle before the second request arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The same record is sent again, now as a disconnect.
    request.kind = TunnelInfo::kDisconnect;
    line_->ConnectTunnel(request, peerPort_, nullptr);
    ASSERT_TRUE(listener_->WaitFor("tunnel", 2, 10000)) << sipp.Log();
    // The first subscription's terminating NOTIFY (CSeq 2) has been answered.
    bool answered = false;
    // Polls the responses sipp received for up to 10 s, looking for the answer to the terminating
    // NOTIFY.
    for (int waited = 0; waited < 10000 && !answered; waited += 100) {
        for (const std::string& r : Received(dir_, "SIP/2.0"))
            answered |= r.find("CSeq: 2 NOTIFY") != std::string::npos;
        if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(answered) << sipp.Log();
    std::vector<std::string> subscribes = Received(dir_, "SUBSCRIBE");
    ASSERT_EQ(subscribes.size(), 3u) << sipp.Log();
    std::string first = Capture(subscribes[0], "Call-ID: *([^\r\n]+)");
    EXPECT_EQ(Capture(subscribes[1], "Call-ID: *([^\r\n]+)"), first);
    // The earlier subscription is ended in its own dialog with Expires 0. The new request uses a
    // new Call-ID.
    EXPECT_EQ(Capture(subscribes[1], "Expires: *([0-9]+)"), "0");
    EXPECT_NE(Capture(subscribes[2], "Call-ID: *([^\r\n]+)"), first);
    std::string id1 = Capture(subscribes[0], "tuple id=\"([0-9a-f]+)\"");
    std::string id2 = Capture(subscribes[2], "tuple id=\"([0-9a-f]+)\"");
    // Each request gets a new tuple id of 12 lowercase hex characters.
    EXPECT_EQ(id1.size(), 12u);
    EXPECT_EQ(id2.size(), 12u);
    EXPECT_NE(id1, id2);
    EXPECT_NE(subscribes[2].find("<basic>closed</basic>"), std::string::npos);
    EXPECT_NE(subscribes[2].find("<note>disconnect</note>"), std::string::npos);
    EXPECT_EQ(listener_->Count("tunnelExpired"), 0) << "a replaced subscription's end is not reported";
}

TEST_F(SubscriptionTest, RapidTunnelRequestsEndCleanly) {
    siptest::ChildProcess sipp;
    // -m 20 allows one sipp call per request.
    ASSERT_TRUE(siptest::StartSippServer(sipp, "tunnel_each_request.xml", peerPort_, dir_, {"-m", "20"})) << sipp.Log();
    TunnelInfo request = Request(TunnelInfo::kQuery);
    // Twenty requests back to back, each replacing the one before it.
    for (int i = 0; i < 20; ++i) line_->ConnectTunnel(request, peerPort_, nullptr);
    ASSERT_TRUE(listener_->WaitFor("tunnel", 1, 10000)) << sipp.Log();
    // No replaced subscription reports an end, even under rapid replacement.
    EXPECT_EQ(listener_->Count("tunnelExpired"), 0);
}

}  // namespace
