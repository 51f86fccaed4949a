// Audio through two TevraTunnel processes on loopback: a sipp caller at the
// near service streams audio to a sipp callee at the far service that echoes
// it, and the echo comes back through both relays to the caller's media
// address, which here is a socket of the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include "RelayFixtures.h"
#include "SipTestPeers.h"
#include "BridgeService.h"
#include "ServicePairTest.h"
#include "SiteSipParty.h"
#include "TunnelProcess.h"
#include "support/SitePair.h"

namespace {

using namespace std::chrono_literals;
using siptest::ChildProcess;
using tunneltest::TunnelProcess;

using tunneltest::Count;
using siptest::ReadFile;
using mediatest::RtpPacket;

// One second of mu-law silence-ish audio as a WAV file.
void WriteMuLawWav(const std::string& path) {
    std::vector<uint8_t> samples(8000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint8_t>(0x80 + (i % 50));
    auto le32 = [](std::ostream& out, uint32_t v) {
        for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto le16 = [](std::ostream& out, uint16_t v) {
        out.put(static_cast<char>(v & 0xFF));
        out.put(static_cast<char>(v >> 8));
    };
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    le32(out, static_cast<uint32_t>(36 + samples.size()));
    out << "WAVEfmt ";
    le32(out, 16);
    le16(out, 7);  // mu-law
    le16(out, 1);
    le32(out, 8000);
    le32(out, 8000);
    le16(out, 1);
    le16(out, 8);
    out << "data";
    le32(out, static_cast<uint32_t>(samples.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size()));
}

using tunneltest::BecomesFreeForUdp;
using tunneltest::CanBindUdp;

int EvenFreePort() {
    for (;;) {
        int port = siptest::FreePort();
        if (port % 2 == 0 && CanBindUdp(port + 2)) return port;
    }
}

class ServiceMedia : public tunneltest::ServicePairTest {
protected:
    void StartPair() {
        ASSERT_TRUE(tunneltest::StartBridgePair(far_, near_)) << "no free ports";
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << near_.Log();
        ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:")) << far_.Log();
    }
};

}  // namespace

TEST_F(ServiceMedia, AudioCrossesBothServicesBothWaysAndThePortsAreFreeAfterBye) {
    StartPair();
    if (HasFatalFailure()) return;
    const std::string run = dir_ + "/run";
    std::filesystem::create_directories(run + "/uas");
    std::filesystem::create_directories(run + "/uac");
    mediatest::UdpParty caller;  // the caller's media address in its SDP

    WriteMuLawWav(run + "/audio.wav");
    std::string scenario = ReadFile(siptest::ScenarioDir() + "/uac_stream.xml.in");
    scenario = std::regex_replace(scenario, std::regex("@PARTY_PORT@"), std::to_string(caller.port()));
    scenario = std::regex_replace(scenario, std::regex("@WAV@"), run + "/audio.wav");
    std::ofstream(run + "/uac_stream.xml") << scenario;
    const std::string uacScenario =
        std::filesystem::relative(run + "/uac_stream.xml", siptest::ScenarioDir()).string();

    ChildProcess callee, callerSipp;
    int calleePort = 0;
    for (int attempt = 0; attempt < 5 && !calleePort; ++attempt) {
        int port = siptest::FreePort();
        if (siptest::StartSippServer(callee, "uas_echo.xml", port, run + "/uas",
                                     {"-rtp_echo", "-mi", "127.0.0.1", "-mp", std::to_string(EvenFreePort())}))
            calleePort = port;
    }
    ASSERT_NE(calleePort, 0);
    ASSERT_TRUE(siptest::StartSippClient(callerSipp, uacScenario, siptest::FreePort(), near_.sipPort, run + "/uac",
                                         {"-key", "far_port", std::to_string(calleePort), "-mi", "127.0.0.1", "-mp",
                                          std::to_string(EvenFreePort()), "-trace_logs", "-log_file",
                                          run + "/uac/log.txt"})) << callerSipp.Log();

    // Every echoed packet reaches the caller's address from the near relay.
    int received = 0;
    int relayPort = 0;
    for (;;) {
        pollfd entry{caller.fd(), POLLIN, 0};
        if (::poll(&entry, 1, received ? 5000 : 30000) != 1) break;
        uint8_t buffer[2048];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = ::recvfrom(caller.fd(), buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got == 172 && buffer[0] == 0x80 && (buffer[1] & 0x7F) == 0) ++received;
        relayPort = ntohs(from.sin_port);
        if (received == 50) break;
    }
    EXPECT_EQ(callerSipp.Wait(60000), 0) << ReadFile(run + "/uac/sipp_err.log");
    EXPECT_EQ(callee.Wait(60000), 0) << ReadFile(run + "/uas/sipp_err.log");
    // One second of 20 ms packets went there and back; loopback loses none.
    EXPECT_EQ(received, 50);

    // The caller was told the near relay's port, one of the service's range,
    // and the echo came from it.
    EXPECT_GE(relayPort, 10000);
    EXPECT_LT(relayPort, 10500);
    const std::string uacLog = ReadFile(run + "/uac/log.txt");
    EXPECT_NE(uacLog.find("relay c=IN IP4 127.0.0.1 m=audio " + std::to_string(relayPort)), std::string::npos)
        << uacLog;
    // After the BYE both services closed their relay sockets.
    EXPECT_TRUE(near_.WaitForLog("EndOfSession")) << near_.Log();
    EXPECT_TRUE(far_.WaitForLog("EndOfSession")) << far_.Log();
    EXPECT_TRUE(BecomesFreeForUdp(relayPort));
    EXPECT_TRUE(BecomesFreeForUdp(relayPort + 1));
}


// Two sites in network namespaces of the test's own: the near service, which
// connects out, at the near site and the far one at the far site. A call from
// the near site to a party at the far one that echoes its audio is up when
// the link between the sites goes down for 10 s. Once the tunnel is back the
// same call's audio flows again, both ways, and the call ends normally.
TEST_F(ServiceMedia, ACallKeepsItsAudioAcrossACutOfTheLinkBetweenTheSites) {
    using Clock = std::chrono::steady_clock;
    using testsupport::SitePair;
    SitePair sites;
    ASSERT_TRUE(sites.Ok()) << "the test makes network namespaces: it must run as root\n" << sites.Error();
    StartPairAcross(sites, 5070);
    if (HasFatalFailure()) return;

    const std::string run = dir_ + "/run";
    std::filesystem::create_directories(run + "/uas");
    std::filesystem::create_directories(run + "/uac");
    std::string scenario = ReadFile(siptest::ScenarioDir() + "/uac_hold.xml.in");
    ChildProcess callee, callerSipp;
    {
        SitePair::Enter farSite(sites.FarFd());
        ASSERT_TRUE(farSite.Ok());
        ASSERT_TRUE(siptest::StartSippServer(callee, "uas_echo.xml", 5080, run + "/uas",
                                             {"-rtp_echo", "-mi", "127.0.0.1", "-mp", "6000", "-timeout", "90s"}));
    }
    std::unique_ptr<mediatest::UdpParty> caller;  // the caller's media address, at the near site
    {
        SitePair::Enter nearSite(sites.NearFd());
        ASSERT_TRUE(nearSite.Ok());
        caller = std::make_unique<mediatest::UdpParty>();
        scenario = std::regex_replace(scenario, std::regex("@PARTY_PORT@"), std::to_string(caller->port()));
        scenario = std::regex_replace(scenario, std::regex("@HOLD_MS@"), "30000");
        std::ofstream(run + "/uac_hold.xml") << scenario;
        const std::string uacScenario =
            std::filesystem::relative(run + "/uac_hold.xml", siptest::ScenarioDir()).string();
        ASSERT_TRUE(siptest::StartSippClient(callerSipp, uacScenario, 5090, near_.sipPort, run + "/uac",
                                             {"-key", "far_port", "5080", "-mi", "127.0.0.1", "-mp", "6002", "-timeout", "90s"}));
    }
    ASSERT_TRUE(near_.WaitForRelayPort()) << near_.Log() << "\nfar service:\n" << far_.Log();
    const std::set<int> relay = near_.RelayPorts();
    ASSERT_EQ(relay.size(), 1u) << near_.Log();
    const int relayPort = *relay.begin();

    // The caller sends a packet every 20 ms and counts the echoes, each
    // stamped with its arrival.
    const Clock::time_point start = Clock::now();
    std::vector<Clock::time_point> echoes;
    uint16_t sequence = 0;
    Clock::time_point nextSend = start;
    auto stream = [&](Clock::time_point until, const std::function<bool()>& done) {
        while (Clock::now() < until && !(done && done())) {
            if (Clock::now() >= nextSend) {
                caller->SendTo(relayPort, RtpPacket(sequence++));
                nextSend += std::chrono::milliseconds(20);
            }
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSend - Clock::now()).count();
            pollfd entry{caller->fd(), POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(std::max<long>(wait, 0))) != 1) continue;
            uint8_t buffer[2048];
            if (::recv(caller->fd(), buffer, sizeof buffer, 0) == 172) echoes.push_back(Clock::now());
        }
    };
    stream(start + 3s, nullptr);
    const size_t beforeCut = echoes.size();
    EXPECT_GT(beforeCut, 100u) << "audio flows before the cut";

    ASSERT_TRUE(sites.SetLink(false));
    const Clock::time_point cut = Clock::now();
    stream(cut + 10s, nullptr);
    ASSERT_TRUE(sites.SetLink(true));
    const Clock::time_point restored = Clock::now();
    const size_t duringCut = echoes.size();

    // Until the audio is back (or the deadline), then three seconds more.
    Clock::time_point reconnected{};
    auto audioBack = [&] {
        if (reconnected == Clock::time_point{} &&
            Count(near_.Log(), "Connection established to tunnel Office") >= 2)
            reconnected = Clock::now();
        return echoes.size() > duringCut;
    };
    stream(restored + 15s, audioBack);
    ASSERT_GT(echoes.size(), duringCut) << "no audio after the tunnel came back\n"
                                        << near_.Log() << "\nfar service:\n" << far_.Log()
                                        << "\ncallee:\n" << ReadFile(run + "/uas/sipp_err.log");
    const Clock::time_point resumed = echoes[duringCut];
    stream(Clock::now() + 3s, nullptr);
    EXPECT_GT(echoes.size() - duringCut, 100u) << "the audio flows again, both ways";

    auto ms = [](Clock::duration d) { return std::chrono::duration_cast<std::chrono::milliseconds>(d).count(); };
    // Reported, not asserted: the machine may be loaded.
    std::cout << "link cut 10 s: tunnel back " << (reconnected == Clock::time_point{} ? -1 : ms(reconnected - restored))
              << " ms after the link, audio back " << ms(resumed - restored) << " ms after the link; audio gap "
              << ms(resumed - echoes[beforeCut - 1]) << " ms; echoes before/during/after the cut " << beforeCut << "/"
              << duringCut - beforeCut << "/" << echoes.size() - duringCut << std::endl;

    // Silence ended the old tunnel; the log says so, not that the peer closed it.
    EXPECT_NE(near_.Log().find("has been silent too long, taken for gone: "), std::string::npos) << near_.Log();
    EXPECT_EQ(near_.Log().find("disconnected by remote end"), std::string::npos) << near_.Log();

    // The call ends normally through the tunnel that replaced the first one.
    EXPECT_EQ(callerSipp.Wait(60000), 0) << ReadFile(run + "/uac/sipp_err.log");
    EXPECT_EQ(callee.Wait(60000), 0) << ReadFile(run + "/uas/sipp_err.log");
    EXPECT_TRUE(near_.WaitForLog("EndOfSession")) << near_.Log();
    EXPECT_TRUE(far_.WaitForLog("EndOfSession")) << far_.Log();
}

namespace {

// One call from a sipp caller at the near service to an echoing sipp at the
// far one; the caller's SDP names the test's own media socket.
struct VanishingCall {
    mediatest::UdpParty party;
    ChildProcess callee, caller;
    int nearPort = 0;  // the relay port each service told its party
    int farPort = 0;
};

// A port of `after` that `before` did not have; 0 when there is none yet.
int NewPort(const std::set<int>& before, const std::set<int>& after) {
    for (int port : after)
        if (!before.count(port)) return port;
    return 0;
}

}  // namespace

// Two calls through both services, whose callers and callees then vanish
// without a BYE (killed). The call that was talking gives its relay ports
// back on both services within the media limit (here 2 s), and each service
// logs it; the held call keeps its ports meanwhile.
TEST_F(ServiceMedia, ACallWhosePartiesVanishGivesItsRelayPortsBackWhileAHeldCallKeepsThem) {
    near_.mediaTimeout = far_.mediaTimeout = 2;
    StartPair();
    if (HasFatalFailure()) return;
    VanishingCall talking, held;
    int number = 0;
    for (VanishingCall* call : {&talking, &held}) {
        const std::string run = dir_ + "/call" + std::to_string(++number);
        std::filesystem::create_directories(run + "/uas");
        std::filesystem::create_directories(run + "/uac");
        std::string scenario = ReadFile(siptest::ScenarioDir() + "/uac_hold.xml.in");
        scenario = std::regex_replace(scenario, std::regex("@PARTY_PORT@"), std::to_string(call->party.port()));
        scenario = std::regex_replace(scenario, std::regex("@HOLD_MS@"), "60000");
        if (call == &held)
            scenario = std::regex_replace(scenario, std::regex("a=rtpmap:0 PCMU/8000"),
                                          "a=rtpmap:0 PCMU/8000\n      a=sendonly");
        std::ofstream(run + "/uac.xml") << scenario;
        int calleePort = 0;
        for (int attempt = 0; attempt < 5 && !calleePort; ++attempt) {
            int port = siptest::FreePort();
            if (siptest::StartSippServer(call->callee, "uas_echo.xml", port, run + "/uas",
                                         {"-rtp_echo", "-mi", "127.0.0.1", "-mp", std::to_string(EvenFreePort())}))
                calleePort = port;
        }
        ASSERT_NE(calleePort, 0);
        const std::set<int> nearBefore = near_.RelayPorts(), farBefore = far_.RelayPorts();
        ASSERT_TRUE(siptest::StartSippClient(
            call->caller, std::filesystem::relative(run + "/uac.xml", siptest::ScenarioDir()).string(),
            siptest::FreePort(), near_.sipPort, run + "/uac",
            {"-key", "far_port", std::to_string(calleePort), "-mi", "127.0.0.1", "-mp",
             std::to_string(EvenFreePort())}));
        const auto end = std::chrono::steady_clock::now() + 30s;
        while ((!call->nearPort || !call->farPort) && std::chrono::steady_clock::now() < end) {
            call->nearPort = NewPort(nearBefore, near_.RelayPorts());
            call->farPort = NewPort(farBefore, far_.RelayPorts());
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(call->nearPort && call->farPort) << near_.Log() << "\nfar service:\n" << far_.Log();
    }
    // The talking call carries audio both ways for a moment.
    int echoed = 0;
    for (uint16_t sequence = 0; sequence < 25; ++sequence) {
        talking.party.SendTo(talking.nearPort, RtpPacket(sequence));
        echoed += talking.party.Receive(1000).size() == 172;
    }
    EXPECT_GT(echoed, 20);

    for (VanishingCall* call : {&talking, &held}) {
        ::kill(call->caller.Pid(), SIGKILL);
        ::kill(call->callee.Pid(), SIGKILL);
    }
    const auto vanished = std::chrono::steady_clock::now();
    for (int port : {talking.nearPort, talking.nearPort + 1, talking.farPort, talking.farPort + 1})
        EXPECT_TRUE(BecomesFreeForUdp(port, 15000)) << "relay port " << port << " still bound";
    const auto freed = std::chrono::steady_clock::now();
    for (int port : {held.nearPort, held.nearPort + 1, held.farPort, held.farPort + 1})
        EXPECT_FALSE(CanBindUdp(port)) << "the held call's relay port " << port << " was given back";
    std::cout << "the vanished call's relay ports were free "
              << std::chrono::duration_cast<std::chrono::milliseconds>(freed - vanished).count()
              << " ms after its parties vanished (media limit 2 s)" << std::endl;
    // The service whose media limit runs out first ends the call on both of
    // its sides, so the other may see a BYE before its own limit runs out.
    const auto gaveUp = [](const tunneltest::BridgeService& service) {
        return service.Log().find("its parties are taken for gone") != std::string::npos;
    };
    EXPECT_TRUE(gaveUp(near_) || gaveUp(far_)) << near_.Log() << "\nfar service:\n" << far_.Log();
}

namespace {

// Every port of the services' relay range that is bound now (both services
// share this test's network).
std::set<int> BoundRelayPorts() {
    std::set<int> bound;
    for (int port = 10000; port <= 10500; ++port)
        if (!CanBindUdp(port)) bound.insert(port);
    return bound;
}

}  // namespace

// Two INVITEs through both services to a callee that never answers the first
// (its INVITE was as good as lost) and rings for the second. The first
// offer's relay ports come back on both services within the media limit
// (here 2 s), each logging it; the second, answered after a ring of more than
// twice the limit, carries audio both ways.
TEST_F(ServiceMedia, AnOfferNobodyAnswersGivesItsRelayPortsBackWhileALongRingIsAnsweredAndTalks) {
    near_.mediaTimeout = far_.mediaTimeout = 2;
    StartPair();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(BoundRelayPorts().empty());
    tunneltest::SiteSipParty caller(-1, "127.0.0.1"), callee(-1, "127.0.0.1");
    ASSERT_TRUE(caller.Ok() && callee.Ok());
    mediatest::UdpParty callerMedia, calleeMedia;
    const std::string target = "sip:callee@" + callee.hostPort();
    struct Offered {
        std::string callId;
        tunneltest::SiteSipParty::Received invite;
        int farPort = 0;  // the far relay's port in the INVITE the callee got
    } unanswered{"never-answered", {}, 0}, ringing{"rings-long", {}, 0};
    for (Offered* call : {&unanswered, &ringing}) {
        ASSERT_TRUE(caller.SendTo("127.0.0.1", static_cast<uint16_t>(near_.sipPort),
                                  caller.Request("INVITE", target, call->callId, 1, "",
                                                 caller.Offer(static_cast<uint16_t>(callerMedia.port())))));
        auto invite = callee.ReceiveStarting("INVITE", 20000);
        ASSERT_TRUE(invite) << near_.Log() << "\nfar service:\n" << far_.Log();
        ASSERT_NE(invite->text.find("Call-ID: " + call->callId), std::string::npos) << invite->text;
        call->invite = *invite;
        call->farPort = mediatest::MediaPort(invite->text);
        ASSERT_NE(call->farPort, 0) << invite->text;
    }
    ASSERT_TRUE(callee.Answer(ringing.invite, 180, "Ringing"));
    const auto rang = std::chrono::steady_clock::now();
    ASSERT_EQ(BoundRelayPorts().size(), 8u);  // a pair per offer on each service

    for (int port : {unanswered.farPort, unanswered.farPort + 1})
        EXPECT_TRUE(BecomesFreeForUdp(port, 15000)) << "relay port " << port << " still bound";
    const auto end = std::chrono::steady_clock::now() + 15s;
    while (BoundRelayPorts().size() > 4 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
    const std::set<int> left = BoundRelayPorts();
    EXPECT_EQ(left.size(), 4u);
    EXPECT_TRUE(left.count(ringing.farPort) && left.count(ringing.farPort + 1)) << "the ringing call lost its ports";
    for (const tunneltest::BridgeService* service : {&near_, &far_})
        EXPECT_TRUE(service->WaitForLog("whose offer saw no answer")) << service->Log();

    // Answered after more than twice the limit.
    std::this_thread::sleep_until(rang + 5s);
    ASSERT_TRUE(callee.Answer(ringing.invite, 200, "OK", callee.Offer(static_cast<uint16_t>(calleeMedia.port()))));
    auto ok = caller.ReceiveStarting("SIP/2.0 200", 20000);
    ASSERT_TRUE(ok) << near_.Log();
    const int nearPort = mediatest::MediaPort(ok->text);
    ASSERT_NE(nearPort, 0) << ok->text;
    ASSERT_TRUE(callerMedia.SendTo(nearPort, "after a long ring"));
    EXPECT_EQ(calleeMedia.Receive(5000), "after a long ring");
    ASSERT_TRUE(calleeMedia.SendTo(ringing.farPort, "and back"));
    EXPECT_EQ(callerMedia.Receive(5000), "and back");
}
