// Audio through two TevraTunnel processes on loopback: a sipp caller at the
// near service streams audio to a sipp callee at the far service that echoes
// it, and the echo comes back through both relays to the caller's media
// address, which here is a socket of the test.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "RelayFixtures.h"
#include "SipTestPeers.h"
#include "BridgeService.h"
#include "TunnelProcess.h"

namespace {

using namespace std::chrono_literals;
using siptest::ChildProcess;
using tunneltest::TunnelProcess;

using tunneltest::Count;
using siptest::ReadFile;
using Service = tunneltest::BridgeService;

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

class ServiceMedia : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        near_.home = dir_ + "/near";
        far_.home = dir_ + "/far";
    }
    void TearDown() override {
        for (Service* s : {&near_, &far_}) {
            if (!s->process) continue;
            // A clean end, and no report from a sanitizer build of the service.
            EXPECT_EQ(s->Stop(), 0) << s->process->Stderr();
            EXPECT_EQ(s->process->Stderr().find("Sanitizer"), std::string::npos) << s->process->Stderr();
        }
        if (!HasFailure()) std::filesystem::remove_all(dir_);
    }
    void StartPair() {
        ASSERT_TRUE(tunneltest::StartBridgePair(far_, near_)) << "no free ports";
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << near_.Log();
        ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:")) << far_.Log();
    }

    std::string dir_;
    Service near_, far_;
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
