// The invite-session face of the user agent, driven by a recording handler:
// an outgoing call to sipp and an incoming one from sipp, each to its end,
// and calls from a scripted peer whose headers run long.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "RawPeer.h"
#include "SipTestPeers.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"

namespace {

// Tests the user agent's invite-session callbacks by installing a handler that records each
// callback as a short label, then driving calls from scripted sipp processes and from a raw UDP
// peer. The fixture creates the stack on a free loopback port and installs the recorder through
// Stack::Execute. Teardown puts the default handler back before the stack shuts down. A test waits
// for a named label with a timeout, then compares the whole label list, so the order of callbacks
// and the absence of extra ones are checked too. Actions on the user agent are all passed to
// Stack::Execute.
const char* kSdp =
    "v=0\r\no=- 7 7 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 41000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n";

// Each callback appends a label under the mutex and wakes every waiter. The server-side callback
// also answers the call, so an incoming call proceeds with no action from the test. The two public
// handles keep the latest sessions for tests that act on them later.
class RecordingSessions : public sip::InviteSessionHandler {
public:
    // Keeps the handle for later info, endSession and dialogOf calls, then answers at once with
    // 180 and then 200 carrying kSdp. The peer therefore sees ringing and then an accepted call.
    void onNewSession(sip::ServerInviteSessionHandle h, const sip::Message& m) override {
        Add("newServer " + m.from.uri.user);
        server = h;
        h.ua->provisional(h, 180);
        h.ua->accept(h, sip::Contents{"application/sdp", kSdp});
    }
    // The label carries the status of the response that created the client session, for example
    // "newClient 180" when the first answer is a 180.
    void onNewSession(sip::ClientInviteSessionHandle, const sip::Message& m) override {
        Add("newClient " + std::to_string(m.status));
    }
    void onFailure(sip::ClientInviteSessionHandle, const sip::Message& m) override {
        Add("failure " + std::to_string(m.status));
    }
    void onProvisional(sip::ClientInviteSessionHandle, const sip::Message& m) override {
        Add("provisional " + std::to_string(m.status));
    }
    // Stores the handle so the outgoing test can hang up the call it placed.
    void onConnected(sip::ClientInviteSessionHandle h, const sip::Message&) override {
        Add("connected");
        client = h;
    }
    void onConnectedConfirmed(sip::InviteSessionHandle, const sip::Message&) override { Add("confirmed"); }
    // Any reason other than the two named ones becomes "ended otherwise". No expected list
    // contains that label, so an unexpected reason fails the comparison.
    void onTerminated(sip::InviteSessionHandle, sip::TerminatedReason r, const sip::Message*) override {
        Add(r == sip::TerminatedReason::PeerEnded ? "ended by peer" :
            r == sip::TerminatedReason::EndedLocally ? "ended locally" : "ended otherwise");
    }
    void onOffer(sip::InviteSessionHandle h, const sip::Message&, const std::string& sdp) override {
        if (sdp.find("a=sendonly") != std::string::npos) {
            // A hold from the peer: answer it at once.
            Add("reoffer");
            // The answer is kSdp plus a=recvonly, which mirrors the peer's a=sendonly.
            std::string answer = kSdp;
            answer += "a=recvonly\r\n";
            h.ua->provideAnswer(h, sip::Contents{"application/sdp", answer});
            return;
        }
        // Any other offer is labelled "offer" only when it carries media port 40002. A different
        // SDP is labelled "offer?", so a wrong body shows up as a mismatch in the list and not as
        // a timeout.
        Add(sdp.find("m=audio 40002") != std::string::npos ? "offer" : "offer?");
    }
    void onInfoSuccess(sip::InviteSessionHandle, const sip::Message& m) override {
        Add("info " + std::to_string(m.status));
    }
    void onAnswer(sip::InviteSessionHandle, const sip::Message&, const std::string& sdp) override {
        // The label is "answer" only when the remote SDP names port 40000; otherwise it is
        // "answer?".
        Add(sdp.find("m=audio 40000") != std::string::npos ? "answer" : "answer?");
    }

    // The predicate searches the whole history, so an event recorded before the call also counts.
    // Waiting twice for the same label therefore returns at once the second time. Returns false
    // after timeoutMs.
    bool WaitFor(const std::string& e, int timeoutMs) {
        std::unique_lock<std::mutex> lock(lock_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [&] { return std::find(events_.begin(), events_.end(), e) != events_.end(); });
    }
    // Returns a copy, so callers can inspect the list while callbacks keep appending.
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
    // The third argument to CreateOn is true only when SIPLOG is set in the environment.
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, getenv("SIPLOG") != nullptr));
        Stack::Execute([this] { Stack::Instance()->dum->setInviteSessionHandler(&handler_); });
    }
    // Puts ISHandler::Instance() back before Shutdown. Without this, the user agent would be left
    // pointing at handler_, which dies with the fixture.
    void TearDown() override {
        Stack::Execute([] { Stack::Instance()->dum->setInviteSessionHandler(&ISHandler::Instance()); });
        Stack::Shutdown();
    }
    std::string dir_;
    int uaPort_ = 0;
    RecordingSessions handler_;
};

// sipp plays the callee: it answers the INVITE and then expects a BYE from this side.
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
        // The AppDialogSet is created with new and handed to makeInviteSession. The session is
        // created on the first response, which is why the list begins with "newClient 180".
        dum->makeInviteSession(ads, target, sip::Contents{"application/sdp", kSdp}, "200", "");
    });
    ASSERT_TRUE(handler_.WaitFor("connected", 10000)) << sipp.Log();
    // Ending the session locally should produce "ended locally". sipp then exits with status 0
    // once its scenario has run through.
    Stack::Execute([&] { Stack::Instance()->dum->endSession(handler_.client); });
    ASSERT_TRUE(handler_.WaitFor("ended locally", 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    std::vector<std::string> expected = {"newClient 180", "provisional 180", "answer", "connected", "ended locally"};
    EXPECT_EQ(handler_.Events(), expected);
}

TEST_F(InviteSessions, IncomingCallIsAcceptedAndEndedByThePeer) {
    siptest::ChildProcess sipp;
    // sipp plays the caller. The -s 200 option sets the user part of the request URI it calls.
    ASSERT_TRUE(siptest::StartSippClient(sipp, "uac_call_then_bye.xml", siptest::FreePort(), uaPort_, dir_,
                                         {"-s", "200"})) << sipp.Log();
    // Handles are asked from other threads while the stack thread ends the session.
    ASSERT_TRUE(handler_.WaitFor("confirmed", 10000)) << sipp.Log();
    // Copies the handle and spins on isValid from the test thread while the session is ended. The
    // 10-second deadline turns a handle that stays valid into a failed EXPECT instead of a hang.
    sip::ServerInviteSessionHandle server = handler_.server;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (server.isValid() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    EXPECT_FALSE(server.isValid());
    ASSERT_TRUE(handler_.WaitFor("ended by peer", 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // There are no client labels because the call came in; "offer" comes from the INVITE's SDP.
    std::vector<std::string> expected = {"newServer caller", "offer", "confirmed", "ended by peer"};
    EXPECT_EQ(handler_.Events(), expected);
}

}  // namespace

namespace {

TEST_F(InviteSessions, PeerHoldIsAnsweredAndInfoCarriesItsHeader) {
    siptest::ChildProcess sipp;
    // In this scenario sipp re-INVITEs with a=sendonly (a hold), then expects an INFO and ends
    // with a BYE.
    ASSERT_TRUE(siptest::StartSippClient(sipp, "uac_reoffer_info.xml", siptest::FreePort(), uaPort_, dir_,
                                         {"-s", "200"})) << sipp.Log();
    ASSERT_TRUE(handler_.WaitFor("reoffer", 10000)) << sipp.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the ACK of the re-INVITE
    Stack::Execute([&] {
        // Sends an INFO with a text/plain body and the extra header "Record: on". "info 200" is
        // recorded when the peer answers it.
        Stack::Instance()->dum->info(handler_.server, sip::Contents{"text/plain", "rec"}, "Record: on");
    });
    ASSERT_TRUE(handler_.WaitFor("ended by peer", 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    // The order checks that the hold is answered after the call is confirmed, and that the INFO
    // succeeds before the peer's BYE.
    std::vector<std::string> expected = {"newServer caller", "offer", "confirmed", "reoffer", "info 200",
                                         "ended by peer"};
    EXPECT_EQ(handler_.Events(), expected);
}

}  // namespace

namespace {

// A peer on loopback that reads datagrams as large as UDP carries.
class DatagramPeer {
public:
    DatagramPeer() { fd_ = siptest::BindLoopbackUdp(port_); }
    ~DatagramPeer() { close(fd_); }
    int Port() const { return port_; }
    void Send(const std::string& text, int to) const { siptest::SendLoopbackUdp(fd_, text, to); }
    // The next datagram whose start line begins with `start` and whose
    // Call-ID is callId (any Call-ID when callId is empty); "" when none came.
    std::string Receive(const std::string& start, const std::string& callId, int timeoutMs = 10000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // 65536 bytes covers the largest UDP payload, so a datagram carrying a 30000-byte header
        // is read whole and not cut short.
        std::vector<char> buffer(65536);
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            // Polls in 50 ms slices so the deadline is checked often. A datagram that does not
            // match is dropped, not kept for a later call.
            if (poll(&p, 1, 50) <= 0) continue;
            const long n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) continue;
            std::string text(buffer.data(), static_cast<size_t>(n));
            // rfind(start, 0) == 0 is a prefix test on the start line. Retransmissions and
            // messages for other calls fail the Call-ID test and are discarded.
            if (text.rfind(start, 0) == 0 && (callId.empty() || Header(text, "Call-ID") == callId)) return text;
        }
        return "";
    }
    static std::string Header(const std::string& message, const std::string& name) {
        // The key begins with CRLF, so the start line never matches. The name must match in case
        // and be followed by exactly one space.
        const std::string key = "\r\n" + name + ": ";
        const size_t at = message.find(key);
        if (at == std::string::npos) return "";
        const size_t start = at + key.size();
        // Returns the value up to the next CRLF; for "\r\nCall-ID: long-1\r\n" that is "long-1".
        return message.substr(start, message.find("\r\n", start) - start);
    }
    // A response to a request, its Via, From, To (tagged), Call-ID and CSeq copied.
    static std::string Response(const std::string& request, const std::string& statusLine,
                                const std::string& extra = "") {
        std::string to = Header(request, "To");
        // A request's To with no tag gets ";tag=peer", so the response can be matched to the
        // request.
        if (to.find(";tag=") == std::string::npos) to += ";tag=peer";
        // Any extra header text must end with CRLF; the body is always empty.
        return "SIP/2.0 " + statusLine + "\r\nVia: " + Header(request, "Via") + "\r\nFrom: " + Header(request, "From") +
               "\r\nTo: " + to + "\r\nCall-ID: " + Header(request, "Call-ID") + "\r\nCSeq: " + Header(request, "CSeq") +
               "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Discards every registration outcome. onRequestRetry returns -1 for any failure.
class QuietRegistrations : public sip::ClientRegistrationHandler {
public:
    void onSuccess(sip::ClientRegistrationHandle, const sip::Message&) override {}
    void onRemoved(sip::ClientRegistrationHandle, const sip::Message&) override {}
    int onRequestRetry(sip::ClientRegistrationHandle, int, const sip::Message&) override { return -1; }
    void onFailure(sip::ClientRegistrationHandle, const sip::Message&) override {}
};

// `prefix` followed by as many 'a' as make the text `length` bytes long.
std::string Padded(const std::string& prefix, size_t length) {
    // For example, Padded("ab", 5) gives "abaaa". A prefix at or over the length comes back
    // unchanged.
    return prefix + std::string(length > prefix.size() ? length - prefix.size() : 0, 'a');
}

// What the user agent keeps of a call it answered, read from the caller's
// headers, comes out whole whatever their length: the Replaces that names the
// dialog for a transfer (the caller's tag), and the BYE sent again after the
// first found no way through: its target (the caller's Contact), its route
// set (the caller's Record-Route) and its To (the caller's From). Each header
// is long in turn, at lengths around and far past what the library's own
// conversions get wrong.
TEST_F(InviteSessions, LongHeadersOfACallComeOutWholeInItsReplacesAndInItsByeSentAgain) {
    DatagramPeer peer;
    QuietRegistrations registrations;
    // The destructor puts the default registration handler back even when an ASSERT leaves the
    // test early; the local handler is destroyed at the end of the test.
    struct Restore {
        ~Restore() {
            Stack::Execute([] { Stack::Instance()->dum->setClientRegistrationHandler(&ClientRegs::Instance()); });
        }
    } restore;
    // The first pass makes this registration; later passes send it again.
    sip::DialogSetId registration{};
    Stack::Execute([&] { Stack::Instance()->dum->setClientRegistrationHandler(&registrations); });
    const std::string ua = "127.0.0.1:" + std::to_string(uaPort_);
    const std::string here = "127.0.0.1:" + std::to_string(peer.Port());
    int calls = 0;
    // Three headers times six lengths give 18 calls, with Call-IDs long-1 through long-18.
    for (const std::string header : {"From", "Record-Route", "Contact"}) {
        for (size_t length : {size_t(127), size_t(200), size_t(1000), size_t(1553), size_t(4000), size_t(30000)}) {
            SCOPED_TRACE(header + " of " + std::to_string(length) + " bytes");
            const std::string callId = "long-" + std::to_string(++calls);
            const std::string fromBase = "<sip:caller@" + here + ">;tag=";
            // When From is the long header, the tag is padded so that fromBase plus tag is exactly
            // length bytes.
            const std::string tag =
                header == "From" ? Padded("t" + callId + "-", length - fromBase.size()) : "t" + callId;
            const std::string from = fromBase + tag;
            // The route names UDP: the library would try a long request over TCP first.
            const std::string routeBase = "<sip:" + here + ";lr;transport=udp>";
            // As the Record-Route header, the value is padded with an ";x=" parameter to exactly
            // length bytes.
            const std::string route = header == "Record-Route" ? Padded(routeBase + ";x=", length) : routeBase;
            const std::string contactBase = "sip:caller@" + here;
            // The two is taken off because the Contact header wraps the URI in angle brackets, so
            // the header value comes to length bytes.
            const std::string contact = header == "Contact" ? Padded(contactBase + ";x=", length - 2) : contactBase;
            const std::string sdp =
                "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40002 RTP/AVP 0\r\n";
            peer.Send("INVITE sip:callee@" + ua + " SIP/2.0\r\nVia: SIP/2.0/UDP " + here + ";branch=z9hG4bK-" + callId +
                          ";rport\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\nTo: <sip:callee@" + ua +
                          ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 INVITE\r\nRecord-Route: " + route +
                          "\r\nContact: <" + contact + ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                          std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
                      uaPort_);
            const std::string ok = peer.Receive("SIP/2.0 200", callId);
            ASSERT_FALSE(ok.empty());
            const std::string to = DatagramPeer::Header(ok, "To");
            // Adding 5 skips ";tag=", which leaves the tag the user agent chose.
            const std::string uaTag = to.substr(to.find(";tag=") + 5);
            peer.Send("ACK sip:callee@" + ua + " SIP/2.0\r\nVia: SIP/2.0/UDP " + here + ";branch=z9hG4bK-ack-" +
                          callId + "\r\nMax-Forwards: 70\r\nFrom: " + from + "\r\nTo: " + to +
                          "\r\nCall-ID: " + callId + "\r\nCSeq: 1 ACK\r\nContent-Length: 0\r\n\r\n",
                      uaPort_);
            // The test counts "confirmed" labels instead of using WaitFor, because WaitFor would
            // be satisfied at once by an earlier call's label.
            auto confirmed = [&] {
                const auto events = handler_.Events();
                return std::count(events.begin(), events.end(), "confirmed") == calls;
            };
            for (int waited = 0; !confirmed() && waited < 10000; waited += 20)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(confirmed());

            sip::NameAddr transferee;
            std::string replaces;
            bool named = false;
            // dialogOf runs inside Stack::Execute and fills the transferee and the Replaces text.
            // The expected text uses the agent's tag as from-tag and the caller's possibly long
            // tag as to-tag.
            Stack::Execute([&] { named = Stack::Instance()->dum->dialogOf(handler_.server, transferee, replaces); });
            ASSERT_TRUE(named);
            EXPECT_EQ(replaces, callId + ";from-tag=" + uaTag + ";to-tag=" + tag);
            EXPECT_EQ(transferee.uri.user, "caller");

            // The hang-up finds no way through (503), and goes again once a
            // registration succeeds.
            Stack::Execute([&] { Stack::Instance()->dum->endSession(handler_.server); });
            const std::string bye = peer.Receive("BYE ", callId);
            ASSERT_FALSE(bye.empty());
            // The 503 makes the BYE fail. The 100 ms pause gives the agent time to process it
            // before the registration starts.
            peer.Send(DatagramPeer::Response(bye, "503 Service Unavailable"), uaPort_);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Stack::Execute([&] {
                sip::UserAgent* dum = Stack::Instance()->dum;
                // On later passes the existing registration is sent again. When that returns
                // false, or on the first pass, a new one is made for callee at the peer's address.
                if (registration && dum->resendRegistration(registration)) return;
                sip::NameAddr aor;
                aor.uri.user = "callee";
                aor.uri.host = "127.0.0.1";
                aor.uri.port = peer.Port();
                sip::Uri contactOut;
                auto* ads = new sip::AppDialogSet(*dum);
                registration = ads->getId();
                dum->makeRegistration(ads, aor, contactOut);
            });
            const std::string reg = peer.Receive("REGISTER ", "");
            ASSERT_FALSE(reg.empty());
            // A 200 that echoes the Contact with an expiry makes the registration succeed, and
            // that is what sends the BYE again.
            peer.Send(DatagramPeer::Response(reg, "200 OK",
                                             "Contact: " + DatagramPeer::Header(reg, "Contact") + ";expires=3600\r\n"),
                      uaPort_);
            const std::string again = peer.Receive("BYE ", callId);
            ASSERT_FALSE(again.empty());
            // The resent BYE must rebuild its request URI from the Contact, its Route from the
            // Record-Route and its To from the caller's From, each byte for byte.
            EXPECT_EQ(again.substr(0, again.find("\r\n")), "BYE " + contact + " SIP/2.0");
            EXPECT_EQ(DatagramPeer::Header(again, "Route"), route);
            EXPECT_EQ(DatagramPeer::Header(again, "To"), from);
            peer.Send(DatagramPeer::Response(again, "200 OK"), uaPort_);
        }
    }
    // Ends the one registration after the 18 calls; Restore puts the default handler back
    // afterwards.
    Stack::Execute([&] { Stack::Instance()->dum->endDialogSet(registration); });
}

}  // namespace
