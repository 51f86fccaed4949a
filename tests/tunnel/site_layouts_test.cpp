// The two tunnel services at sites as customers have them: the office (the
// near service, which connects out) and the phone system's site, where the
// far service runs on one host and the phone system on another, reached only
// from the far host. The sites are network namespaces the test makes; the
// office's phone and the phone system are plain SIP parties of the test, so
// every byte that reaches them is seen.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <netinet/udp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BridgeService.h"
#include "RelayFixtures.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"
#include "platform/RunProgram.h"
#include "support/SitePair.h"

namespace {

using namespace std::chrono_literals;
using mediatest::MediaPort;
using mediatest::RtpPacket;
using testsupport::SitePair;
using tunneltest::CanBindUdp;
using tunneltest::HeaderOf;
using tunneltest::RecordRoutes;
using tunneltest::SiteSipParty;
using tunneltest::SiteSipStream;

constexpr const char* kPbxAddress = "10.231.1.10";      // the phone system's own host
constexpr const char* kFarPbxSide = "10.231.1.1";       // the far host's interface toward it
constexpr uint16_t kPbxPort = 5060;
constexpr uint16_t kServiceSipPort = 5070;

// The office and the far site in namespaces of the test's own, their hosts
// laid out, then the pair of services started across them.
class TwoSites : public tunneltest::ServicePairTest {
protected:
    void SetUp() override {
        ServicePairTest::SetUp();
        sites_ = std::make_unique<SitePair>();
        ASSERT_TRUE(sites_->Ok()) << "the test makes network namespaces: it must run as root\n" << sites_->Error();
        LayOut();
        if (HasFatalFailure()) return;
        StartPairAcross(*sites_, kServiceSipPort);
    }
    void TearDown() override {
        ServicePairTest::TearDown();
        sites_.reset();
    }

    // The sites' hosts and routes, before the services start.
    virtual void LayOut() {}

    std::string Logs() const { return "\n--- near service ---\n" + near_.Log() + "\n--- far service ---\n" + far_.Log(); }

    // `ip` inside a namespace of the test.
    static bool Ip(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", ns});
        return platform::RunProgram(args).exitCode == 0;
    }

    std::unique_ptr<SitePair> sites_;
};

class PhoneSystemOnItsOwnHost : public TwoSites {
protected:
    void LayOut() override {
        pbxHost_ = sites_->AddHost(SitePair::Site::Far, kPbxAddress, kFarPbxSide);
        ASSERT_NE(pbxHost_, nullptr) << sites_->Error();
        LayOutMore();
    }
    // More of the far site, beside the phone system's host.
    virtual void LayOutMore() {}

    // Whether a socket of the process (UDP or TCP) is bound to address:port.
    static bool BoundTo(pid_t pid, const std::string& address, uint16_t port) {
        in_addr parsed{};
        ::inet_pton(AF_INET, address.c_str(), &parsed);
        char local[32];
        // The kernel's tables write the address as the 32-bit word in host order.
        std::snprintf(local, sizeof local, "%08X:%04X", parsed.s_addr, port);
        for (const char* table : {"udp", "tcp"}) {
            const std::string text = siptest::ReadFile("/proc/" + std::to_string(pid) + "/net/" + table);
            if (text.find(std::string(" ") + local + " ") != std::string::npos) return true;
        }
        return false;
    }

    // How many of the relay ports (10000-10499) are bound in the namespace.
    static size_t BoundRelayPorts(int namespaceFd) {
        SitePair::Enter inside(namespaceFd);
        if (!inside.Ok()) return 0;
        size_t bound = 0;
        for (int port = 10000; port < 10500; ++port)
            if (!CanBindUdp(port)) ++bound;
        return bound;
    }

    const SitePair::Host* pbxHost_ = nullptr;
};

// The office's phone asks the phone system, and the phone system the
// office's phone: each request reaches the other host and each answer comes
// back, whichever interface of the far host faces the party.
TEST_F(PhoneSystemOnItsOwnHost, RequestsAndAnswersLeaveThroughTheInterfaceTowardTheirDestination) {
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    ASSERT_TRUE(phone.Ok() && pbx.Ok());

    const std::string pbxUri = std::string("sip:pbx@") + kPbxAddress + ":" + std::to_string(kPbxPort);
    ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort, phone.Request("OPTIONS", pbxUri, "out1")));
    auto atPbx = pbx.ReceiveStarting("OPTIONS");
    ASSERT_TRUE(atPbx) << Logs();
    // It came from the far host's interface toward the phone system, whose
    // address the top Via names.
    EXPECT_EQ(atPbx->fromAddress, kFarPbxSide);
    EXPECT_NE(HeaderOf(atPbx->text, "Via").find(std::string(kFarPbxSide) + ":" + std::to_string(kServiceSipPort)),
              std::string::npos)
        << atPbx->text;
    ASSERT_TRUE(pbx.Answer(*atPbx, 200, "OK"));
    auto answered = phone.ReceiveStarting("SIP/2.0 200", 10000);
    EXPECT_TRUE(answered) << Logs();

    // The other way: the phone system to the office's phone, and the answer
    // back to the phone system's own host.
    const std::string phoneUri = "sip:office@" + phone.hostPort();
    ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort, pbx.Request("OPTIONS", phoneUri, "in1")));
    auto atPhone = phone.ReceiveStarting("OPTIONS");
    ASSERT_TRUE(atPhone) << Logs();
    ASSERT_TRUE(phone.Answer(*atPhone, 200, "OK"));
    auto back = pbx.ReceiveStarting("SIP/2.0 200", 10000);
    EXPECT_TRUE(back) << Logs();
    EXPECT_EQ(far_.Log().find("Can not send"), std::string::npos) << Logs();
}

// A request the far service cannot send (no route: a black hole on the far
// host) is answered at once and the service's own log says where it could
// not go and why.
TEST_F(PhoneSystemOnItsOwnHost, ASendThatFailsIsAnsweredAndLoggedWithTheDestinationAndTheReason) {
    ASSERT_TRUE(Ip(sites_->Far(), {"route", "add", "blackhole", "10.231.9.0/24"}));
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    ASSERT_TRUE(phone.Ok());
    ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort, phone.Request("OPTIONS", "sip:pbx@10.231.9.9:5060", "hole1")));
    auto answer = phone.ReceiveStarting("SIP/2.0 5", 20000);
    ASSERT_TRUE(answer) << Logs();
    EXPECT_TRUE(far_.WaitForLog("Can not send OPTIONS sip:pbx@10.231.9.9:5060")) << Logs();
    const std::string log = far_.Log();
    const size_t line = log.find("Can not send OPTIONS sip:pbx@10.231.9.9:5060");
    ASSERT_NE(line, std::string::npos);
    EXPECT_NE(log.substr(line, log.find('\n', line) - line).find("10.231.9.9:5060: "), std::string::npos) << log;
}

// The phone system drops its TCP connection before the call is answered:
// the answer cannot go back on it, and the far service's own log says that
// its send failed, not only the library's standard error.
TEST_F(PhoneSystemOnItsOwnHost, AnAnswerThatCannotGoBackIsInTheServicesOwnLog) {
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    ASSERT_TRUE(phone.Ok());
    {
        SiteSipStream pbx(pbxHost_->fd, kPbxAddress, kFarPbxSide, kServiceSipPort);
        ASSERT_TRUE(pbx.Ok());
        ASSERT_TRUE(pbx.Send(pbx.Request("INVITE", "sip:office@" + phone.hostPort(), "gone1")));
        ASSERT_TRUE(pbx.ReceiveStarting("SIP/2.0 100", 10000)) << Logs();
    }
    auto invite = phone.ReceiveStarting("INVITE");
    ASSERT_TRUE(invite) << Logs();
    ASSERT_TRUE(phone.Answer(*invite, 486, "Busy Here"));
    EXPECT_TRUE(far_.WaitForLog("A SIP send failed: ", 1, 15s)) << Logs();
    EXPECT_TRUE(far_.WaitForLog("The connection its request came on has closed: 486 Busy Here to INVITE (Call-ID gone1)"))
        << Logs();
}

// Call attempts the phone system takes in and never answers, as many as a
// service has relay port pairs: each caller gets a final answer, both
// services give back every relay port they took for the offers, and a call
// after them still gets its media relayed.
TEST_F(PhoneSystemOnItsOwnHost, CallsThatAreNeverAnsweredGetAFinalAnswerAndGiveTheirRelayPortsBack) {
    constexpr int kAttempts = 250;
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    ASSERT_TRUE(phone.Ok() && pbx.Ok());
    const std::string pbxUri = std::string("sip:bob@") + kPbxAddress + ":" + std::to_string(kPbxPort);
    int reached = 0;
    for (int i = 0; i < kAttempts; ++i) {
        ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort,
                                 phone.Request("INVITE", pbxUri, "dead" + std::to_string(i), 1, "",
                                               phone.Offer(static_cast<uint16_t>(40000 + 2 * i)))));
        if (i % 25 == 24)  // paced, so no datagram is lost in a full socket
            while (reached <= i - 25 && pbx.ReceiveStarting("INVITE", 5000)) ++reached;
    }
    while (reached < kAttempts && pbx.ReceiveStarting("INVITE", 10000)) ++reached;
    ASSERT_EQ(reached, kAttempts) << Logs();
    const size_t nearDuring = BoundRelayPorts(sites_->NearFd()), farDuring = BoundRelayPorts(sites_->FarFd());
    // Each attempt took a pair at each service (the first may have ended by
    // now on a slow machine: their 32 s run from their own INVITE).
    EXPECT_GT(farDuring, 0u);
    EXPECT_GT(nearDuring, 0u);
    // Nothing answers; RFC 3261's proxy ends each transaction at timer B.
    int timedOut = 0;
    while (timedOut < kAttempts) {
        auto final = phone.ReceiveStarting("SIP/2.0 408", 60000);
        if (!final) break;
        if (HeaderOf(final->text, "CSeq").find("INVITE") != std::string::npos) ++timedOut;
    }
    EXPECT_EQ(timedOut, kAttempts) << Logs();
    const size_t nearAfter = BoundRelayPorts(sites_->NearFd()), farAfter = BoundRelayPorts(sites_->FarFd());
    std::printf(
        "relay ports bound by %d call attempts never answered: near %zu, far %zu while they ran; "
        "near %zu, far %zu after their answers\n",
        kAttempts, nearDuring, farDuring, nearAfter, farAfter);
    EXPECT_EQ(nearAfter, 0u);
    EXPECT_EQ(farAfter, 0u);
    // The next call is relayed, not refused for want of ports.
    ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort,
                             phone.Request("INVITE", pbxUri, "after", 1, "", phone.Offer(41000))));
    auto next = pbx.ReceiveStarting("INVITE", 10000);
    ASSERT_TRUE(next) << Logs();
    EXPECT_NE(next->text.find("m=audio 10"), std::string::npos) << next->text;
}

// An address the far host gets after its service started (a VPN coming up)
// is listened on once the service has looked at its interfaces again.
TEST_F(PhoneSystemOnItsOwnHost, AnAddressAddedAfterTheStartAnswersSip) {
    const SitePair::Host* later = sites_->AddHost(SitePair::Site::Far, "10.231.3.10", "10.231.3.1");
    ASSERT_NE(later, nullptr) << sites_->Error();
    SiteSipParty newcomer(later->fd, "10.231.3.10", kPbxPort);
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    ASSERT_TRUE(newcomer.Ok() && phone.Ok());
    const std::string phoneUri = "sip:office@" + phone.hostPort();
    std::optional<SiteSipParty::Received> atPhone;
    for (int attempt = 0; attempt < 30 && !atPhone; ++attempt) {
        ASSERT_TRUE(newcomer.SendTo("10.231.3.1", kServiceSipPort,
                                    newcomer.Request("OPTIONS", phoneUri, "late" + std::to_string(attempt))));
        atPhone = phone.ReceiveStarting("OPTIONS", 1000);
    }
    ASSERT_TRUE(atPhone) << Logs();
    ASSERT_TRUE(phone.Answer(*atPhone, 200, "OK"));
    EXPECT_TRUE(newcomer.ReceiveStarting("SIP/2.0 200", 10000)) << Logs();
}

// An address the far host loses after it was listened on (a VPN going down)
// is let go: no socket of the service stays bound to it, and the service goes
// on answering on its other addresses.
TEST_F(PhoneSystemOnItsOwnHost, AnAddressRemovedAfterTheStartIsLetGoAndTheOthersGoOnAnswering) {
    const SitePair::Host* vpn = sites_->AddHost(SitePair::Site::Far, "10.231.3.10", "10.231.3.1");
    ASSERT_NE(vpn, nullptr) << sites_->Error();
    const pid_t farPid = far_.process->Pid();
    auto listened = [&] { return BoundTo(farPid, "10.231.3.1", kServiceSipPort); };
    for (int waited = 0; !listened() && waited < 15000; waited += 100) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(listened()) << Logs();

    ASSERT_TRUE(Ip(sites_->Far(), {"addr", "del", "10.231.3.1/24", "dev", vpn->siteLink}));
    for (int waited = 0; listened() && waited < 15000; waited += 100) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(listened()) << "a socket of the far service is still bound to the address that went\n" << Logs();
    EXPECT_TRUE(far_.WaitForLog("No longer listening for SIP on 10.231.3.1:" + std::to_string(kServiceSipPort)))
        << Logs();

    // The phone system, on another address of the far host, still reaches
    // the office and hears back.
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    ASSERT_TRUE(phone.Ok() && pbx.Ok());
    ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort, pbx.Request("OPTIONS", "sip:office@" + phone.hostPort(), "after")));
    auto atPhone = phone.ReceiveStarting("OPTIONS");
    ASSERT_TRUE(atPhone) << Logs();
    ASSERT_TRUE(phone.Answer(*atPhone, 200, "OK"));
    EXPECT_TRUE(pbx.ReceiveStarting("SIP/2.0 200", 10000)) << Logs();
}

// Calls that ring at the phone system and are never answered: once timer C
// (shortened here) runs out, the far service cancels each toward the phone
// system, and the caller in the office gets a final answer: the phone
// system's 487 for the one it cancels, 408 for the one whose CANCEL nobody
// answers. Neither keeps a relay port.
class PhoneSystemThatRingsForever : public PhoneSystemOnItsOwnHost {
protected:
    static constexpr int kTimerCMs = 3000;
    void SetUp() override {
        for (tunneltest::BridgeService* service : {&near_, &far_})
            service->environment = {"TEVRA_TUNNEL_TIMER_C_MS=" + std::to_string(kTimerCMs)};
        PhoneSystemOnItsOwnHost::SetUp();
    }
};

TEST_F(PhoneSystemThatRingsForever, TimerCCancelsTheCallAndTheCallerGetsA487OrA408) {
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    ASSERT_TRUE(phone.Ok() && pbx.Ok());
    const std::string pbxUri = std::string("sip:bob@") + kPbxAddress + ":" + std::to_string(kPbxPort);
    const auto start = std::chrono::steady_clock::now();
    std::map<std::string, SiteSipParty::Received> invites;
    for (const char* call : {"cancelled", "silent"})
        ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort,
                                 phone.Request("INVITE", pbxUri, call, 1, "", phone.Offer(40000))));
    while (invites.size() < 2) {
        auto invite = pbx.ReceiveStarting("INVITE", 10000);
        ASSERT_TRUE(invite) << Logs();
        ASSERT_TRUE(pbx.Answer(*invite, 180, "Ringing"));
        invites[HeaderOf(invite->text, "Call-ID")] = *invite;
    }
    for (int ringing = 0; ringing < 2; ++ringing) ASSERT_TRUE(phone.ReceiveStarting("SIP/2.0 180", 10000)) << Logs();
    // The phone system answers the CANCEL of one as a phone does, and lets
    // the other's go unanswered.
    for (int cancels = 0; cancels < 2; ++cancels) {
        auto cancel = pbx.ReceiveStarting("CANCEL", kTimerCMs + 10000);
        ASSERT_TRUE(cancel) << Logs();
        const std::string call = HeaderOf(cancel->text, "Call-ID");
        ASSERT_EQ(invites.count(call), 1u) << cancel->text;
        if (call != "cancelled") continue;
        ASSERT_TRUE(pbx.Answer(*cancel, 200, "OK"));
        ASSERT_TRUE(pbx.Answer(invites[call], 487, "Request Terminated"));
    }
    std::map<std::string, std::string> finals;
    while (finals.size() < 2) {
        auto final = phone.ReceiveStarting("SIP/2.0 4", kTimerCMs + 45000);
        if (!final) break;
        finals[HeaderOf(final->text, "Call-ID")] = final->text.substr(8, 3) + " " + HeaderOf(final->text, "CSeq");
    }
    const long long took =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(finals["cancelled"], "487 1 INVITE") << Logs();
    EXPECT_EQ(finals["silent"], "408 1 INVITE") << Logs();
    // The 408 waits a transaction's lifetime (32 s) for the phone system's answer to its CANCEL.
    EXPECT_LT(took, kTimerCMs / 1000 + 45) << Logs();
    EXPECT_TRUE(far_.WaitForLog("No final answer to INVITE " + pbxUri)) << Logs();
    for (int waited = 0; BoundRelayPorts(sites_->FarFd()) + BoundRelayPorts(sites_->NearFd()) > 0 && waited < 10000;
         waited += 200)
        std::this_thread::sleep_for(200ms);
    EXPECT_EQ(BoundRelayPorts(sites_->FarFd()), 0u) << Logs();
    EXPECT_EQ(BoundRelayPorts(sites_->NearFd()), 0u) << Logs();
}

// A call between the office's phone and the phone system, whose parties move
// their media mid-call: by a re-INVITE or an UPDATE, from either end. The
// audio follows each move, both ways, through the relay ports the new offer
// and answer name.
TEST_F(PhoneSystemOnItsOwnHost, APartyMovingItsMediaByReInviteOrUpdateIsFollowed) {
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    ASSERT_TRUE(phone.Ok() && pbx.Ok());
    std::vector<std::unique_ptr<SiteSipParty>> media;
    auto mediaOf = [&](int fd, const char* address) {
        media.push_back(std::make_unique<SiteSipParty>(fd, address));
        return media.back().get();
    };
    SiteSipParty* phoneMedia = mediaOf(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty* pbxMedia = mediaOf(pbxHost_->fd, kPbxAddress);
    // Audio both ways: each side streams until it hears the other.
    auto flows = [&](int toNearRelay, int toFarRelay, const std::string& tag) {
        std::optional<SiteSipParty::Received> atPhone, atPbx;
        for (int i = 0; i < 50 && !(atPhone && atPbx); ++i) {
            pbxMedia->SendTo(kFarPbxSide, static_cast<uint16_t>(toFarRelay), "pbx " + tag);
            phoneMedia->SendTo("127.0.0.1", static_cast<uint16_t>(toNearRelay), "phone " + tag);
            if (!atPhone || atPhone->text != "pbx " + tag) atPhone = phoneMedia->Receive(20);
            if (!atPbx || atPbx->text != "phone " + tag) atPbx = pbxMedia->Receive(20);
            if (atPhone && atPhone->text != "pbx " + tag) atPhone.reset();
            if (atPbx && atPbx->text != "phone " + tag) atPbx.reset();
        }
        return atPhone && atPbx;
    };

    // The phone system calls the office's phone.
    const std::string phoneUri = "sip:office@" + phone.hostPort();
    const std::string pbxUri = "sip:party@" + pbx.hostPort();
    const std::string call = "moves1";
    ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort,
                           pbx.Request("INVITE", phoneUri, call, 1, "", pbx.Offer(pbxMedia->port()))));
    auto invite = phone.ReceiveStarting("INVITE");
    ASSERT_TRUE(invite) << Logs();
    int toNearRelay = MediaPort(invite->text);
    ASSERT_TRUE(phone.Answer(*invite, 200, "OK", phone.Offer(phoneMedia->port())));
    auto ok = pbx.ReceiveStarting("SIP/2.0 200", 10000);
    ASSERT_TRUE(ok) << Logs();
    int toFarRelay = MediaPort(ok->text);
    // An in-dialog request: the phone system's From tag is the Call-ID, the phone's "answered".
    auto inDialog = [&](const SiteSipParty& from, const std::string& method, const std::string& uri, int cseq,
                        const std::string& body) {
        const bool byPbx = &from == &pbx;
        std::string text = from.Request(method, uri, call, cseq, "", body);
        const std::string fromTag = byPbx ? call : "answered", toTag = byPbx ? "answered" : call;
        text.replace(text.find(";tag=" + call + "\r\n"), call.size() + 7, ";tag=" + fromTag + "\r\n");
        text.replace(text.find("To: <" + uri + ">"), uri.size() + 6, "To: <" + uri + ">;tag=" + toTag);
        return text;
    };
    ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort, inDialog(pbx, "ACK", phoneUri, 1, "")));
    ASSERT_TRUE(flows(toNearRelay, toFarRelay, "before")) << Logs();

    struct Move {
        const char* method;
        bool byPbx;
    } moves[] = {{"INVITE", true}, {"UPDATE", true}, {"INVITE", false}, {"UPDATE", false}};
    int cseq = 2;
    for (const Move& move : moves) {
        const std::string tag = std::string(move.method) + (move.byPbx ? " by the phone system" : " by the phone");
        SCOPED_TRACE(tag);
        SiteSipParty& mover = move.byPbx ? pbx : phone;
        SiteSipParty& other = move.byPbx ? phone : pbx;
        SiteSipParty*& moverMedia = move.byPbx ? pbxMedia : phoneMedia;
        SiteSipParty*& otherMedia = move.byPbx ? phoneMedia : pbxMedia;
        moverMedia =
            move.byPbx ? mediaOf(pbxHost_->fd, kPbxAddress) : mediaOf(sites_->NearFd(), SitePair::kNearAddress);
        const std::string sdp = mover.Offer(moverMedia->port());
        if (move.byPbx)
            ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort, inDialog(pbx, move.method, phoneUri, cseq, sdp)));
        else
            ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort, inDialog(phone, move.method, pbxUri, cseq, sdp)));
        auto offer = other.ReceiveStarting(move.method);
        ASSERT_TRUE(offer) << Logs();
        ASSERT_TRUE(other.Answer(*offer, 200, "OK", other.Offer(otherMedia->port())));
        auto answer = mover.ReceiveStarting("SIP/2.0 200", 10000);
        ASSERT_TRUE(answer) << Logs();
        (move.byPbx ? toNearRelay : toFarRelay) = MediaPort(offer->text);
        (move.byPbx ? toFarRelay : toNearRelay) = MediaPort(answer->text);
        if (std::string(move.method) == "INVITE") {
            if (move.byPbx)
                ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort, inDialog(pbx, "ACK", phoneUri, cseq, "")));
            else
                ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort, inDialog(phone, "ACK", pbxUri, cseq, "")));
        }
        ++cseq;
        EXPECT_TRUE(flows(toNearRelay, toFarRelay, tag)) << Logs();
    }
}

// A phone system on a voice subnet behind a router of the far site's LAN
// (the far host routes 10.231.30.0/24 via the phone system's host, which
// forwards), with no setting for it: the office's REGISTER reaches it, its
// INVITE reaches the office and the call's audio flows both ways. A sender on
// the internet side of the far host (where its default route leaves) is
// still refused.
class PhoneSystemOnARoutedVoiceSubnet : public PhoneSystemOnItsOwnHost {
protected:
    static constexpr const char* kVoicePbx = "10.231.30.10";
    static constexpr const char* kOutsider = "203.0.113.9";
    static constexpr const char* kFarInternet = "203.0.113.1";
    void LayOutMore() override {
        voiceHost_ = sites_->AddHostBehind(*pbxHost_, kVoicePbx, "10.231.30.1");
        ASSERT_NE(voiceHost_, nullptr) << sites_->Error();
        ASSERT_TRUE(Ip(sites_->Far(), {"route", "add", "10.231.30.0/24", "via", kPbxAddress}));
        outsider_ = sites_->AddHost(SitePair::Site::Far, kOutsider, kFarInternet);
        ASSERT_NE(outsider_, nullptr) << sites_->Error();
        ASSERT_TRUE(Ip(sites_->Far(), {"route", "replace", "default", "via", kOutsider}));
    }
    const SitePair::Host* voiceHost_ = nullptr;
    const SitePair::Host* outsider_ = nullptr;
};

TEST_F(PhoneSystemOnARoutedVoiceSubnet, ItsRequestsAndAudioPassAndTheInternetSideIsStillRefused) {
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty phoneMedia(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(voiceHost_->fd, kVoicePbx, kPbxPort);
    SiteSipParty pbxMedia(voiceHost_->fd, kVoicePbx, 40000);
    SiteSipParty outsider(outsider_->fd, kOutsider, kPbxPort);
    ASSERT_TRUE(phone.Ok() && phoneMedia.Ok() && pbx.Ok() && pbxMedia.Ok() && outsider.Ok());

    // The office's phone registers with the phone system.
    const std::string registrar = std::string("sip:") + kVoicePbx + ":" + std::to_string(kPbxPort);
    ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort, phone.Request("REGISTER", registrar, "reg1")));
    auto registration = pbx.ReceiveStarting("REGISTER");
    ASSERT_TRUE(registration) << Logs();
    ASSERT_TRUE(pbx.Answer(*registration, 200, "OK"));
    ASSERT_TRUE(phone.ReceiveStarting("SIP/2.0 200", 10000)) << Logs();

    // The phone system calls the office's phone.
    const std::string phoneUri = "sip:office@" + phone.hostPort();
    ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort,
                           pbx.Request("INVITE", phoneUri, "routed1", 1, "", pbx.Offer(pbxMedia.port()))));
    auto invite = phone.ReceiveStarting("INVITE");
    ASSERT_TRUE(invite) << pbx.Receive(1000).value_or(SiteSipParty::Received{}).text << Logs();
    const int toNearRelay = MediaPort(invite->text);
    ASSERT_TRUE(phone.Answer(*invite, 200, "OK", phone.Offer(static_cast<uint16_t>(phoneMedia.port()))));
    auto answered = pbx.ReceiveStarting("SIP/2.0 200", 10000);
    ASSERT_TRUE(answered) << Logs();
    const int toFarRelay = MediaPort(answered->text);
    std::optional<SiteSipParty::Received> atPhone, atPbx;
    for (int i = 0; i < 20 && !(atPhone && atPbx); ++i) {
        ASSERT_TRUE(pbxMedia.SendTo(kFarPbxSide, static_cast<uint16_t>(toFarRelay), "audio from the phone system"));
        ASSERT_TRUE(phoneMedia.SendTo("127.0.0.1", static_cast<uint16_t>(toNearRelay), "audio from the office"));
        if (!atPhone) atPhone = phoneMedia.Receive(250);
        if (!atPbx) atPbx = pbxMedia.Receive(250);
    }
    ASSERT_TRUE(atPhone && atPbx) << Logs();
    EXPECT_EQ(atPhone->text, "audio from the phone system");
    EXPECT_EQ(atPbx->text, "audio from the office");

    // The internet side is refused, and the office hears nothing of it.
    ASSERT_TRUE(outsider.SendTo(kFarInternet, kServiceSipPort,
                                outsider.Request("INVITE", phoneUri, "outsider1", 1, "", outsider.Offer(40000))));
    EXPECT_TRUE(outsider.ReceiveStarting("SIP/2.0 403", 10000)) << Logs();
    EXPECT_FALSE(phone.ReceiveStarting("INVITE", 1000));
    EXPECT_NE(
        far_.Log().find(std::string("Request from ") + kOutsider + ":" + std::to_string(kPbxPort) + " refused (403)"),
        std::string::npos)
        << Logs();
}

}  // namespace

// ---------------------------------------------------------------------------
// The layouts a site has, each a row: where the requesting party sits, which
// address of its service it sends to, and over which transport. Each row is
// a pair of services in namespaces of its own, with a phone system on the
// far site and a phone at the office; the requester asks the other party
// with an OPTIONS and a call, and every answer, the service's own (100) and
// the other party's forwarded, comes back the way its request went: on the
// same TCP connection, or over UDP from the very address and port the
// request was sent to. The call's audio then passes both ways.
namespace {

constexpr const char* kFarLan = "10.84.20.1";      // the far host on its site's LAN
constexpr const char* kFarSecond = "10.84.20.2";   // a second (floating) address of it
constexpr const char* kLanPbx = "10.84.20.20";     // a phone system on that LAN
constexpr const char* kLanPbxFloating = "10.84.20.21";  // a floating address of the phone system's host
constexpr const char* kLanRouter = "10.84.20.10";  // a LAN router to a voice subnet
constexpr const char* kVoiceNet = "10.84.30.0/24";
constexpr const char* kVoiceRouter = "10.84.30.1";
constexpr const char* kVoicePbx = "10.84.30.20";
constexpr const char* kOfficeLan = "10.84.10.1";  // the office host on the office's LAN
constexpr const char* kOfficeLanHost = "10.84.10.20";

enum class Requester { PhoneSystem, OfficePhone };
enum class Place {
    OwnHostOnTheLan,          // a host of its own on a LAN the service host is on
    OwnHostOnAVoiceSubnet,    // behind a LAN router, reached by a route that is not the default one
    ServiceHostByLoopback,    // the service's own host, by 127.0.0.1
    ServiceHostByLanAddress,  // the service's own host, by the host's LAN address
    OwnHostToASecondAddress,  // a host on the LAN, talking to a second address of the service host
    OwnHostOnAFloatingAddress,  // a host on the LAN whose SIP and SDP name a second address of its own, while
                                // its media socket, bound to every address, sends from the host's first
};

struct Layout {
    const char* name;
    Requester requester;
    Place place;
    const char* transport;  // "UDP" or "TCP"
    // The phone system reaches its service only at the address and over the
    // transport it uses, and the call goes on with requests within its
    // dialog from both ends.
    bool onlyThatWay = false;
    // The office's phone that the phone system asks, on its service's host:
    // bound to this address of the host, it reaches its service there and
    // registers with the phone system through it before it is called (none:
    // on 127.0.0.1, unregistered).
    const char* officePhoneRegisteredAt = nullptr;
};

std::string NameOf(const ::testing::TestParamInfo<Layout>& info) { return info.param.name; }
void PrintTo(const Layout& row, std::ostream* out) { *out << row.name; }

// Where an SDP puts its audio.
struct Media {
    std::string address;
    uint16_t port = 0;
};
std::optional<Media> MediaOf(const std::string& message) {
    const size_t c = message.find("\r\nc=IN IP4 ");
    const size_t m = message.find("\r\nm=audio ");
    if (c == std::string::npos || m == std::string::npos) return std::nullopt;
    Media media;
    media.address = message.substr(c + 11, message.find("\r\n", c + 11) - (c + 11));
    media.port = static_cast<uint16_t>(std::atoi(message.c_str() + m + 10));
    return media;
}

// RTP from one party's media socket toward an address, until the other's
// media socket hears some (a packet or two may go while a relay starts).
// Each check sends a stream of its own (its SSRC), so what an earlier one
// left in the socket is not taken for it.
bool AudioPasses(const SiteSipParty& from, const Media& toward, const SiteSipParty& at) {
    static uint8_t stream = 0x12;
    const char ssrc = static_cast<char>(++stream);
    std::string packet(12 + 160, '\xff');
    packet[0] = '\x80';
    packet[1] = '\x00';
    packet[8] = ssrc;
    for (int sequence = 0; sequence < 100; ++sequence) {
        packet[2] = static_cast<char>(sequence >> 8);
        packet[3] = static_cast<char>(sequence);
        if (!from.SendTo(toward.address, toward.port, packet)) return false;
        for (auto heard = at.Receive(20); heard; heard = at.Receive(0))
            if (heard->text.size() == packet.size() && heard->text[0] == '\x80' && heard->text[8] == ssrc) return true;
    }
    return false;
}

class SiteLayouts : public TwoSites, public ::testing::WithParamInterface<Layout> {
protected:
    void LayOut() override {
        const Layout& row = GetParam();
        // The far site's LAN, with a phone system on it, or a router to the
        // voice subnet with the phone system behind it.
        const bool routed = row.place == Place::OwnHostOnAVoiceSubnet;
        lanHost_ = sites_->AddHost(SitePair::Site::Far, routed ? kLanRouter : kLanPbx, kFarLan);
        ASSERT_NE(lanHost_, nullptr) << sites_->Error();
        if (routed) {
            voiceHost_ = sites_->AddHostBehind(*lanHost_, kVoicePbx, kVoiceRouter);
            ASSERT_NE(voiceHost_, nullptr) << sites_->Error();
            ASSERT_TRUE(Ip(sites_->Far(), {"route", "add", kVoiceNet, "via", kLanRouter}));
        }
        if (row.place == Place::OwnHostOnAFloatingAddress) {
            ASSERT_TRUE(Ip(lanHost_->ns, {"addr", "add", std::string(kLanPbxFloating) + "/24", "dev", lanHost_->link}));
        }
        if (row.place == Place::OwnHostToASecondAddress) {
            ASSERT_TRUE(Ip(sites_->Far(), {"addr", "add", std::string(kFarSecond) + "/24", "dev", lanHost_->siteLink}));
        }
        // The office's LAN: the office host has an address of its own there.
        ASSERT_NE(sites_->AddHost(SitePair::Site::Near, kOfficeLanHost, kOfficeLan), nullptr) << sites_->Error();
        if (row.onlyThatWay) {
            // No SIP from the phone system's host to the service's other
            // address, nor over the other transport (its RTP still passes).
            const std::string port = std::to_string(kServiceSipPort);
            for (const char* protocol : {"udp", "tcp"}) {
                if (row.place == Place::OwnHostToASecondAddress &&
                    (std::string(row.transport) == "UDP" || std::string(protocol) == "tcp")) {
                    ASSERT_TRUE(Ip(lanHost_->ns, {"rule", "add", "to", kFarLan, "ipproto", protocol, "dport", port,
                                                  "prohibit"}));
                }
            }
            if (std::string(row.transport) == "TCP") {
                ASSERT_TRUE(Ip(lanHost_->ns, {"rule", "add", "ipproto", "udp", "dport", port, "prohibit"}));
            }
        }
    }

    // The requester's host (namespace) and address, and the address of its
    // service it sends to.
    int requesterFd() const {
        const Layout& row = GetParam();
        if (row.requester == Requester::OfficePhone) return sites_->NearFd();
        switch (row.place) {
            case Place::OwnHostOnAVoiceSubnet: return voiceHost_->fd;
            case Place::ServiceHostByLoopback:
            case Place::ServiceHostByLanAddress: return sites_->FarFd();
            default: return lanHost_->fd;
        }
    }
    std::string requesterAddress() const {
        const Layout& row = GetParam();
        switch (row.place) {
            case Place::ServiceHostByLoopback: return "127.0.0.1";
            case Place::ServiceHostByLanAddress: return row.requester == Requester::OfficePhone ? kOfficeLan : kFarLan;
            case Place::OwnHostOnAVoiceSubnet: return kVoicePbx;
            case Place::OwnHostOnAFloatingAddress: return kLanPbxFloating;
            default: return kLanPbx;
        }
    }
    // Where the requester's media socket is bound: its signalling address,
    // or every address of its host where its media leaves from the host's own.
    std::string requesterMediaAddress() const {
        return GetParam().place == Place::OwnHostOnAFloatingAddress ? "0.0.0.0" : requesterAddress();
    }
    std::string serviceAddress() const {
        const Layout& row = GetParam();
        switch (row.place) {
            case Place::ServiceHostByLoopback: return "127.0.0.1";
            case Place::ServiceHostByLanAddress: return row.requester == Requester::OfficePhone ? kOfficeLan : kFarLan;
            case Place::OwnHostToASecondAddress: return kFarSecond;
            default: return kFarLan;
        }
    }

    const SitePair::Host* lanHost_ = nullptr;
    const SitePair::Host* voiceHost_ = nullptr;
};

// The requester's signalling, over UDP or TCP, with the check that an answer
// came back the way its request went.
class RequesterLine {
public:
    RequesterLine(const std::string& transport, int fd, const std::string& address, const std::string& service)
        : service_(service), fd_(fd), address_(address) {
        if (transport == "TCP")
            stream_.emplace(fd, address, service, kServiceSipPort);
        else
            party_.emplace(fd, address);
    }
    bool Ok() const { return stream_ ? stream_->Ok() : party_->Ok(); }
    std::string Request(const std::string& method, const std::string& uri, const std::string& callId,
                        const std::string& body = "") const {
        return stream_ ? stream_->Request(method, uri, callId, 1, "", body)
                       : party_->Request(method, uri, callId, 1, "", body);
    }
    bool Send(const std::string& text) const {
        return stream_ ? stream_->Send(text) : party_->SendTo(service_, kServiceSipPort, text);
    }
    // The next answer starting so; a UDP answer must come from the address
    // and port the requests were sent to (else the text says where from).
    std::optional<std::string> Answer(const std::string& start, int timeoutMs = 20000) {
        if (stream_) return stream_->ReceiveStarting(start, timeoutMs);
        auto got = party_->ReceiveStarting(start, timeoutMs);
        if (!got) return std::nullopt;
        const std::string from = got->fromAddress + ":" + std::to_string(got->fromPort);
        if (from != service_ + ":" + std::to_string(kServiceSipPort)) return "came from " + from + ":\n" + got->text;
        if (got->text.compare(0, 4, "SIP/") != 0) last_ = got;
        return got->text;
    }
    // A request within the dialog, as the requester sends it: to the first
    // entry of its route set, over the connection when that names TCP (and
    // the address the connection goes to), else over UDP to the address it
    // names. Says why not when the requester cannot send that way.
    std::string SendAlong(const std::string& route, const std::string& text) {
        const size_t at = route.find('@'), colon = route.find(':', at);
        if (at == std::string::npos || colon == std::string::npos) return "no address in " + route;
        const std::string host = route.substr(at + 1, colon - at - 1);
        const auto port = static_cast<uint16_t>(std::atoi(route.c_str() + colon + 1));
        if (route.find(";transport=tcp") != std::string::npos) {
            if (!stream_ || host != service_ || port != kServiceSipPort) return "no connection to " + route;
            return stream_->Send(text) ? "" : "the connection failed";
        }
        if (!party_) party_.emplace(fd_, address_);
        return party_->SendTo(host, port, text) ? "" : "cannot send over UDP to " + host + ":" + std::to_string(port);
    }
    // An answer to a request that came to the requester (the last one read).
    bool Reply(const std::string& request, int status, const std::string& sdp = "") {
        const std::string text = SiteSipParty::ResponseText(request, status, "OK", sdp);
        if (stream_) return stream_->Send(text);
        return last_ && party_->SendTo(last_->fromAddress, last_->fromPort, text);
    }
    std::string hostPort() const { return stream_ ? stream_->hostPort() : party_->hostPort(); }
    const char* transport() const { return stream_ ? "TCP" : "UDP"; }

private:
    std::string service_;
    int fd_;
    std::string address_;
    std::optional<SiteSipParty> party_;
    std::optional<SiteSipStream> stream_;
    std::optional<SiteSipParty::Received> last_;
};

// A request within a dialog: `text` as a party writes a request (its From
// tag the Call-ID, no To tag), given the tags of the dialog and its route set.
std::string WithinDialog(std::string text, const std::string& callId, const std::string& fromTag,
                         const std::string& toTag, const std::vector<std::string>& routes) {
    const size_t from = text.find(";tag=" + callId + "\r\n");
    text.replace(from, callId.size() + 5, ";tag=" + fromTag);
    const size_t to = text.find("\r\n", text.find("\r\nTo: ") + 2);
    text.insert(to, ";tag=" + toTag);
    std::string lines;
    for (const std::string& route : routes) lines += "Route: " + route + "\r\n";
    text.insert(text.find("\r\n") + 2, lines);
    return text;
}

TEST_P(SiteLayouts, AnswersGoBackTheWayTheirRequestsCameAndTheCallsAudioPassesBothWays) {
    const Layout& row = GetParam();
    const bool fromPhoneSystem = row.requester == Requester::PhoneSystem;
    // The other party: the office's phone beside its service, or the phone
    // system on the far site's LAN.
    const int otherFd = fromPhoneSystem ? sites_->NearFd() : lanHost_->fd;
    const char* officePhone = row.officePhoneRegisteredAt ? row.officePhoneRegisteredAt : "127.0.0.1";
    const std::string otherAddress = fromPhoneSystem ? officePhone : kLanPbx;
    SiteSipParty other(otherFd, otherAddress, fromPhoneSystem ? 0 : kPbxPort);
    SiteSipParty otherMedia(otherFd, otherAddress);
    RequesterLine requester(row.transport, requesterFd(), requesterAddress(), serviceAddress());
    SiteSipParty requesterMedia(requesterFd(), requesterMediaAddress());
    ASSERT_TRUE(other.Ok() && otherMedia.Ok() && requester.Ok() && requesterMedia.Ok()) << Logs();
    const std::string otherUri = std::string(fromPhoneSystem ? "sip:office@" : "sip:pbx@") + other.hostPort();

    // OPTIONS, answered by the other party.
    ASSERT_TRUE(requester.Send(requester.Request("OPTIONS", otherUri, "options1")));
    auto options = other.ReceiveStarting("OPTIONS", 10000);
    ASSERT_TRUE(options) << Logs();
    ASSERT_TRUE(other.Answer(*options, 200, "OK"));
    auto optionsAnswer = requester.Answer("SIP/2.0 200");
    ASSERT_TRUE(optionsAnswer) << "no answer to the OPTIONS\n" << Logs();
    EXPECT_EQ(optionsAnswer->rfind("SIP/2.0 200", 0), 0u) << *optionsAnswer;
    if (fromPhoneSystem && row.officePhoneRegisteredAt) {
        const std::string registrar = "sip:" + requester.hostPort();
        ASSERT_TRUE(other.SendTo(otherAddress, kServiceSipPort, other.Request("REGISTER", registrar, "register1")));
        auto registration = requester.Answer("REGISTER", 10000);
        ASSERT_TRUE(registration) << Logs();
        ASSERT_EQ(registration->rfind("REGISTER ", 0), 0u) << *registration;
        ASSERT_TRUE(requester.Reply(*registration, 200));
        ASSERT_TRUE(other.ReceiveStarting("SIP/2.0 200", 10000)) << "the office's phone was not registered\n" << Logs();
    }

    // A call: the service's own 100, then the other party's answer.
    // The offer names the requester's signalling address, wherever its media socket is bound.
    std::string offer = requesterMedia.Offer(requesterMedia.port());
    for (size_t at; requesterMediaAddress() != requesterAddress() &&
                    (at = offer.find(" " + requesterMediaAddress() + "\r\n")) != std::string::npos;)
        offer.replace(at + 1, requesterMediaAddress().size(), requesterAddress());
    ASSERT_TRUE(requester.Send(requester.Request("INVITE", otherUri, "call1", offer)));
    auto trying = requester.Answer("SIP/2.0 100");
    ASSERT_TRUE(trying) << "no 100 to the INVITE\n" << Logs();
    EXPECT_EQ(trying->rfind("SIP/2.0 100", 0), 0u) << *trying;
    auto invite = other.ReceiveStarting("INVITE", 10000);
    ASSERT_TRUE(invite) << Logs();
    const std::string otherContact = std::string(fromPhoneSystem ? "sip:office@" : "sip:pbx@") + other.hostPort();
    ASSERT_TRUE(other.SendTo(invite->fromAddress, invite->fromPort,
                             SiteSipParty::ResponseText(invite->text, 200, "OK", otherMedia.Offer(otherMedia.port()),
                                                        otherContact)));
    auto accepted = requester.Answer("SIP/2.0 200");
    ASSERT_TRUE(accepted) << "no 200 to the INVITE\n" << Logs();
    ASSERT_EQ(accepted->rfind("SIP/2.0 200", 0), 0u) << *accepted;
    EXPECT_NE(HeaderOf(*accepted, "CSeq").find("INVITE"), std::string::npos) << *accepted;

    // The audio, through both relays, each way.
    const std::optional<Media> towardOther = MediaOf(*accepted), towardRequester = MediaOf(invite->text);
    ASSERT_TRUE(towardOther && towardRequester) << *accepted << "\n" << invite->text;
    EXPECT_TRUE(AudioPasses(requesterMedia, *towardOther, otherMedia)) << "requester to the other party\n" << Logs();
    EXPECT_TRUE(AudioPasses(otherMedia, *towardRequester, requesterMedia)) << "the other party to the requester\n"
                                                                            << Logs();
    EXPECT_EQ(far_.Log().find("Can not send"), std::string::npos) << Logs();
    EXPECT_EQ(near_.Log().find("Can not send"), std::string::npos) << Logs();
    if (!row.onlyThatWay) return;

    // Within the dialog, each end in turn: the phone system along the route
    // set its answer gave it (reversed), the office's phone to its service
    // along the one its INVITE gave it. A re-INVITE each way, then a BYE.
    std::vector<std::string> requesterRoutes = RecordRoutes(*accepted);
    std::reverse(requesterRoutes.begin(), requesterRoutes.end());
    ASSERT_FALSE(requesterRoutes.empty()) << *accepted;
    const std::string& firstHop = requesterRoutes.front();
    EXPECT_NE(firstHop.find("@" + serviceAddress() + ":" + std::to_string(kServiceSipPort) + ";"), std::string::npos)
        << firstHop;
    EXPECT_EQ(firstHop.find(";transport=tcp") != std::string::npos, std::string(row.transport) == "TCP") << firstHop;
    const std::vector<std::string> otherRoutes = RecordRoutes(invite->text);
    const std::string requesterUri = "sip:party@" + requester.hostPort() +
                                     (std::string(row.transport) == "TCP" ? ";transport=tcp" : "");
    int requesterCseq = 1, otherCseq = 0;
    auto withCseq = [](std::string text, const std::string& method, int cseq) {
        const size_t at = text.find("\r\nCSeq: ") + 8;
        text.replace(at, text.find("\r\n", at) - at, std::to_string(cseq) + " " + method);
        return text;
    };
    auto fromRequester = [&](const std::string& method, int cseq, const std::string& body) {
        return withCseq(WithinDialog(requester.Request(method, otherContact, "call1", body), "call1", "call1",
                                     "answered", requesterRoutes),
                        method, cseq);
    };
    auto fromOther = [&](const std::string& method, int cseq, const std::string& body) {
        return withCseq(WithinDialog(other.Request(method, requesterUri, "call1", cseq, "", body), "call1",
                                     "answered", "call1", otherRoutes),
                        method, cseq);
    };
    {
        SCOPED_TRACE("re-INVITE by the phone system");
        ++requesterCseq;
        ASSERT_EQ(requester.SendAlong(firstHop,
                                      fromRequester("INVITE", requesterCseq, requesterMedia.Offer(requesterMedia.port()))),
                  "")
            << Logs();
        auto atOther = other.ReceiveStarting("INVITE", 10000);
        ASSERT_TRUE(atOther) << Logs();
        ASSERT_TRUE(other.Answer(*atOther, 200, "OK", otherMedia.Offer(otherMedia.port())));
        auto answer = requester.Answer("SIP/2.0 200");
        ASSERT_TRUE(answer) << Logs();
        EXPECT_EQ(answer->rfind("SIP/2.0 200", 0), 0u) << *answer;
        ASSERT_EQ(requester.SendAlong(firstHop, fromRequester("ACK", requesterCseq, "")), "");
        // The media moved to new relay ports, each offered as for a new call.
        const std::optional<Media> movedTowardOther = MediaOf(*answer), movedTowardRequester = MediaOf(atOther->text);
        ASSERT_TRUE(movedTowardOther && movedTowardRequester) << *answer << "\n" << atOther->text;
        EXPECT_TRUE(AudioPasses(requesterMedia, *movedTowardOther, otherMedia)) << Logs();
        EXPECT_TRUE(AudioPasses(otherMedia, *movedTowardRequester, requesterMedia)) << Logs();
    }
    {
        SCOPED_TRACE("re-INVITE by the office's phone");
        ++otherCseq;
        ASSERT_TRUE(other.SendTo(otherAddress, kServiceSipPort,
                                 fromOther("INVITE", otherCseq, otherMedia.Offer(otherMedia.port()))));
        auto atRequester = requester.Answer("INVITE", 10000);
        ASSERT_TRUE(atRequester) << Logs();
        ASSERT_EQ(atRequester->rfind("INVITE ", 0), 0u) << *atRequester;
        ASSERT_TRUE(requester.Reply(*atRequester, 200, requesterMedia.Offer(requesterMedia.port())));
        auto answer = other.ReceiveStarting("SIP/2.0 200", 10000);
        ASSERT_TRUE(answer) << Logs();
        ASSERT_TRUE(other.SendTo(otherAddress, kServiceSipPort, fromOther("ACK", otherCseq, "")));
        const std::optional<Media> movedTowardOther = MediaOf(*atRequester),
                                   movedTowardRequester = MediaOf(answer->text);
        ASSERT_TRUE(movedTowardOther && movedTowardRequester) << *atRequester << "\n" << answer->text;
        EXPECT_TRUE(AudioPasses(requesterMedia, *movedTowardOther, otherMedia)) << Logs();
        EXPECT_TRUE(AudioPasses(otherMedia, *movedTowardRequester, requesterMedia)) << Logs();
    }
    {
        SCOPED_TRACE("BYE by the phone system");
        ++requesterCseq;
        ASSERT_EQ(requester.SendAlong(firstHop, fromRequester("BYE", requesterCseq, "")), "") << Logs();
        auto atOther = other.ReceiveStarting("BYE", 10000);
        ASSERT_TRUE(atOther) << Logs();
        ASSERT_TRUE(other.Answer(*atOther, 200, "OK"));
        auto answer = requester.Answer("SIP/2.0 200");
        ASSERT_TRUE(answer) << Logs();
        EXPECT_EQ(answer->rfind("SIP/2.0 200", 0), 0u) << *answer;
    }
    {
        SCOPED_TRACE("BYE by the office's phone, in a second call");
        ASSERT_TRUE(requester.Send(requester.Request("INVITE", otherUri, "call2", requesterMedia.Offer(requesterMedia.port()))));
        auto second = other.ReceiveStarting("INVITE", 10000);
        ASSERT_TRUE(second) << Logs();
        ASSERT_TRUE(other.SendTo(second->fromAddress, second->fromPort,
                                 SiteSipParty::ResponseText(second->text, 200, "OK", otherMedia.Offer(otherMedia.port()),
                                                            otherContact)));
        auto ok = requester.Answer("SIP/2.0 200");
        ASSERT_TRUE(ok) << Logs();
        std::vector<std::string> routes = RecordRoutes(*ok);
        std::reverse(routes.begin(), routes.end());
        ASSERT_FALSE(routes.empty()) << *ok;
        ASSERT_EQ(requester.SendAlong(routes.front(), WithinDialog(requester.Request("ACK", otherContact, "call2"),
                                                                   "call2", "call2", "answered", routes)),
                  "");
        ASSERT_TRUE(other.SendTo(otherAddress, kServiceSipPort,
                                 WithinDialog(other.Request("BYE", requesterUri, "call2", 1), "call2", "answered",
                                              "call2", RecordRoutes(second->text))));
        auto atRequester = requester.Answer("BYE", 10000);
        ASSERT_TRUE(atRequester) << Logs();
        ASSERT_EQ(atRequester->rfind("BYE ", 0), 0u) << *atRequester;
        ASSERT_TRUE(requester.Reply(*atRequester, 200));
        EXPECT_TRUE(other.ReceiveStarting("SIP/2.0 200", 10000)) << Logs();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sites, SiteLayouts,
    ::testing::Values(
        Layout{"PhoneSystemOnAnAttachedLan", Requester::PhoneSystem, Place::OwnHostOnTheLan, "UDP"},
        Layout{"PhoneSystemOnAnAttachedLanOverTcp", Requester::PhoneSystem, Place::OwnHostOnTheLan, "TCP", true},
        Layout{"PhoneSystemOnARoutedVoiceSubnet", Requester::PhoneSystem, Place::OwnHostOnAVoiceSubnet, "UDP"},
        Layout{"PhoneSystemOnTheFarHostByLoopback", Requester::PhoneSystem, Place::ServiceHostByLoopback, "UDP"},
        Layout{"PhoneSystemOnTheFarHostByLoopbackOverTcp", Requester::PhoneSystem, Place::ServiceHostByLoopback, "TCP"},
        Layout{"PhoneSystemOnTheFarHostByItsLanAddress", Requester::PhoneSystem, Place::ServiceHostByLanAddress, "UDP"},
        Layout{"PhoneSystemOnTheFarHostByItsLanAddressOverTcp", Requester::PhoneSystem, Place::ServiceHostByLanAddress,
               "TCP"},
        Layout{"PhoneSystemReachingASecondAddressOfTheHost", Requester::PhoneSystem, Place::OwnHostToASecondAddress,
               "UDP", true},
        Layout{"PhoneSystemReachingASecondAddressOfTheHostOverTcp", Requester::PhoneSystem,
               Place::OwnHostToASecondAddress, "TCP", true},
        Layout{"PhoneSystemOnAFloatingAddressOfItsHost", Requester::PhoneSystem, Place::OwnHostOnAFloatingAddress,
               "UDP"},
        Layout{"PhoneSystemCallingAnOfficePhoneOnTheOfficesLanAddress", Requester::PhoneSystem, Place::OwnHostOnTheLan,
               "UDP", true, kOfficeLan},
        Layout{"PhoneSystemOnTheFarHostCallingAnOfficePhoneOnTheOfficesLanAddress", Requester::PhoneSystem,
               Place::ServiceHostByLanAddress, "UDP", false, kOfficeLan},
        Layout{"OfficePhoneByLoopback", Requester::OfficePhone, Place::ServiceHostByLoopback, "UDP"},
        Layout{"OfficePhoneByTheOfficesLanAddress", Requester::OfficePhone, Place::ServiceHostByLanAddress, "UDP"},
        Layout{"OfficePhoneByTheOfficesLanAddressOverTcp", Requester::OfficePhone, Place::ServiceHostByLanAddress,
               "TCP"}),
    NameOf);

// ---------------------------------------------------------------------------
// A request whose Via names another address than the one it came from: an
// maddr or a sent-by. Its answers, the service's own and the office's, go
// only to where the packet really came from; the address it names hears
// nothing. (A datagram whose source is forged to be the phone system's, from
// another interface, goes nowhere at all: ForgedSiteSources.)
constexpr const char* kStranger = "10.84.99.20";
constexpr const char* kStrangerSide = "10.84.99.1";

enum class Forgery { MaddrNamesAStranger, SentByNamesAStranger };
struct ForgedVia {
    const char* name;
    Forgery forgery;
};
void PrintTo(const ForgedVia& row, std::ostream* out) { *out << row.name; }

// A UDP datagram with any source address, sent from a host's raw socket.
bool SendForged(int namespaceFd, const std::string& from, uint16_t fromPort, const std::string& to, uint16_t toPort,
                const std::string& payload) {
    SitePair::Enter inside(namespaceFd);
    if (!inside.Ok()) return false;
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_RAW);
    if (fd < 0) return false;
    std::string packet(sizeof(iphdr) + sizeof(udphdr) + payload.size(), '\0');
    auto* ip = reinterpret_cast<iphdr*>(packet.data());
    ip->version = 4;
    ip->ihl = 5;
    ip->ttl = 64;
    ip->protocol = IPPROTO_UDP;
    ip->tot_len = htons(static_cast<uint16_t>(packet.size()));
    ::inet_pton(AF_INET, from.c_str(), &ip->saddr);
    ::inet_pton(AF_INET, to.c_str(), &ip->daddr);
    auto* udp = reinterpret_cast<udphdr*>(packet.data() + sizeof(iphdr));
    udp->source = htons(fromPort);
    udp->dest = htons(toPort);
    udp->len = htons(static_cast<uint16_t>(sizeof(udphdr) + payload.size()));
    packet.replace(sizeof(iphdr) + sizeof(udphdr), payload.size(), payload);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = ip->daddr;
    const bool sent = ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&destination),
                               sizeof destination) == static_cast<ssize_t>(packet.size());
    ::close(fd);
    return sent;
}

class ForgedAddresses : public TwoSites, public ::testing::WithParamInterface<ForgedVia> {
protected:
    void LayOut() override {
        lanHost_ = sites_->AddHost(SitePair::Site::Far, kLanPbx, kFarLan);
        strangerHost_ = sites_->AddHost(SitePair::Site::Far, kStranger, kStrangerSide);
        ASSERT_TRUE(lanHost_ && strangerHost_) << sites_->Error();
    }

    const SitePair::Host* lanHost_ = nullptr;
    const SitePair::Host* strangerHost_ = nullptr;
};

TEST_P(ForgedAddresses, AnswersGoOnlyToWhereTheRequestReallyCameFrom) {
    const Forgery forgery = GetParam().forgery;
    SiteSipParty pbx(lanHost_->fd, kLanPbx, kPbxPort);
    SiteSipParty pbxMedia(lanHost_->fd, kLanPbx);
    SiteSipParty stranger(strangerHost_->fd, kStranger, kPbxPort);
    SiteSipParty phone(sites_->NearFd(), "127.0.0.1");
    SiteSipParty phoneMedia(sites_->NearFd(), "127.0.0.1");
    ASSERT_TRUE(pbx.Ok() && pbxMedia.Ok() && stranger.Ok() && phone.Ok() && phoneMedia.Ok());
    const std::string phoneUri = "sip:office@" + phone.hostPort();
    const std::string named = std::string(kStranger) + ":" + std::to_string(kPbxPort);
    // The request as the phone system would send it, with its top Via
    // naming the stranger, sent from the phone system or forged to look so.
    auto send = [&](std::string request, const std::string& branch) {
        const std::string via = HeaderOf(request, "Via");
        std::string forged;
        switch (forgery) {
            case Forgery::MaddrNamesAStranger:
                forged = "SIP/2.0/UDP " + pbx.hostPort() + ";branch=" + branch + ";maddr=" + kStranger;
                break;
            case Forgery::SentByNamesAStranger: forged = "SIP/2.0/UDP " + named + ";branch=" + branch; break;
        }
        request.replace(request.find(via), via.size(), forged);
        return pbx.SendTo(kFarLan, kServiceSipPort, request);
    };
    auto answerAtPbx = [&](const std::string& start) -> std::optional<std::string> {
        auto got = pbx.ReceiveStarting(start, 10000);
        if (!got) return std::nullopt;
        EXPECT_EQ(got->fromAddress + ":" + std::to_string(got->fromPort),
                  std::string(kFarLan) + ":" + std::to_string(kServiceSipPort));
        return got->text;
    };

    ASSERT_TRUE(send(pbx.Request("OPTIONS", phoneUri, "forged1"), "z9hG4bK-forged1"));
    auto options = phone.ReceiveStarting("OPTIONS", 10000);
    ASSERT_TRUE(options) << Logs();
    ASSERT_TRUE(phone.Answer(*options, 200, "OK"));
    EXPECT_TRUE(answerAtPbx("SIP/2.0 200")) << "the OPTIONS' answer did not reach the real source\n" << Logs();

    ASSERT_TRUE(send(pbx.Request("INVITE", phoneUri, "forged2", 1, "", pbxMedia.Offer(pbxMedia.port())),
                     "z9hG4bK-forged2"));
    auto invite = phone.ReceiveStarting("INVITE", 10000);
    ASSERT_TRUE(invite) << Logs();
    ASSERT_TRUE(phone.Answer(*invite, 200, "OK", phoneMedia.Offer(phoneMedia.port())));
    EXPECT_TRUE(answerAtPbx("SIP/2.0 100")) << "the service's own 100 did not reach the real source\n" << Logs();
    EXPECT_TRUE(answerAtPbx("SIP/2.0 200")) << "the INVITE's answer did not reach the real source\n" << Logs();

    // Whatever went astray has arrived by now.
    auto astray = stranger.Receive(1500);
    EXPECT_FALSE(astray) << "the address the Via names got:\n" << (astray ? astray->text : "") << Logs();
}

INSTANTIATE_TEST_SUITE_P(Vias, ForgedAddresses,
                         ::testing::Values(ForgedVia{"MaddrNamesAStranger", Forgery::MaddrNamesAStranger},
                                           ForgedVia{"SentByNamesAStranger", Forgery::SentByNamesAStranger}),
                         [](const ::testing::TestParamInfo<ForgedVia>& info) { return std::string(info.param.name); });


// A datagram that claims a source on the phone system's LAN but comes in on
// another interface of the far host is forged: the far host does not filter
// by reverse path, so its kernel takes it in. Wherever the forger stands (the
// internet side, where the far host's default route leaves, or another
// network of the site) and whichever address of the far host it sends to,
// the far service drops what it forged, a request (nothing rings at the
// office, nothing answers the party it claims to be) and audio into a live
// call (the office hears none of it) alike, and logs it; the real phone
// system's call goes on.
struct Forger {
    const char* name;
    bool internetSide;  // else on a site network of its own
    bool toLanAddress;  // else to the far host's address on the forger's side
};
void PrintTo(const Forger& row, std::ostream* out) { *out << row.name; }

class ForgedSiteSources : public TwoSites, public ::testing::WithParamInterface<Forger> {
protected:
    static constexpr const char* kOutsider = "203.0.113.9";
    static constexpr const char* kFarInternet = "203.0.113.1";
    void LayOut() override {
        const Forger& row = GetParam();
        lanHost_ = sites_->AddHost(SitePair::Site::Far, kLanPbx, kFarLan);
        forger_ = row.internetSide ? sites_->AddHost(SitePair::Site::Far, kOutsider, kFarInternet)
                                   : sites_->AddHost(SitePair::Site::Far, kStranger, kStrangerSide);
        ASSERT_TRUE(lanHost_ && forger_) << sites_->Error();
        if (row.internetSide) {
            ASSERT_TRUE(Ip(sites_->Far(), {"route", "replace", "default", "via", kOutsider}));
        }
        for (const std::string& scope : {std::string("all"), std::string("default"), forger_->siteLink})
            ASSERT_EQ(platform::RunProgram(SitePair::In(sites_->Far(), {"sysctl", "-q", "-w",
                                                                        "net.ipv4.conf." + scope + ".rp_filter=0"}))
                          .exitCode,
                      0);
    }
    std::string destination() const {
        const Forger& row = GetParam();
        return row.toLanAddress ? kFarLan : row.internetSide ? kFarInternet : kStrangerSide;
    }

    const SitePair::Host* lanHost_ = nullptr;
    const SitePair::Host* forger_ = nullptr;
};

TEST_P(ForgedSiteSources, AreDroppedAndLoggedForSipAndRtpWhileThePhoneSystemsCallGoesOn) {
    SiteSipParty pbx(lanHost_->fd, kLanPbx, kPbxPort);
    SiteSipParty pbxMedia(lanHost_->fd, kLanPbx);
    SiteSipParty phone(sites_->NearFd(), "127.0.0.1");
    SiteSipParty phoneMedia(sites_->NearFd(), "127.0.0.1");
    ASSERT_TRUE(pbx.Ok() && pbxMedia.Ok() && phone.Ok() && phoneMedia.Ok());
    const std::string phoneUri = "sip:office@" + phone.hostPort();

    // The phone system's real call, its audio through both relays.
    ASSERT_TRUE(pbx.SendTo(kFarLan, kServiceSipPort,
                           pbx.Request("INVITE", phoneUri, "real1", 1, "", pbx.Offer(pbxMedia.port()))));
    auto invite = phone.ReceiveStarting("INVITE", 10000);
    ASSERT_TRUE(invite) << Logs();
    ASSERT_TRUE(phone.Answer(*invite, 200, "OK", phone.Offer(phoneMedia.port())));
    auto answered = pbx.ReceiveStarting("SIP/2.0 200", 10000);
    ASSERT_TRUE(answered) << Logs();
    const std::optional<Media> towardOffice = MediaOf(answered->text), towardPbx = MediaOf(invite->text);
    ASSERT_TRUE(towardOffice && towardPbx) << answered->text << "\n" << invite->text;
    ASSERT_TRUE(AudioPasses(pbxMedia, *towardOffice, phoneMedia)) << Logs();
    while (phoneMedia.Receive(300)) {
    }

    // Audio forged as the phone system's media socket, into the call's relay port.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(SendForged(forger_->fd, kLanPbx, pbxMedia.port(), destination(), towardOffice->port,
                               "forged audio " + std::to_string(i)));
    int forgedHeard = 0;
    for (auto heard = phoneMedia.Receive(1000); heard; heard = phoneMedia.Receive(500))
        forgedHeard += heard->text.rfind("forged", 0) == 0;
    EXPECT_EQ(forgedHeard, 0) << "of 20 forged datagrams the office heard " << forgedHeard << Logs();

    // A request forged as the phone system's.
    ASSERT_TRUE(SendForged(forger_->fd, kLanPbx, kPbxPort, destination(), kServiceSipPort,
                           pbx.Request("INVITE", phoneUri, "forged1", 1, "", pbx.Offer(40000))));
    auto rang = phone.ReceiveStarting("INVITE", 2000);
    EXPECT_FALSE(rang) << "the office's phone got:\n" << (rang ? rang->text : "") << Logs();
    auto answeredForged = pbx.ReceiveStarting("SIP/2.0", 500);
    EXPECT_FALSE(answeredForged) << "the phone system got:\n" << (answeredForged ? answeredForged->text : "");

    // Both were logged, and the real call's audio still passes both ways.
    EXPECT_TRUE(far_.WaitForLog("datagrams unread: forged", 1, 5s)) << Logs();
    EXPECT_TRUE(far_.WaitForLog("that came in on another interface is forged", 1, 5s)) << Logs();
    EXPECT_TRUE(AudioPasses(pbxMedia, *towardOffice, phoneMedia)) << Logs();
    EXPECT_TRUE(AudioPasses(phoneMedia, *towardPbx, pbxMedia)) << Logs();
}

INSTANTIATE_TEST_SUITE_P(
    Forgers, ForgedSiteSources,
    ::testing::Values(Forger{"FromTheInternetSideToItsInternetAddress", true, false},
                      Forger{"FromTheInternetSideToItsLanAddress", true, true},
                      Forger{"FromAnotherSiteNetworkToItsLanAddress", false, true}),
    [](const ::testing::TestParamInfo<Forger>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A final answer to `request` with a To tag and the given header lines,
// written as the answering party's side writes it, its Contact `contact`.
std::string Answer200(const std::string& request, const std::string& headers, const std::string& sdp,
                      const std::string& contact) {
    std::string response = "SIP/2.0 200 OK\r\n" + headers;
    for (const char* name : {"Via", "From", "Call-ID", "CSeq"}) {
        size_t at = 0;
        while ((at = request.find(std::string("\r\n") + name + ":", at)) != std::string::npos) {
            const size_t end = request.find("\r\n", at + 2);
            response += request.substr(at + 2, end - at - 2) + "\r\n";
            at = end;
        }
    }
    response += "To: " + HeaderOf(request, "To") + ";tag=answerer\r\nContact: <" + contact + ">\r\n";
    return response + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
           sdp;
}

// A call between the office's phone and a party of the phone system, placed
// by either, through a proxy of the phone system that record-routes.
class CallAcrossTheSites : public PhoneSystemOnItsOwnHost {
protected:
    struct Call {
        std::string callId;
        std::string pbxContact, pbxTag, officeContact, officeTag;
        int pbxCseq = 0, officeCseq = 0;  // the highest each party sent
        std::string pbxSdp;               // what the phone system's party was told to send to
    };
    std::string PbxProxy() const {
        return std::string("<sip:") + kPbxAddress + ":" + std::to_string(kPbxPort) + ";lr;rr=pbx>";
    }
    // pbxContact: the Contact the phone system's party answers with, when it is called.
    void PlaceCall(SiteSipParty& phone, SiteSipParty& pbx, bool fromPhoneSystem, const std::string& callId,
                   const std::string& pbxContact, Call& call) {
        call.callId = callId;
        if (fromPhoneSystem) {
            const std::string uri = "sip:office@" + phone.hostPort();
            ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort,
                                   pbx.Request("INVITE", uri, callId, 7, "Record-Route: " + PbxProxy() + "\r\n",
                                               pbx.Offer(40002))));
            auto invite = phone.ReceiveStarting("INVITE");
            ASSERT_TRUE(invite) << Logs();
            call.officeContact = "sip:party@" + phone.hostPort();
            std::string recordRoutes;
            for (size_t at = invite->text.find("\r\nRecord-Route:"); at != std::string::npos;
                 at = invite->text.find("\r\nRecord-Route:", at + 2))
                recordRoutes += invite->text.substr(at + 2, invite->text.find("\r\n", at + 2) - at - 2) + "\r\n";
            ASSERT_TRUE(phone.SendTo(invite->fromAddress, invite->fromPort,
                                     Answer200(invite->text, recordRoutes, phone.Offer(40010), call.officeContact)));
            auto answered = pbx.ReceiveStarting("SIP/2.0 200");
            ASSERT_TRUE(answered) << Logs();
            call.pbxSdp = answered->text;
            call.pbxContact = "sip:party@" + pbx.hostPort();
            call.pbxTag = callId;
            call.officeTag = "answerer";
            call.pbxCseq = 7;
        } else {
            // The phone system's proxy record-routes above the far service's
            // value in the answer.
            const std::string uri = std::string("sip:bob@") + kPbxAddress + ":" + std::to_string(kPbxPort);
            ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort,
                                     phone.Request("INVITE", uri, callId, 5, "", phone.Offer(40010))));
            auto invite = pbx.ReceiveStarting("INVITE");
            ASSERT_TRUE(invite) << Logs();
            std::string recordRoutes = "Record-Route: " + PbxProxy() + "\r\n";
            for (size_t at = invite->text.find("\r\nRecord-Route:"); at != std::string::npos;
                 at = invite->text.find("\r\nRecord-Route:", at + 2))
                recordRoutes += invite->text.substr(at + 2, invite->text.find("\r\n", at + 2) - at - 2) + "\r\n";
            ASSERT_TRUE(pbx.SendTo(invite->fromAddress, invite->fromPort,
                                   Answer200(invite->text, recordRoutes, pbx.Offer(40002), pbxContact)));
            auto answered = phone.ReceiveStarting("SIP/2.0 200");
            ASSERT_TRUE(answered) << Logs();
            call.pbxSdp = invite->text;  // the offer the far service rewrote for the phone system
            call.pbxContact = pbxContact;
            call.pbxTag = "answerer";
            call.officeContact = "sip:party@" + phone.hostPort();
            call.officeTag = callId;
            call.officeCseq = 5;
        }
    }
    // A BYE that ends the call on behalf of the other party: its tag, a CSeq
    // above all it sent, to this party's target.
    static void ExpectBye(const std::string& text, const Call& call, bool toPbx) {
        EXPECT_EQ(text.substr(0, text.find("\r\n")),
                  "BYE " + (toPbx ? call.pbxContact : call.officeContact) + " SIP/2.0")
            << text;
        EXPECT_EQ(HeaderOf(text, "Call-ID"), call.callId) << text;
        EXPECT_NE(HeaderOf(text, "From").find(";tag=" + (toPbx ? call.officeTag : call.pbxTag)), std::string::npos)
            << text;
        EXPECT_NE(HeaderOf(text, "To").find(";tag=" + (toPbx ? call.pbxTag : call.officeTag)), std::string::npos)
            << text;
        const std::string cseq = HeaderOf(text, "CSeq");
        EXPECT_GT(std::atoi(cseq.c_str()), toPbx ? call.officeCseq : call.pbxCseq) << text;
        EXPECT_NE(cseq.find("BYE"), std::string::npos) << text;
        if (toPbx) {
            EXPECT_EQ(HeaderOf(text, "Route"),
                      std::string("<sip:") + kPbxAddress + ":" + std::to_string(kPbxPort) + ";lr;rr=pbx>")
                << text;
        }
    }
};

// A call whose relay session the far service ends, for silence or because
// its office never came back, is ended toward the phone system too: the far
// service sends the phone system a BYE in the call's dialog, on behalf of
// the office's party (its tag, a CSeq above its own), to the phone system's
// party along the route set the phone system asked for. The office's party,
// whose own service has no such limit, gets a BYE through the tunnel while
// its office is there. Each way of placing the call, each cause.
struct RelayEnd {
    const char* name;
    bool fromPhoneSystem;  // who placed the call
    bool officeGone;       // the office's service is killed; the phone system's party goes on sending
};

void PrintTo(const RelayEnd& end, std::ostream* out) { *out << end.name; }

class PhoneSystemWithAShortMediaLimit : public CallAcrossTheSites, public ::testing::WithParamInterface<RelayEnd> {
protected:
    static constexpr int kMediaLimitSeconds = 2;
    void SetUp() override {
        far_.mediaTimeout = kMediaLimitSeconds;
        PhoneSystemOnItsOwnHost::SetUp();
    }
};

TEST_P(PhoneSystemWithAShortMediaLimit, ARelaySessionEndedByTheFarServiceEndsTheCallTowardBothParties) {
    const RelayEnd& end = GetParam();
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    SiteSipParty pbxMedia(pbxHost_->fd, kPbxAddress, 40002);
    ASSERT_TRUE(phone.Ok() && pbx.Ok() && pbxMedia.Ok());
    const std::string callId = std::string("relay-end-") + (end.fromPhoneSystem ? "in" : "out");
    Call call;
    PlaceCall(phone, pbx, end.fromPhoneSystem, callId, "sip:answerer@" + callId + ".invalid", call);
    if (HasFatalFailure()) return;
    const int relayPort = MediaPort(call.pbxSdp.substr(call.pbxSdp.find("\r\n\r\n")));
    ASSERT_GE(relayPort, 10000) << call.pbxSdp;

    std::optional<SiteSipParty::Received> bye;
    const auto started = std::chrono::steady_clock::now();
    if (end.officeGone) {
        near_.Kill();
        // The phone system's party goes on sending into a relay whose office
        // never comes back.
        uint16_t sequence = 0;
        while (!bye && std::chrono::steady_clock::now() - started < 30s) {
            pbxMedia.SendTo(kFarPbxSide, static_cast<uint16_t>(relayPort), RtpPacket(sequence++));
            bye = pbx.ReceiveStarting("BYE", 20);
        }
    } else {
        bye = pbx.ReceiveStarting("BYE", 30000);
    }
    ASSERT_TRUE(bye) << Logs();
    std::printf("%s: BYE %lld ms after the media stopped\n", end.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - started)
                                           .count()));
    ExpectBye(bye->text, call, true);
    EXPECT_EQ(bye->fromAddress, kFarPbxSide);
    ASSERT_TRUE(pbx.Answer(*bye, 200, "OK"));
    if (!end.officeGone) {
        auto atPhone = phone.ReceiveStarting("BYE", 10000);
        ASSERT_TRUE(atPhone) << "the office's party got no BYE\n" << Logs();
        ExpectBye(atPhone->text, call, false);
        ASSERT_TRUE(phone.Answer(*atPhone, 200, "OK"));
        EXPECT_TRUE(far_.WaitForLog("our BYE through the tunnel answered 200", 1, 10s)) << Logs();
    }
    // One BYE each: the answer ends it, no retransmission follows.
    EXPECT_FALSE(pbx.ReceiveStarting("BYE", 2000)) << Logs();
    if (!end.officeGone) {
        EXPECT_FALSE(phone.ReceiveStarting("BYE", 100)) << Logs();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PhoneSystemWithAShortMediaLimit,
    ::testing::Values(RelayEnd{"SilentCallFromThePhoneSystem", true, false},
                      RelayEnd{"SilentCallFromTheOffice", false, false},
                      RelayEnd{"OfficeGoneInACallFromThePhoneSystem", true, true},
                      RelayEnd{"OfficeGoneInACallFromTheOffice", false, true}),
    [](const ::testing::TestParamInfo<RelayEnd>& info) { return std::string(info.param.name); });

// The office's service stopped in a call (a shutdown, an update): before its
// tunnel closes it ends the call toward the office's phone, and through the
// tunnel toward the phone system's party, and then stops at once.
class AStoppingOfficeService : public CallAcrossTheSites, public ::testing::WithParamInterface<bool> {};

TEST_P(AStoppingOfficeService, EndsItsCallTowardBothPartiesAndStopsPromptly) {
    const bool fromPhoneSystem = GetParam();
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    ASSERT_TRUE(phone.Ok() && pbx.Ok());
    Call call;
    PlaceCall(phone, pbx, fromPhoneSystem, fromPhoneSystem ? "stop-in" : "stop-out", "sip:party@" + pbx.hostPort(),
              call);
    if (HasFatalFailure()) return;

    const auto signalled = std::chrono::steady_clock::now();
    near_.process->Signal(SIGTERM);
    auto atPhone = phone.ReceiveStarting("BYE", 5000);
    auto atPbx = pbx.ReceiveStarting("BYE", 5000);
    if (atPhone) phone.Answer(*atPhone, 200, "OK");
    if (atPbx) pbx.Answer(*atPbx, 200, "OK");
    const int status = near_.process->Wait(tunneltest::kProcessDeadlineMs);
    const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                 signalled)
                               .count();
    std::printf("office service stopped %lld ms after SIGTERM\n", took);
    ASSERT_TRUE(atPhone) << "the office's phone got no BYE\n" << Logs();
    ASSERT_TRUE(atPbx) << "the phone system's party got no BYE\n" << Logs();
    ExpectBye(atPhone->text, call, false);
    ExpectBye(atPbx->text, call, true);
    EXPECT_EQ(status, 0) << Logs();
    // Generous for a loaded machine; a party that never answers holds the
    // stop for a second at most.
    EXPECT_LT(took, 10000) << Logs();
    EXPECT_EQ(near_.Log().find(": Critical"), std::string::npos) << Logs();
    const std::string errors = near_.process->Stderr();
    EXPECT_EQ(errors.find("Sanitizer"), std::string::npos) << errors;
    near_.process.reset();
}

INSTANTIATE_TEST_SUITE_P(Calls, AStoppingOfficeService, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "PlacedByThePhoneSystem" : "PlacedByTheOffice");
                         });

}  // namespace
