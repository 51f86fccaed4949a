// Two console drivers calling each other through two TevraTunnel services on
// loopback: alice sits behind the near service, which connects to the far
// one, and bob behind the far one. Alice first asks her service about its
// bridge with a "tunnel-info" connect request, then calls bob through it.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../tunnel/BridgeService.h"
#include "../tunnel/TunnelProcess.h"
#include "E2eFixture.h"
#include "ToneAnalysis.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr double kAliceHz = 600.0;
constexpr double kBobHz = 1000.0;
constexpr const char* kBridgePassword = "s3cret";

using tunneltest::BecomesFreeForUdp;

// One service with a single bridge "Office"; the near one connects to the
// far one's listener.
using tunneltest::Count;
using siptest::ReadFile;
using Service = tunneltest::BridgeService;

class TunnelE2e : public E2eFixture {
protected:
    // The registrar only gives bob's line its route for incoming calls; the
    // call itself never passes it.
    void SetUp() override {
        E2eFixture::SetUp();
        if (HasFatalFailure()) return;
        near_.home = dir_ + "/near";
        far_.home = dir_ + "/far";
    }
    void TearDown() override {
        alice_.reset();  // a driver still running is stopped by its own pid
        bob_.reset();
        for (Service* s : {&near_, &far_}) {
            if (!s->process) continue;
            EXPECT_EQ(s->Stop(), 0) << s->process->Stderr();
            EXPECT_EQ(s->process->Stderr().find("Sanitizer"), std::string::npos) << s->process->Stderr();
        }
        E2eFixture::TearDown();
    }

    void StartServices() {
        if (!tunneltest::StartBridgePair(far_, near_)) FAIL() << "no free ports for the services";
    }

    // alice sends everything through the near service; bob is registered
    // at the registrar.
    bool StartParty(std::unique_ptr<ConsoleDriver>& driver, const std::string& user, double toneHz,
                    bool throughBridge) {
        return StartOnFreePorts(driver, user, std::string(), [&](int sipPort, int rtp) {
            const std::string serviceAddress = "127.0.0.1:" + std::to_string(near_.sipPort);
            std::vector<std::string> options{"--user", user, "--password", kPassword, "--domain",
                                             throughBridge ? serviceAddress : Domain(),
                                             "--sip-port", std::to_string(sipPort), "--rtp-ports",
                                             std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--codecs", "PCMU",
                                             "--tone", std::to_string(static_cast<int>(toneHz)), "--output",
                                             Recording(user)};
            if (throughBridge) {
                // The bridge takes a Route naming it with user=proxy off and
                // relays the request by its Request-URI.
                options.push_back("--proxy");
                options.push_back(serviceAddress + ";user=proxy");
            }
            return options;
        });
    }

    std::string Logs() const { return "\n--- near ---\n" + near_.Log() + "\n--- far ---\n" + far_.Log(); }
    void HangUpWhileTheLocalServiceIsDead(bool aliceCalls, bool holdAndResumeFirst = false);

    Service near_, far_;
    std::unique_ptr<ConsoleDriver> alice_;
    std::unique_ptr<ConsoleDriver> bob_;
};

TEST_F(TunnelE2e, ConnectRequestThenACallCarriesAudioBothWaysAndFreesTheRelayPorts) {
    StartServices();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(StartParty(alice_, "alice", kAliceHz, true));
    ASSERT_TRUE(StartParty(bob_, "bob", kBobHz, false));
    ASSERT_TRUE(Register(*bob_)) << bob_->Transcript() << KamailioLog();
    auto bobSip = Field(bob_->Lines("ready").empty() ? "" : bob_->Lines("ready").front(), "sip");
    ASSERT_GT(bobSip, 0) << bob_->Transcript();

    // Alice's service is asked to connect its bridge to the far service; it
    // answers with the bridge's state, which must become connected.
    alice_->Send("tunnel connect 127.0.0.1 " + std::to_string(near_.sipPort) + " Office " + kBridgePassword +
                 " Office 127.0.0.1 " + std::to_string(far_.listenPort));
    ASSERT_TRUE(alice_->WaitFor("ok tunnel")) << alice_->Transcript();
    ASSERT_TRUE(alice_->WaitFor("tunnelinfo", 1, 30000)) << alice_->Transcript() << Logs();
    ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << Logs();
    ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:")) << Logs();
    {
        std::optional<std::string> connected;
        for (int n = 1; !connected && n <= 5; ++n) {
            auto line = alice_->WaitFor("tunnelinfo", n, n == 1 ? 1000 : 30000);
            if (!line) break;
            // The state names the far end the bridge is connected to.
            if (line->find("connected=1 running=1 remote=127.0.0.1:" + std::to_string(far_.listenPort) + " ") !=
                std::string::npos)
                connected = line;
        }
        ASSERT_TRUE(connected) << alice_->Transcript() << Logs();
    }

    // The call: alice's INVITE enters the near bridge, crosses the tunnel and
    // leaves the far bridge for bob's own address.
    std::this_thread::sleep_for(1s);  // a stretch of silence before the call
    alice_->Send("call sip:bob@127.0.0.1:" + std::to_string(bobSip));
    ASSERT_TRUE(alice_->WaitFor("ok call")) << alice_->Transcript();
    ASSERT_TRUE(bob_->WaitFor("ringing", 1, 30000)) << bob_->Transcript() << alice_->Transcript() << Logs();
    bob_->Send("accept");
    ASSERT_TRUE(bob_->WaitFor("established")) << bob_->Transcript() << alice_->Transcript() << Logs();
    ASSERT_TRUE(alice_->WaitFor("established")) << alice_->Transcript() << bob_->Transcript() << Logs();
    std::this_thread::sleep_for(3s);

    // Each service handed its party an SDP naming its own relay ports.
    const std::set<int> nearPorts = near_.RelayPorts();
    const std::set<int> farPorts = far_.RelayPorts();
    EXPECT_FALSE(nearPorts.empty()) << near_.Log();
    EXPECT_FALSE(farPorts.empty()) << far_.Log();

    alice_->Send("hangup");
    ASSERT_TRUE(alice_->WaitFor("ended")) << alice_->Transcript() << Logs();
    ASSERT_TRUE(bob_->WaitFor("ended")) << bob_->Transcript() << Logs();
    EXPECT_EQ(alice_->Quit(), 0) << alice_->Transcript();
    EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();

    // After the BYE both services closed the call's relay sockets.
    ASSERT_TRUE(near_.WaitForLog("EndOfSession")) << Logs();
    ASSERT_TRUE(far_.WaitForLog("EndOfSession")) << Logs();
    for (const std::set<int>* ports : {&nearPorts, &farPorts})
        for (int port : *ports) {
            EXPECT_TRUE(BecomesFreeForUdp(port)) << port;
            EXPECT_TRUE(BecomesFreeForUdp(port + 1)) << port + 1;
        }

    // Each side heard the other's tone through both relays, and not its own.
    struct Ear {
        const char* name;
        ConsoleDriver& driver;
        double hears;
        double own;
    };
    for (const Ear& ear : {Ear{"alice", *alice_, kBobHz, kAliceHz}, Ear{"bob", *bob_, kAliceHz, kBobHz}}) {
        SCOPED_TRACE(ear.name);
        const std::vector<int16_t> heard = ReadRecording(Recording(ear.name));
        const long long from = EventAt(ear.driver, "established");
        const long long to = EventAt(ear.driver, "ended");
        ASSERT_TRUE(from >= 0 && to >= 0);
        ExpectHearsOnly(heard, from, to, ear.hears, ear.own, ear.driver);
    }
}

// The office's service killed during a call, alice hangs up while it is
// down, and the service comes back: with alice's next registration (as the
// next login makes it) her hang-up reaches bob after all, instead of leaving
// him in a silent call. Alice as the caller, and as the callee (bob's calls
// come to her through the far service and the tunnel); and after she held and
// resumed the call, so the BYE sent again must come after two re-INVITEs of
// its dialog.
void TunnelE2e::HangUpWhileTheLocalServiceIsDead(bool aliceCalls, bool holdAndResumeFirst) {
    StartServices();
    if (HasFatalFailure()) return;
    auto party = [&](std::unique_ptr<ConsoleDriver>& driver, const std::string& user, double hz, int proxyPort) {
        return StartOnFreePorts(driver, user, std::string(), [&](int sipPort, int rtp) {
            std::vector<std::string> options{"--user", user, "--password", kPassword, "--domain", Domain(),
                                             "--sip-port", std::to_string(sipPort), "--rtp-ports",
                                             std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--codecs", "PCMU",
                                             "--tone", std::to_string(static_cast<int>(hz)), "--output",
                                             Recording(user), "--expires", "60"};
            if (proxyPort) {
                options.push_back("--proxy");
                options.push_back("127.0.0.1:" + std::to_string(proxyPort) + ";user=proxy");
            }
            return options;
        });
    };
    // Alice registers with the phone system through the tunnel; bob is at
    // the phone system's site, behind the far service when he calls her.
    ASSERT_TRUE(party(alice_, "alice", kAliceHz, near_.sipPort));
    ASSERT_TRUE(party(bob_, "bob", kBobHz, aliceCalls ? 0 : far_.sipPort));
    ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << Logs();
    ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:")) << Logs();
    ASSERT_TRUE(Register(*alice_)) << alice_->Transcript() << Logs() << KamailioLog();
    ASSERT_TRUE(Register(*bob_)) << bob_->Transcript() << KamailioLog();
    ConsoleDriver& caller = aliceCalls ? *alice_ : *bob_;
    ConsoleDriver& callee = aliceCalls ? *bob_ : *alice_;
    auto calleeSip = Field(callee.Lines("ready").empty() ? "" : callee.Lines("ready").front(), "sip");
    ASSERT_GT(calleeSip, 0) << callee.Transcript();

    caller.Send(std::string("call sip:") + (aliceCalls ? "bob" : "alice") + "@127.0.0.1:" + std::to_string(calleeSip));
    ASSERT_TRUE(callee.WaitFor("ringing", 1, 30000)) << callee.Transcript() << caller.Transcript() << Logs();
    callee.Send("accept");
    ASSERT_TRUE(alice_->WaitFor("established")) << alice_->Transcript() << bob_->Transcript() << Logs();
    ASSERT_TRUE(bob_->WaitFor("established")) << alice_->Transcript() << bob_->Transcript() << Logs();
    std::this_thread::sleep_for(2s);
    if (holdAndResumeFirst) {
        alice_->Send("hold");
        ASSERT_TRUE(alice_->WaitFor("hold")) << alice_->Transcript() << bob_->Transcript() << Logs();
        ASSERT_TRUE(bob_->WaitFor("held")) << bob_->Transcript() << Logs();
        alice_->Send("unhold");
        ASSERT_TRUE(alice_->WaitFor("established", 2)) << alice_->Transcript() << Logs();
        ASSERT_TRUE(bob_->WaitFor("established", 2)) << bob_->Transcript() << Logs();
    }

    near_.Kill();  // no goodbye: a crash
    alice_->Send("hangup");
    ASSERT_TRUE(alice_->WaitFor("ended", 1, 60000)) << alice_->Transcript();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(bob_->Count("ended"), 0) << "the BYE cannot have gone anywhere\n" << bob_->Transcript();

    ASSERT_TRUE(tunneltest::StartListening(near_)) << near_.Log();
    ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office")) << Logs();
    // A registration that meets what is left of the outage (the library
    // answers 503 at once) is made again, as a user logs in again.
    for (int attempt = 0; attempt < 15 && alice_->Count("registered") < 2; ++attempt) {
        alice_->Send("register");
        alice_->WaitFor("registered", 2, 1000);
    }
    ASSERT_TRUE(alice_->WaitFor("registered", 2, 20000)) << alice_->Transcript() << Logs();
    const auto registered = std::chrono::steady_clock::now();
    EXPECT_TRUE(bob_->WaitFor("ended", 1, 10000)) << bob_->Transcript() << alice_->Transcript() << Logs();
    std::printf("bob's call ended %lld ms after alice registered again\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - registered)
                                           .count()));
    EXPECT_EQ(alice_->Quit(), 0) << alice_->Transcript();
    EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
}

TEST_F(TunnelE2e, AHangUpWhileTheLocalServiceIsDeadReachesTheCalleeAtTheNextRegistration) {
    HangUpWhileTheLocalServiceIsDead(true);
}

TEST_F(TunnelE2e, AHangUpWhileTheLocalServiceIsDeadReachesTheCallerAtTheNextRegistration) {
    HangUpWhileTheLocalServiceIsDead(false);
}

TEST_F(TunnelE2e, AHangUpAfterAHoldAndAResumeWhileTheLocalServiceIsDeadReachesTheCalleeAtTheNextRegistration) {
    HangUpWhileTheLocalServiceIsDead(true, true);
}

TEST_F(TunnelE2e, AHangUpAfterAHoldAndAResumeWhileTheLocalServiceIsDeadReachesTheCallerAtTheNextRegistration) {
    HangUpWhileTheLocalServiceIsDead(false, true);
}

}  // namespace
}  // namespace e2e
