// The tunnel service among strangers and many offices, with real services in
// network namespaces of the test's own: the far service at the phone
// system's site, the office's service at the near site, and hosts that hang
// on the far site alone: an outsider on its internet side (the side the far
// host's default route leaves through, public addresses) and a second office
// of the same far bridge, with the same name, ID and password as the first.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "BridgeService.h"
#include "RelayFixtures.h"
#include "ServicePairTest.h"
#include "SipTestPeers.h"
#include "SiteSipParty.h"
#include "platform/RunProgram.h"
#include "support/SitePair.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using siptest::ChildProcess;
using siptest::ReadFile;
using testsupport::SitePair;
using tunneltest::BridgeService;
using tunneltest::Count;
using mediatest::RtpPacket;

constexpr int kFarListenPort = 7000;
constexpr int kSipPort = 5070;
constexpr const char* kOutsider = "203.0.113.9";
constexpr const char* kFarInternet = "203.0.113.1";
constexpr const char* kSecondOffice = "10.233.0.2";
constexpr const char* kFarToSecondOffice = "10.233.0.1";

// A UDP socket in the namespace the calling thread is in, for SIP or media
// sent by hand: every datagram it gets is kept.
class UdpEnd {
public:
    explicit UdpEnd(const std::string& host = "0.0.0.0", int port = 0) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~UdpEnd() { ::close(fd_); }
    UdpEnd(const UdpEnd&) = delete;
    bool Bound() const { return bound_; }

    void SendTo(const std::string& host, int port, const std::string& text) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
        address.sin_port = htons(static_cast<uint16_t>(port));
        ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Reads what arrives for `ms`, or until `done` holds for what has arrived.
    void Collect(std::chrono::milliseconds ms, const std::function<bool()>& done = nullptr) {
        const auto end = Clock::now() + ms;
        while (Clock::now() < end && !(done && done())) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 50) != 1) continue;
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0) received.emplace_back(buffer, static_cast<size_t>(got));
        }
    }
    // Waits for a datagram that holds `needle`.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds ms = 10s) {
        Collect(ms, [&] { return Holding(needle) > 0; });
        return Holding(needle) > 0;
    }
    size_t Holding(const std::string& needle) const {
        size_t n = 0;
        for (const std::string& text : received) n += text.find(needle) != std::string::npos;
        return n;
    }
    std::string All() const {
        std::string all;
        for (const std::string& text : received) all += text + "\n----\n";
        return all;
    }

    std::vector<std::string> received;

private:
    int fd_ = -1;
    bool bound_ = false;
};

// A UdpEnd bound inside the namespace `siteFd`.
std::unique_ptr<UdpEnd> EndIn(int siteFd, const std::string& host, int port) {
    SitePair::Enter site(siteFd);
    return std::make_unique<UdpEnd>(host, port);
}

// A request from `from` ("host:port") whose Contact names `user` there.
std::string Request(const std::string& method, const std::string& uri, const std::string& callId,
                    const std::string& from, const std::string& extra = "", const std::string& user = "test") {
    return method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK-" + callId +
           ";rport\r\nFrom: <sip:" + user + "@" + from + ">;tag=t-" + callId + "\r\nTo: <" + uri +
           ">\r\nCall-ID: " + callId + "\r\nCSeq: 1 " + method + "\r\nContact: <sip:" + user + "@" + from +
           ">\r\nMax-Forwards: 70\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

// Where the answer to a message goes: the host and port of its top Via.
std::pair<std::string, int> SentBy(const std::string& message) {
    std::string via = tunneltest::HeaderOf(message, "Via");
    via = via.substr(via.find(' ') + 1);
    via = via.substr(0, via.find(';'));
    const size_t colon = via.find(':');
    return {via.substr(0, colon), colon == std::string::npos ? 5060 : std::atoi(via.c_str() + colon + 1)};
}

// The phone system answers the REGISTER of `callId` that reached it with
// 200, as a registrar that takes it does; false when none reached it.
bool Accept(UdpEnd& registrar, const std::string& callId) {
    for (const std::string& text : registrar.received)
        if (text.rfind("REGISTER ", 0) == 0 && text.find("Call-ID: " + callId + "\r\n") != std::string::npos) {
            const auto [host, port] = SentBy(text);
            registrar.SendTo(host, port, tunneltest::SiteSipParty::ResponseText(text, 200, "OK"));
            return true;
        }
    return false;
}

// A call from an office to an echoing party at the far site, with the audio
// the test streams through it: the caller's media socket is the test's own.
struct EchoCall {
    std::unique_ptr<mediatest::UdpParty> party;
    ChildProcess callee, caller;
    int relayPort = 0;
    uint16_t sequence = 0;
    size_t sent = 0;
    size_t echoes = 0;
    size_t strangers = 0;  // datagrams at the caller that are no echo of its own
    Clock::time_point nextSend{};
};

// Streams a packet every 20 ms on each call and counts what comes back.
void Pump(const std::vector<EchoCall*>& calls, std::chrono::milliseconds ms,
          const std::function<bool()>& done = nullptr) {
    const auto end = Clock::now() + ms;
    for (EchoCall* call : calls)
        if (call->nextSend == Clock::time_point{}) call->nextSend = Clock::now();
    while (Clock::now() < end && !(done && done())) {
        std::vector<pollfd> entries;
        for (EchoCall* call : calls) {
            if (Clock::now() >= call->nextSend) {
                call->party->SendTo(call->relayPort, RtpPacket(call->sequence++));
                ++call->sent;
                call->nextSend += 20ms;
            }
            entries.push_back({call->party->fd(), POLLIN, 0});
        }
        if (::poll(entries.data(), entries.size(), 5) <= 0) continue;
        for (size_t i = 0; i < calls.size(); ++i) {
            if (!(entries[i].revents & POLLIN)) continue;
            uint8_t buffer[2048];
            const ssize_t got = ::recv(calls[i]->party->fd(), buffer, sizeof buffer, 0);
            if (got == 172 && buffer[0] == 0x80) ++calls[i]->echoes;
            else if (got > 0) ++calls[i]->strangers;
        }
    }
}

class Offices : public tunneltest::ServicePairTest {
protected:
    void SetUp() override {
        ServicePairTest::SetUp();
        office2_.home = dir_ + "/office2";
        ASSERT_TRUE(sites_.Ok()) << "the test makes network namespaces: it must run as root\n" << sites_.Error();
        far_.listenIp = "0.0.0.0";
        far_.listenPort = kFarListenPort;
        far_.sipPort = kSipPort;
        far_.tunnelAddress = "0.0.0.0";
        near_.listenPort = 7001;
        near_.sipPort = kSipPort;
        near_.tunnelAddress = SitePair::kFarAddress;
        near_.tunnelPort = kFarListenPort;
    }
    void TearDown() override {
        if (office2_.process) {
            EXPECT_EQ(office2_.Stop(), 0) << office2_.process->Stderr();
            office2_.process.reset();
        }
        ServicePairTest::TearDown();
    }

    // Starts a service inside a namespace.
    bool StartIn(int fd, BridgeService& service) {
        SitePair::Enter site(fd);
        return site.Ok() && tunneltest::StartListening(service);
    }
    void StartFarAndOffice() {
        ASSERT_TRUE(StartIn(sites_.FarFd(), far_)) << far_.Log();
        ASSERT_TRUE(StartIn(sites_.NearFd(), near_)) << near_.Log();
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << near_.Log();
        ASSERT_TRUE(far_.WaitForLog(std::string("Accepted tunnel request from ") + SitePair::kNearAddress + ":"));
    }
    // The second office, on a host of its own behind the far site.
    void AddSecondOffice() {
        second_ = sites_.AddHost(SitePair::Site::Far, kSecondOffice, kFarToSecondOffice);
        ASSERT_NE(second_, nullptr) << sites_.Error();
        office2_.listenPort = 7001;
        office2_.sipPort = kSipPort;
        office2_.tunnelAddress = kFarToSecondOffice;
        office2_.tunnelPort = kFarListenPort;
    }
    void StartSecondOffice() {
        ASSERT_TRUE(StartIn(second_->fd, office2_)) << office2_.Log();
        ASSERT_TRUE(office2_.WaitForLog("Connection established to tunnel Office")) << office2_.Log();
        ASSERT_TRUE(far_.WaitForLog(std::string("Accepted tunnel request from ") + kSecondOffice + ":"));
    }
    // The outsider, and the far host's default route out through its side.
    void AddOutsider() {
        outsider_ = sites_.AddHost(SitePair::Site::Far, kOutsider, kFarInternet);
        ASSERT_NE(outsider_, nullptr) << sites_.Error();
        auto run = platform::RunProgram({"ip", "-n", sites_.Far(), "route", "replace", "default", "via", kOutsider});
        ASSERT_TRUE(run.started && run.exitCode == 0) << run.output;
    }

    // A call from the office whose service is `office` (its SIP port at
    // 127.0.0.1 in namespace `officeFd`) to an echoing sipp at the far host.
    void StartCall(EchoCall& call, BridgeService& office, int officeFd, int number) {
        const std::string run = dir_ + "/call" + std::to_string(number);
        std::filesystem::create_directories(run + "/uas");
        std::filesystem::create_directories(run + "/uac");
        const int calleePort = 5080 + number;
        {
            SitePair::Enter farSite(sites_.FarFd());
            ASSERT_TRUE(farSite.Ok());
            ASSERT_TRUE(siptest::StartSippServer(call.callee, "uas_echo.xml", calleePort, run + "/uas",
                                                 {"-rtp_echo", "-mi", "127.0.0.1", "-mp",
                                                  std::to_string(6000 + 10 * number), "-timeout", "180s"}));
        }
        const std::set<int> before = office.RelayPorts();
        {
            SitePair::Enter officeSite(officeFd);
            ASSERT_TRUE(officeSite.Ok());
            call.party = std::make_unique<mediatest::UdpParty>();
            std::string scenario = ReadFile(siptest::ScenarioDir() + "/uac_hold.xml.in");
            scenario = std::regex_replace(scenario, std::regex("@PARTY_PORT@"), std::to_string(call.party->port()));
            scenario = std::regex_replace(scenario, std::regex("@HOLD_MS@"), "170000");
            std::ofstream(run + "/uac_hold.xml") << scenario;
            ASSERT_TRUE(siptest::StartSippClient(
                call.caller, std::filesystem::relative(run + "/uac_hold.xml", siptest::ScenarioDir()).string(),
                5090 + number, kSipPort, run + "/uac",
                {"-key", "far_port", std::to_string(calleePort), "-mi", "127.0.0.1", "-mp",
                 std::to_string(6100 + 10 * number), "-timeout", "180s"}));
        }
        const auto end = Clock::now() + 30s;
        while (Clock::now() < end && call.relayPort == 0) {
            for (int port : office.RelayPorts())
                if (!before.count(port)) call.relayPort = port;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_NE(call.relayPort, 0) << office.Log() << "\nfar service:\n" << far_.Log();
    }

    SitePair sites_;
    BridgeService office2_;
    const SitePair::Host* second_ = nullptr;
    const SitePair::Host* outsider_ = nullptr;
};

// What one stretch of streaming brought back, against what was sent in it.
struct Stretch {
    size_t sent, echoes;
};
Stretch Measure(EchoCall& call, const std::function<void()>& during) {
    const size_t sent = call.sent, echoes = call.echoes;
    during();
    return {call.sent - sent, call.echoes - echoes};
}
// Loopback on both sides of a link of the kernel's own: all but the packets
// still on their way at the stretch's ends come back.
bool Whole(const Stretch& s) { return s.sent > 50 && s.echoes + 10 >= s.sent; }

}  // namespace

// 10 RTP and 10 RTCP packets on every relay port of the far host's internet
// address, three times during a call: none reaches the office's caller (nor
// the far party, whose echo would bring it there too), and the call's own
// audio comes back whole.
TEST_F(Offices, AnOutsidersRtpAtTheRelayPortsReachesNeitherPartyAndTheCallsAudioIsUnchanged) {
    AddOutsider();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    EchoCall call;
    StartCall(call, near_, sites_.NearFd(), 1);
    if (HasFatalFailure()) return;

    std::unique_ptr<UdpEnd> outsider;
    {
        SitePair::Enter internet(outsider_->fd);
        ASSERT_TRUE(internet.Ok());
        outsider = std::make_unique<UdpEnd>(kOutsider, 40000);
    }
    Pump({&call}, 1s);
    Stretch stretch = Measure(call, [&] {
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 10; ++i)
                for (int port = 10000; port < 10500; ++port)
                    outsider->SendTo(kFarInternet, port, std::string(port % 2 ? "OUTSIDER RTCP " : "OUTSIDER RTP ") +
                                                             std::string(40, 'x'));
            Pump({&call}, 1s);
        }
        Pump({&call}, 1s);
    });
    EXPECT_EQ(call.strangers, 0u) << "the outsider's packets reached the call";
    EXPECT_TRUE(Whole(stretch)) << stretch.echoes << " of " << stretch.sent << " echoed";
    EXPECT_NE(far_.Log().find("drops datagrams from " + std::string(kOutsider)), std::string::npos) << far_.Log();
}

// An INVITE asking to be answered at once (Call-Info answer-after=0), and an
// OPTIONS, sent from the internet to the far service's SIP port for a phone
// at the office: the far service refuses both with 403 and says so in its
// log, and the office's phone never sees them. The phone system's own
// requests still go through.
TEST_F(Offices, AnOutsidersRequestsAreRefusedAtTheFarServiceAndNeverReachTheOffice) {
    AddOutsider();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    auto phone = EndIn(sites_.NearFd(), "127.0.0.1", 5062);  // the softphone's place
    auto outsider = EndIn(outsider_->fd, kOutsider, 5060);
    auto phoneSystem = EndIn(sites_.FarFd(), "127.0.0.1", 5060);
    ASSERT_TRUE(phone->Bound() && outsider->Bound() && phoneSystem->Bound());
    const std::string from = std::string(kOutsider) + ":5060";
    outsider->SendTo(kFarInternet, kSipPort,
                     Request("INVITE", "sip:alice@127.0.0.1:5062", "outsider-invite", from,
                             "Call-Info: <sip:pbx>;answer-after=0\r\n"));
    outsider->SendTo(kFarInternet, kSipPort, Request("OPTIONS", "sip:alice@127.0.0.1:5062", "outsider-options", from));
    phoneSystem->SendTo("127.0.0.1", kSipPort,
                        Request("OPTIONS", "sip:alice@127.0.0.1:5062", "pbx-options", "127.0.0.1:5060"));
    EXPECT_TRUE(phone->WaitFor("Call-ID: pbx-options")) << phone->All() << far_.Log();
    phone->Collect(2s);
    EXPECT_EQ(phone->Holding("outsider-"), 0u) << phone->All();
    EXPECT_TRUE(far_.WaitForLog("refused (403)", 2)) << far_.Log();
    EXPECT_NE(far_.Log().find("Request from 203.0.113.9:5060 refused (403)"), std::string::npos) << far_.Log();
    EXPECT_EQ(near_.Log().find("outsider-"), std::string::npos);
}

// The outsider hears the refusal, through the interface that faces it.
TEST_F(Offices, AnOutsiderIsAnswered403) {
    AddOutsider();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    auto outsider = EndIn(outsider_->fd, kOutsider, 5060);
    outsider->SendTo(kFarInternet, kSipPort,
                     Request("INVITE", "sip:alice@127.0.0.1:5062", "outsider-invite", std::string(kOutsider) + ":5060",
                             "Call-Info: <sip:pbx>;answer-after=0\r\n"));
    EXPECT_TRUE(outsider->WaitFor("SIP/2.0 403")) << outsider->All() << far_.Log();
    // A refusal is the service's everyday work, not an alarm.
    EXPECT_TRUE(far_.WaitForLog("refused (403)")) << far_.Log();
    EXPECT_EQ(far_.CriticalOrNamelessLines(), "");
}

// Two offices of one far bridge with the same name, ID and password, each
// with a call of its own: each call's audio goes on, whole, while the other
// office connects, loses its link and reconnects, and leaves.
TEST_F(Offices, TwoOfficesWithTheSameNameAndIdEachKeepTheirOwnCallsAudio) {
    AddSecondOffice();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    EchoCall first, second;
    StartCall(first, near_, sites_.NearFd(), 1);
    if (HasFatalFailure()) return;
    Pump({&first}, 1s);

    Stretch whileConnecting = Measure(first, [&] {
        std::thread start([&] { StartSecondOffice(); });
        Pump({&first}, 2s);
        start.join();
        Pump({&first}, 2s);
    });
    if (HasFatalFailure()) return;
    EXPECT_TRUE(Whole(whileConnecting)) << "office 1 while office 2 connects: " << whileConnecting.echoes << " of "
                                        << whileConnecting.sent;
    StartCall(second, office2_, second_->fd, 2);
    if (HasFatalFailure()) return;
    Stretch bothFirst = Measure(first, [&] { Pump({&first, &second}, 2s); });
    EXPECT_TRUE(Whole(bothFirst)) << bothFirst.echoes << " of " << bothFirst.sent;
    EXPECT_GT(second.echoes, 50u) << "office 2's call";

    // Office 2's link is cut until its tunnel is taken for gone, then back.
    Stretch whileReconnecting = Measure(first, [&] {
        ASSERT_TRUE(sites_.SetHostLink(*second_, false));
        Pump({&first, &second}, 8s);
        ASSERT_TRUE(sites_.SetHostLink(*second_, true));
        const size_t before = second.echoes;
        Pump({&first, &second}, 20s, [&] { return second.echoes > before + 5; });
    });
    EXPECT_TRUE(Whole(whileReconnecting)) << "office 1 while office 2 reconnects: " << whileReconnecting.echoes
                                          << " of " << whileReconnecting.sent;
    Stretch secondBack = Measure(second, [&] { Pump({&first, &second}, 2s); });
    EXPECT_TRUE(Whole(secondBack)) << "office 2 after its reconnect: " << secondBack.echoes << " of " << secondBack.sent
                                   << "\n" << office2_.Log() << "\nfar:\n" << far_.Log();

    // Office 1's link is cut and comes back; office 2's call goes on.
    Stretch secondMeanwhile = Measure(second, [&] {
        ASSERT_TRUE(sites_.SetLink(false));
        Pump({&first, &second}, 8s);
        ASSERT_TRUE(sites_.SetLink(true));
        const size_t before = first.echoes;
        Pump({&first, &second}, 20s, [&] { return first.echoes > before + 5; });
    });
    EXPECT_TRUE(Whole(secondMeanwhile)) << "office 2 while office 1 reconnects: " << secondMeanwhile.echoes << " of "
                                        << secondMeanwhile.sent;
    Stretch firstBack = Measure(first, [&] { Pump({&first, &second}, 2s); });
    EXPECT_TRUE(Whole(firstBack)) << "office 1 after its reconnect: " << firstBack.echoes << " of " << firstBack.sent;

    // Office 2 leaves.
    Stretch whileLeaving = Measure(first, [&] {
        std::thread stop([&] { EXPECT_EQ(office2_.Stop(), 0); });
        Pump({&first}, 3s);
        stop.join();
        office2_.process.reset();
        Pump({&first}, 1s);
    });
    EXPECT_TRUE(Whole(whileLeaving)) << "office 1 while office 2 leaves: " << whileLeaving.echoes << " of "
                                     << whileLeaving.sent;
    EXPECT_EQ(first.strangers + second.strangers, 0u);
}

// Each office's phone registers through its own service with the phone
// system behind the far service; the phone system's calls for either phone
// reach that phone's office, and a call for a contact no office registered
// is answered 503. While one office alone is connected, requests go to it as
// they always did.
TEST_F(Offices, EachOfficeGetsTheCallsForThePhonesThatRegisteredThroughIt) {
    AddSecondOffice();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    auto alice = EndIn(sites_.NearFd(), "127.0.0.1", 5062);
    auto phoneSystem = EndIn(sites_.FarFd(), "127.0.0.1", 5060);
    ASSERT_TRUE(alice->Bound() && phoneSystem->Bound());
    const std::string pbx = "127.0.0.1:5060";

    phoneSystem->SendTo("127.0.0.1", kSipPort, Request("INVITE", "sip:dave@127.0.0.1:5062", "call-dave", pbx));
    EXPECT_TRUE(alice->WaitFor("Call-ID: call-dave")) << "one office alone gets every call\n" << far_.Log();

    StartSecondOffice();
    if (HasFatalFailure()) return;
    auto bob = EndIn(second_->fd, "127.0.0.1", 5062);
    ASSERT_TRUE(bob->Bound());
    // Both phones at 127.0.0.1:5062 of their own office: the same contact
    // but for the user.
    for (auto [phone, user] : {std::pair{alice.get(), "alice"}, std::pair{bob.get(), "bob"}}) {
        const std::string callId = std::string("register-") + user;
        phone->SendTo("127.0.0.1", kSipPort,
                      Request("REGISTER", "sip:127.0.0.1:5060", callId, "127.0.0.1:5062", "Expires: 300\r\n", user));
        EXPECT_TRUE(phoneSystem->WaitFor("Call-ID: " + callId)) << far_.Log();
        EXPECT_TRUE(Accept(*phoneSystem, callId));
        EXPECT_TRUE(phone->WaitFor("SIP/2.0 200")) << phone->All() << far_.Log();
    }

    for (const char* user : {"alice", "bob"})
        phoneSystem->SendTo("127.0.0.1", kSipPort,
                            Request("INVITE", std::string("sip:") + user + "@127.0.0.1:5062", std::string("call-") + user,
                                    pbx));
    phoneSystem->SendTo("127.0.0.1", kSipPort, Request("INVITE", "sip:carol@127.0.0.1:5062", "call-carol", pbx));
    EXPECT_TRUE(alice->WaitFor("Call-ID: call-alice")) << alice->All() << far_.Log();
    EXPECT_TRUE(bob->WaitFor("Call-ID: call-bob")) << bob->All() << far_.Log();
    EXPECT_TRUE(phoneSystem->WaitFor("SIP/2.0 503")) << phoneSystem->All() << far_.Log();
    alice->Collect(1s);
    bob->Collect(100ms);
    EXPECT_EQ(alice->Holding("call-bob") + alice->Holding("call-carol"), 0u) << alice->All();
    EXPECT_EQ(bob->Holding("call-alice") + bob->Holding("call-carol") + bob->Holding("call-dave"), 0u) << bob->All();
    std::string answer;
    for (const std::string& text : phoneSystem->received)
        if (text.rfind("SIP/2.0 503", 0) == 0) answer = text;
    EXPECT_NE(answer.find("Call-ID: call-carol"), std::string::npos) << answer;
}

// A phone at the first office holds two bindings of one contact address
// while both offices are connected: its live one (rinstance=aaaa) and others
// it removes, each in a REGISTER of its own Call-ID, as a softphone that
// logged in again removes its old contact, alone or beside its new one. The
// phone system, which keeps the live binding, still reaches the phone
// through its office.
TEST_F(Offices, AnUnregisterOfAnotherBindingLeavesThePhoneReachable) {
    AddSecondOffice();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    StartSecondOffice();
    if (HasFatalFailure()) return;
    auto phone = EndIn(sites_.NearFd(), "127.0.0.1", 5062);
    auto phoneSystem = EndIn(sites_.FarFd(), "127.0.0.1", 5060);
    ASSERT_TRUE(phone->Bound() && phoneSystem->Bound());
    const std::string binding = "<sip:613@127.0.0.1:5062;rinstance=";
    auto registerWith = [&](const std::string& callId, const std::string& contacts, const std::string& expires) {
        std::string request =
            Request("REGISTER", "sip:127.0.0.1:5060", callId, "127.0.0.1:5062", "Expires: " + expires + "\r\n", "613");
        const std::string contact = "Contact: <sip:613@127.0.0.1:5062>";
        request.replace(request.find(contact), contact.size(), "Contact: " + contacts);
        phone->SendTo("127.0.0.1", kSipPort, request);
        return phoneSystem->WaitFor("Call-ID: " + callId) && Accept(*phoneSystem, callId) &&
               phone->WaitFor("Call-ID: " + callId);
    };
    ASSERT_TRUE(registerWith("register-aaaa", binding + "aaaa>", "600")) << far_.Log();
    ASSERT_TRUE(registerWith("unregister-bbbb", binding + "bbbb>", "0")) << far_.Log();
    ASSERT_TRUE(registerWith("login-again", binding + "aaaa>;expires=600, " + binding + "cccc>;expires=0", "600"))
        << far_.Log();

    for (auto [uri, callId] : {std::pair{"sip:613@127.0.0.1:5062;rinstance=aaaa", "call-613-binding"},
                               std::pair{"sip:613@127.0.0.1:5062", "call-613-address"}}) {
        SCOPED_TRACE(uri);
        phoneSystem->SendTo("127.0.0.1", kSipPort, Request("INVITE", uri, callId, "127.0.0.1:5060"));
        EXPECT_TRUE(phone->WaitFor(std::string("Call-ID: ") + callId)) << phoneSystem->All() << "\nfar:\n"
                                                                       << far_.Log();
    }
    phoneSystem->Collect(500ms);
    EXPECT_EQ(phoneSystem->Holding("SIP/2.0 503"), 0u) << phoneSystem->All();
}

// Which office each phone registered through outlives a restart of either
// service: killed and started again, the far service sends the phone
// system's calls for each phone to its own office as soon as that office's
// tunnel is back, and so does it when an office's own service was restarted,
// without waiting for any phone to register again. A contact no office
// registered is still answered 503.
TEST_F(Offices, EachOfficeGetsItsPhonesCallsAtOnceAfterARestartOfEitherService) {
    AddSecondOffice();
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    StartSecondOffice();
    if (HasFatalFailure()) return;
    auto alice = EndIn(sites_.NearFd(), "127.0.0.1", 5062);
    auto bob = EndIn(second_->fd, "127.0.0.1", 5062);
    auto phoneSystem = EndIn(sites_.FarFd(), "127.0.0.1", 5060);
    ASSERT_TRUE(alice->Bound() && bob->Bound() && phoneSystem->Bound());
    for (auto [phone, user] : {std::pair{alice.get(), "alice"}, std::pair{bob.get(), "bob"}}) {
        const std::string callId = std::string("register-") + user;
        phone->SendTo("127.0.0.1", kSipPort,
                      Request("REGISTER", "sip:127.0.0.1:5060", callId, "127.0.0.1:5062", "Expires: 600\r\n", user));
        ASSERT_TRUE(phoneSystem->WaitFor("Call-ID: " + callId)) << far_.Log();
        ASSERT_TRUE(Accept(*phoneSystem, callId));
    }
    // The far service keeps its table on disk just after the registrar's
    // answers went back (its tunnels never wait for the disk): the restarts
    // begin once it has.
    const std::string table = far_.process->StateDir() + "/bridge-" + std::to_string(kFarListenPort) + "-Office.contacts";
    const auto kept = [&] {
        const std::string text = ReadFile(table);
        return text.find("alice@") != std::string::npos && text.find("bob@") != std::string::npos;
    };
    for (const auto end = Clock::now() + 10s; !kept() && Clock::now() < end;) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(kept()) << ReadFile(table);

    struct Restart {
        const char* name;
        BridgeService* service;
        int fd;
    };
    int round = 0;
    for (const Restart& restart : {Restart{"the far service", &far_, sites_.FarFd()},
                                   Restart{"the second office's service", &office2_, second_->fd},
                                   Restart{"the first office's service", &near_, sites_.NearFd()}}) {
        SCOPED_TRACE(restart.name);
        ++round;
        const size_t aliceTunnels = Count(near_.Log(), "Connection established to tunnel Office");
        const size_t bobTunnels = Count(office2_.Log(), "Connection established to tunnel Office");
        restart.service->Kill();  // no goodbye: a crash, a power cut
        const auto restarted = Clock::now();
        ASSERT_TRUE(StartIn(restart.fd, *restart.service)) << restart.service->Log();
        // The tunnels that went with it back (a restarted office's log starts anew).
        const bool farRestarted = restart.service == &far_;
        for (auto [office, before] : {std::pair{&near_, aliceTunnels}, std::pair{&office2_, bobTunnels}})
            if (farRestarted || office == restart.service) {
                ASSERT_TRUE(office->WaitForLog("Connection established to tunnel Office", farRestarted ? before + 1 : 1))
                    << office->Log();
            }
        alice->received.clear();
        bob->received.clear();
        phoneSystem->received.clear();
        const std::string suffix = "-" + std::to_string(round);
        // The phone system tries each phone until it rings; the first try may
        // come before the far service has taken the office's tunnel in.
        for (auto [phone, user] : {std::pair{alice.get(), "alice"}, std::pair{bob.get(), "bob"}}) {
            const std::string callId = std::string("call-") + user + suffix;
            bool reached = false;
            for (int attempt = 0; attempt < 20 && !reached; ++attempt) {
                phoneSystem->SendTo("127.0.0.1", kSipPort,
                                    Request("INVITE", std::string("sip:") + user + "@127.0.0.1:5062",
                                            callId + "-" + std::to_string(attempt), "127.0.0.1:5060"));
                reached = phone->WaitFor("Call-ID: " + callId, 500ms);
            }
            EXPECT_TRUE(reached) << user << " was not reached\n" << phoneSystem->All() << "\nfar:\n" << far_.Log();
            std::printf("%s restarted: %s's office rang %lld ms later\n", restart.name, user,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - restarted).count()));
        }
        phoneSystem->SendTo("127.0.0.1", kSipPort,
                            Request("INVITE", "sip:carol@127.0.0.1:5062", "call-carol" + suffix, "127.0.0.1:5060"));
        EXPECT_TRUE(phoneSystem->WaitFor("SIP/2.0 503")) << phoneSystem->All() << far_.Log();
        alice->Collect(500ms);
        bob->Collect(100ms);
        EXPECT_EQ(alice->Holding("call-bob") + alice->Holding("call-carol"), 0u) << alice->All();
        EXPECT_EQ(bob->Holding("call-alice") + bob->Holding("call-carol"), 0u) << bob->All();
    }
    // Nothing but the kept files in the far service's state folder.
    for (const auto& entry : std::filesystem::directory_iterator(far_.process->StateDir()))
        EXPECT_EQ(entry.path().filename().string().find(".new"), std::string::npos) << entry.path();
}

namespace {

std::string Md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
    return hex;
}

// A parameter of a WWW-Authenticate value, without its quotes.
std::string ChallengeParam(const std::string& challenge, const std::string& name) {
    const std::regex pattern(name + "=\"?([^\",]*)\"?");
    std::smatch found;
    return std::regex_search(challenge, found, pattern) ? found[1].str() : "";
}

// A phone of `user` at 127.0.0.1:`port` of its office: its REGISTERs go to
// the registrar at the far site (127.0.0.1:5060 there), naming `contact`.
struct Phone {
    UdpEnd& end;
    std::string user;
    int port;

    std::string Register(const std::string& callId, int cseq, const std::string& contact, const std::string& expires,
                         const std::string& authorization = "") const {
        const std::string at = "127.0.0.1:" + std::to_string(port);
        return "REGISTER sip:127.0.0.1:5060 SIP/2.0\r\nVia: SIP/2.0/UDP " + at + ";branch=z9hG4bK-" + callId + "-" +
               std::to_string(cseq) + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@127.0.0.1>;tag=t-" +
               callId + "\r\nTo: <sip:" + user + "@127.0.0.1>\r\nCall-ID: " + callId +
               "\r\nCSeq: " + std::to_string(cseq) + " REGISTER\r\nContact: " + contact + "\r\nExpires: " + expires +
               "\r\n" + authorization + "Content-Length: 0\r\n\r\n";
    }
    // The answer to this phone's REGISTER `callId` `cseq` ("" when none came).
    std::string WaitForAnswer(const std::string& callId, int cseq, std::chrono::milliseconds ms = 10s) {
        const auto answer = [&]() -> std::string {
            for (const std::string& text : end.received)
                if (text.rfind("SIP/2.0 ", 0) == 0 && text.find("Call-ID: " + callId + "\r\n") != std::string::npos &&
                    text.find("CSeq: " + std::to_string(cseq) + " REGISTER") != std::string::npos)
                    return text;
            return "";
        };
        end.Collect(ms, [&] { return !answer().empty(); });
        return answer();
    }
    // Registers with the password as a phone does: challenged, then again
    // with its answer. The registrar's final status.
    int RegisterWith(const std::string& password, const std::string& callId, const std::string& contact,
                     const std::string& expires) {
        end.SendTo("127.0.0.1", kSipPort, Register(callId, 1, contact, expires));
        const std::string challenge = WaitForAnswer(callId, 1);
        if (challenge.rfind("SIP/2.0 401", 0) != 0) return challenge.empty() ? 0 : std::atoi(challenge.c_str() + 8);
        const std::string www = tunneltest::HeaderOf(challenge, "WWW-Authenticate");
        const std::string realm = ChallengeParam(www, "realm"), nonce = ChallengeParam(www, "nonce");
        const std::string uri = "sip:127.0.0.1:5060";
        const std::string ha1 = Md5(user + ":" + realm + ":" + password), ha2 = Md5("REGISTER:" + uri);
        std::string authorization = "Authorization: Digest username=\"" + user + "\", realm=\"" + realm +
                                    "\", nonce=\"" + nonce + "\", uri=\"" + uri + "\", algorithm=MD5";
        if (ChallengeParam(www, "qop").find("auth") != std::string::npos)
            authorization += ", qop=auth, nc=00000001, cnonce=\"c0ffee\", response=\"" +
                             Md5(ha1 + ":" + nonce + ":00000001:c0ffee:auth:" + ha2) + "\"\r\n";
        else
            authorization += ", response=\"" + Md5(ha1 + ":" + nonce + ":" + ha2) + "\"\r\n";
        end.SendTo("127.0.0.1", kSipPort, Register(callId, 2, contact, expires, authorization));
        const std::string answer = WaitForAnswer(callId, 2);
        return answer.empty() ? 0 : std::atoi(answer.c_str() + 8);
    }
};

}  // namespace

// Two offices on one far service, and a registrar that challenges every
// REGISTER (Kamailio with digest). alice, in the first office, registers
// with her password; a stranger without it tries to take her calls or drop
// them: from the second office, an unREGISTER of her very binding and a
// REGISTER of another binding of her contact address, both refused 401;
// the same REGISTER toward a registrar that never answers, alone and with
// a forged 200 for it sent to the far service's SIP port from the second
// office's host; and from alice's own LAN, 16 REGISTERs of other bindings
// of her address and 16 unREGISTERs of them, all refused. After each the
// phone system's call for alice still rings alice. Her own unREGISTER,
// which the registrar takes, does end her calls (503, with two offices up),
// and her REGISTER brings them back.
TEST_F(Offices, RegistrationsTheRegistrarRefusesLeaveAPhonesCallsAtItsOffice) {
    AddSecondOffice();
    siptest::ChildProcess kamailio;
    {
        SitePair::Enter farSite(sites_.FarFd());
        ASSERT_TRUE(farSite.Ok());
        std::filesystem::create_directories(dir_ + "/kamailio");
        ASSERT_TRUE(siptest::StartKamailio(kamailio, 5060, "secret", dir_ + "/kamailio")) << kamailio.Log();
    }
    StartFarAndOffice();
    if (HasFatalFailure()) return;
    StartSecondOffice();
    if (HasFatalFailure()) return;
    auto aliceEnd = EndIn(sites_.NearFd(), "127.0.0.1", 5062);
    auto strangerEnd = EndIn(second_->fd, "127.0.0.1", 5062);       // alice's very address, in the other office
    auto neighbourEnd = EndIn(sites_.NearFd(), "127.0.0.1", 5064);  // on alice's LAN
    auto phoneSystem = EndIn(sites_.FarFd(), "127.0.0.1", 5061);
    auto silentRegistrar = EndIn(sites_.FarFd(), "127.0.0.1", 5098);
    auto forger = EndIn(second_->fd, kSecondOffice, 5099);
    ASSERT_TRUE(aliceEnd->Bound() && strangerEnd->Bound() && neighbourEnd->Bound() && phoneSystem->Bound() &&
                silentRegistrar->Bound() && forger->Bound());
    Phone alice{*aliceEnd, "alice", 5062}, stranger{*strangerEnd, "alice", 5062},
        neighbour{*neighbourEnd, "alice", 5064};
    const std::string binding = "<sip:alice@127.0.0.1:5062>";
    const auto otherBinding = [](const std::string& instance) {
        return "<sip:alice@127.0.0.1:5062;rinstance=" + instance + ">";
    };

    int calls = 0;
    // Where the phone system's next call for alice goes.
    const auto callAlice = [&]() -> std::string {
        const std::string callId = "call-alice-" + std::to_string(++calls);
        const std::string needle = "Call-ID: " + callId + "\r\n";
        phoneSystem->SendTo("127.0.0.1", kSipPort,
                            Request("INVITE", "sip:alice@127.0.0.1:5062", callId, "127.0.0.1:5061"));
        for (const auto end = Clock::now() + 10s; Clock::now() < end;) {
            for (UdpEnd* party : {aliceEnd.get(), strangerEnd.get(), phoneSystem.get()}) party->Collect(20ms);
            if (aliceEnd->Holding(needle)) return "alice's office";
            if (strangerEnd->Holding(needle)) return "the stranger's office";
            for (const std::string& text : phoneSystem->received)
                if (text.find(needle) != std::string::npos && text.rfind("SIP/2.0 ", 0) == 0 &&
                    text.compare(8, 1, "1") != 0)
                    return text.substr(0, text.find("\r\n"));
        }
        return "nowhere";
    };
    // alice registers again before each attempt, so that each starts from
    // her call ringing her.
    int registrations = 0;
    const auto aliceRegisters = [&] {
        ASSERT_EQ(alice.RegisterWith("secret", "alice-" + std::to_string(++registrations), binding, "600"), 200)
            << aliceEnd->All() << "\nfar:\n"
            << far_.Log() << "\nregistrar:\n"
            << kamailio.Log();
        ASSERT_EQ(callAlice(), "alice's office") << far_.Log();
    };
    // A REGISTER of the stranger's, and its answer at the stranger.
    int attempts = 0;
    const auto refused = [&](Phone& phone, const std::string& contact, const std::string& expires) {
        const std::string callId = "stranger-" + std::to_string(++attempts);
        phone.end.SendTo("127.0.0.1", kSipPort, phone.Register(callId, 1, contact, expires));
        const std::string answer = phone.WaitForAnswer(callId, 1);
        EXPECT_EQ(answer.rfind("SIP/2.0 401", 0), 0u) << answer << phone.end.All() << far_.Log();
    };
    // One toward a registrar that never answers, and the REGISTER as it got it.
    const auto unanswered = [&](const std::string& contact) {
        const std::string callId = "stranger-" + std::to_string(++attempts);
        std::string request = stranger.Register(callId, 1, contact, "600");
        request.replace(request.find("sip:127.0.0.1:5060"), 18, "sip:127.0.0.1:5098");
        strangerEnd->SendTo("127.0.0.1", kSipPort, request);
        EXPECT_TRUE(silentRegistrar->WaitFor("Call-ID: " + callId + "\r\n")) << far_.Log();
        for (const std::string& text : silentRegistrar->received)
            if (text.find("Call-ID: " + callId + "\r\n") != std::string::npos) return text;
        return std::string();
    };

    struct Row {
        const char* attack;
        std::function<void()> run;
        std::string expected;
    };
    const std::vector<Row> rows = {
        {"the stranger's refused unREGISTER of alice's binding", [&] { refused(stranger, binding, "0"); },
         "alice's office"},
        {"the stranger's refused REGISTER of another binding of her address",
         [&] { refused(stranger, otherBinding("stranger"), "600"); }, "alice's office"},
        {"16 refused REGISTERs of other bindings and 16 refused unREGISTERs from alice's LAN",
         [&] {
             for (const char* expires : {"600", "0"})
                 for (int n = 0; n < 16; ++n) refused(neighbour, otherBinding("n" + std::to_string(n)), expires);
         },
         "alice's office"},
        {"the stranger's REGISTER of another binding that the registrar never answers",
         [&] { unanswered(otherBinding("unanswered")); }, "alice's office"},
        {"the same with a forged 200 sent to the far service's SIP port",
         [&] {
             const std::string request = unanswered(otherBinding("forged"));
             ASSERT_FALSE(request.empty());
             // What the stranger can know of the Vias: the far service's
             // own, with a branch of its guess, over the rest as sent.
             std::string forged = tunneltest::SiteSipParty::ResponseText(request, 200, "OK", "",
                                                                         "sip:alice@127.0.0.1:5062;rinstance=forged");
             const size_t branch = forged.find("branch=") + 7;
             forged.replace(branch, forged.find_first_of(";\r", branch) - branch, "z9hG4bK-guessed");
             forger->SendTo(kFarToSecondOffice, kSipPort, forged);
             // It goes on to the stranger like any answer.
             strangerEnd->WaitFor("SIP/2.0 200", 2s);
         },
         "alice's office"},
        {"alice's own unREGISTER, which the registrar takes",
         [&] { EXPECT_EQ(alice.RegisterWith("secret", "alice-leaves", binding, "0"), 200) << aliceEnd->All(); },
         "SIP/2.0 503 Remote end of tunnel is not connected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.attack);
        aliceRegisters();
        if (HasFatalFailure()) return;
        row.run();
        const std::string where = callAlice();
        std::printf("after %s: the phone system's call for alice went to %s\n", row.attack, where.c_str());
        EXPECT_EQ(where, row.expected) << "\nfar:\n" << far_.Log();
    }
    aliceRegisters();
}
