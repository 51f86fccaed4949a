// The two tunnel services at sites as customers have them: the office (the
// near service, which connects out) and the phone system's site, where the
// far service runs on one host and the phone system on another, reached only
// from the far host. The sites are network namespaces the test makes; the
// office's phone and the phone system are plain SIP parties of the test, so
// every byte that reaches them is seen.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include "BridgeService.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"
#include "platform/RunProgram.h"
#include "support/SitePair.h"

namespace {

using namespace std::chrono_literals;
using testsupport::SitePair;
using tunneltest::CanBindUdp;
using tunneltest::HeaderOf;
using tunneltest::SiteSipParty;

constexpr const char* kPbxAddress = "10.231.1.10";      // the phone system's own host
constexpr const char* kFarPbxSide = "10.231.1.1";       // the far host's interface toward it
constexpr uint16_t kPbxPort = 5060;
constexpr uint16_t kServiceSipPort = 5070;

class PhoneSystemOnItsOwnHost : public tunneltest::ServicePairTest {
protected:
    void SetUp() override {
        ServicePairTest::SetUp();
        sites_ = std::make_unique<SitePair>();
        ASSERT_TRUE(sites_->Ok()) << "the test makes network namespaces: it must run as root\n" << sites_->Error();
        pbxHost_ = sites_->AddHost(SitePair::Site::Far, kPbxAddress, kFarPbxSide);
        ASSERT_NE(pbxHost_, nullptr) << sites_->Error();
        far_.listenIp = "0.0.0.0";
        far_.listenPort = 7000;
        far_.sipPort = kServiceSipPort;
        far_.tunnelAddress = "0.0.0.0";
        near_.listenPort = 7001;
        near_.sipPort = kServiceSipPort;
        near_.tunnelAddress = SitePair::kFarAddress;
        near_.tunnelPort = far_.listenPort;
        {
            SitePair::Enter farSite(sites_->FarFd());
            ASSERT_TRUE(farSite.Ok());
            ASSERT_TRUE(tunneltest::StartListening(far_)) << far_.Log();
        }
        {
            SitePair::Enter nearSite(sites_->NearFd());
            ASSERT_TRUE(nearSite.Ok());
            ASSERT_TRUE(tunneltest::StartListening(near_)) << near_.Log();
        }
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << near_.Log();
        ASSERT_TRUE(far_.WaitForLog(std::string("Accepted tunnel request from ") + SitePair::kNearAddress + ":"));
    }
    void TearDown() override {
        ServicePairTest::TearDown();
        sites_.reset();
    }

    std::string Logs() const { return "\n--- near service ---\n" + near_.Log() + "\n--- far service ---\n" + far_.Log(); }

    // `ip` inside a namespace of the test.
    static bool Ip(const std::string& ns, std::vector<std::string> args) {
        args.insert(args.begin(), {"ip", "-n", ns});
        return platform::RunProgram(args).exitCode == 0;
    }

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

    std::unique_ptr<SitePair> sites_;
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

}  // namespace

// A call whose relay session the far service ends, for silence or because
// its office never came back, is ended toward the phone system too: the far
// service sends the phone system a BYE in the call's dialog, on behalf of
// the office's party (its tag, a CSeq above its own), to the phone system's
// party along the route set the phone system asked for. Each way of placing
// the call, each cause.
struct RelayEnd {
    const char* name;
    bool fromPhoneSystem;  // who placed the call
    bool officeGone;       // the office's service is killed; the phone system's party goes on sending
};

void PrintTo(const RelayEnd& end, std::ostream* out) { *out << end.name; }

class PhoneSystemWithAShortMediaLimit : public PhoneSystemOnItsOwnHost,
                                        public ::testing::WithParamInterface<RelayEnd> {
protected:
    static constexpr int kMediaLimitSeconds = 2;
    void SetUp() override {
        for (tunneltest::BridgeService* service : {&near_, &far_}) service->mediaTimeout = kMediaLimitSeconds;
        PhoneSystemOnItsOwnHost::SetUp();
    }
};

// An RTP packet of 160 bytes of payload.
std::string RtpPacket(uint16_t sequence) {
    std::string packet(172, '\x7f');
    packet[0] = '\x80';
    packet[1] = 0;
    packet[2] = static_cast<char>(sequence >> 8);
    packet[3] = static_cast<char>(sequence & 0xFF);
    return packet;
}

// The port of an SDP's first audio line, 0 for none.
int MediaPort(const std::string& sdp) {
    const size_t at = sdp.find("m=audio ");
    return at == std::string::npos ? 0 : std::atoi(sdp.c_str() + at + 8);
}

// A final answer to `request` with a To tag and the given header lines,
// written as the answering party's side writes it.
std::string Answer200(const std::string& request, const std::string& headers, const std::string& sdp) {
    std::string response = "SIP/2.0 200 OK\r\n" + headers;
    for (const char* name : {"Via", "From", "Call-ID", "CSeq"}) {
        size_t at = 0;
        while ((at = request.find(std::string("\r\n") + name + ":", at)) != std::string::npos) {
            const size_t end = request.find("\r\n", at + 2);
            response += request.substr(at + 2, end - at - 2) + "\r\n";
            at = end;
        }
    }
    response += "To: " + HeaderOf(request, "To") + ";tag=office-or-pbx\r\nContact: <sip:answerer@" +
                std::string(HeaderOf(request, "Call-ID")) + ".invalid>\r\n";
    return response + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" +
           sdp;
}

TEST_P(PhoneSystemWithAShortMediaLimit, ARelaySessionEndedByTheFarServiceEndsTheCallTowardThePhoneSystem) {
    const RelayEnd& end = GetParam();
    SiteSipParty phone(sites_->NearFd(), SitePair::kNearAddress);
    SiteSipParty pbx(pbxHost_->fd, kPbxAddress, kPbxPort);
    SiteSipParty pbxMedia(pbxHost_->fd, kPbxAddress, 40002);
    ASSERT_TRUE(phone.Ok() && pbx.Ok() && pbxMedia.Ok());
    const std::string pbxProxy = std::string("<sip:") + kPbxAddress + ":" + std::to_string(kPbxPort) + ";lr;rr=pbx>";
    const std::string callId = std::string("relay-end-") + (end.fromPhoneSystem ? "in" : "out");

    std::string pbxContact, pbxTag, officeTag;  // of the phone system's party, and of the office's
    int officeCseq = 0;
    std::string answerSdp;  // what the phone system's party was told to send to
    if (end.fromPhoneSystem) {
        // The phone system's proxy record-routes; its party is the caller.
        const std::string uri = "sip:office@" + phone.hostPort();
        ASSERT_TRUE(pbx.SendTo(kFarPbxSide, kServiceSipPort,
                               pbx.Request("INVITE", uri, callId, 7, "Record-Route: " + pbxProxy + "\r\n",
                                           pbx.Offer(40002))));
        auto invite = phone.ReceiveStarting("INVITE");
        ASSERT_TRUE(invite) << Logs();
        ASSERT_TRUE(phone.Answer(*invite, 200, "OK", phone.Offer(40010)));
        auto answered = pbx.ReceiveStarting("SIP/2.0 200");
        ASSERT_TRUE(answered) << Logs();
        answerSdp = answered->text;
        pbxContact = "sip:party@" + pbx.hostPort();
        pbxTag = callId;
        officeTag = "answered";
        officeCseq = 0;  // the callee has sent nothing in the dialog
    } else {
        // The office's party calls; the phone system's proxy record-routes
        // above the far service's value in the answer.
        const std::string uri = std::string("sip:bob@") + kPbxAddress + ":" + std::to_string(kPbxPort);
        ASSERT_TRUE(phone.SendTo("127.0.0.1", kServiceSipPort,
                                 phone.Request("INVITE", uri, callId, 5, "", phone.Offer(40010))));
        auto invite = pbx.ReceiveStarting("INVITE");
        ASSERT_TRUE(invite) << Logs();
        std::string recordRoutes = "Record-Route: " + pbxProxy + "\r\n";
        for (size_t at = invite->text.find("\r\nRecord-Route:"); at != std::string::npos;
             at = invite->text.find("\r\nRecord-Route:", at + 2))
            recordRoutes += invite->text.substr(at + 2, invite->text.find("\r\n", at + 2) - at - 2) + "\r\n";
        ASSERT_TRUE(pbx.SendTo(invite->fromAddress, invite->fromPort,
                               Answer200(invite->text, recordRoutes, pbx.Offer(40002))));
        auto answered = phone.ReceiveStarting("SIP/2.0 200");
        ASSERT_TRUE(answered) << Logs();
        answerSdp = invite->text;  // the offer the far service rewrote for the phone system
        pbxContact = "sip:answerer@" + callId + ".invalid";
        pbxTag = "office-or-pbx";
        officeTag = callId;
        officeCseq = 5;
    }
    const int relayPort = MediaPort(answerSdp.substr(answerSdp.find("\r\n\r\n")));
    ASSERT_GE(relayPort, 10000) << answerSdp;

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
    const std::string& text = bye->text;
    EXPECT_EQ(text.substr(0, text.find("\r\n")), "BYE " + pbxContact + " SIP/2.0") << text;
    EXPECT_EQ(HeaderOf(text, "Call-ID"), callId) << text;
    EXPECT_NE(HeaderOf(text, "From").find(";tag=" + officeTag), std::string::npos) << text;
    EXPECT_NE(HeaderOf(text, "To").find(";tag=" + pbxTag), std::string::npos) << text;
    EXPECT_EQ(HeaderOf(text, "Route"), pbxProxy) << text;
    const std::string cseq = HeaderOf(text, "CSeq");
    EXPECT_GT(std::atoi(cseq.c_str()), officeCseq) << text;
    EXPECT_NE(cseq.find("BYE"), std::string::npos) << text;
    EXPECT_EQ(bye->fromAddress, kFarPbxSide);
    ASSERT_TRUE(pbx.Answer(*bye, 200, "OK"));
    // One BYE: the answer ends it, no retransmission follows.
    EXPECT_FALSE(pbx.ReceiveStarting("BYE", 2000)) << Logs();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, PhoneSystemWithAShortMediaLimit,
    ::testing::Values(RelayEnd{"SilentCallFromThePhoneSystem", true, false},
                      RelayEnd{"SilentCallFromTheOffice", false, false},
                      RelayEnd{"OfficeGoneInACallFromThePhoneSystem", true, true},
                      RelayEnd{"OfficeGoneInACallFromTheOffice", false, true}),
    [](const ::testing::TestParamInfo<RelayEnd>& info) { return std::string(info.param.name); });
