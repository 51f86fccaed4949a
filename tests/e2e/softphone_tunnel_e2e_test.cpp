// The softphone through its tunnel, as a user meets it: the real program
// (offscreen) with a profile that uses the tunnel logs in through its
// window's login path, writes its local service's TevraTunnel.ini and starts
// that service (the pid-file backend: these machines run no systemd), which
// connects over the office's link to the far service at the phone system's
// site. Behind the far service: Kamailio as the registrar, answering to each
// REGISTER's source address as it would behind any NAT, and bob, a user
// there (the call-engine console driver). The two sites are network
// namespaces made by the test.
//
// The softphone's sound goes through the test's own PulseAudio server: the
// test plays a 600 Hz tone into its microphone and records its speaker. Bob
// sends 1000 Hz and records what he hears.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../audio/SoundServer.h"
#include "../sip/SipTestPeers.h"
#include "ConsoleDriver.h"
#include "ToneAnalysis.h"
#include "platform/RunProgram.h"
#include "support/SitePair.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using siptest::ReadFile;
using testsupport::SitePair;

constexpr double kSoftphoneHz = 600.0;
constexpr double kBobHz = 1000.0;
constexpr const char* kPassword = "e2e-secret";
constexpr const char* kBridgePassword = "s3cret";
constexpr int kRegistrarPort = 5060;
constexpr int kFarListenPort = 6091;
constexpr int kFarSipPort = 5090;
constexpr int kNearSipPort = 5080;  // the profile's BridgePort
constexpr int kBobSipPort = 5062;
constexpr const char* kProgram = TEVRA_CLIENT_PATH;
constexpr const char* kTunnel = TEVRA_TUNNEL_PATH;

// Waits until check() holds, polling; false after limit.
template <class Check>
bool WaitUntil(Check check, std::chrono::milliseconds limit = 30s) {
    const auto end = Clock::now() + limit;
    while (!check()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

bool Contains(const std::string& text, const std::string& needle) { return text.find(needle) != std::string::npos; }

size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// Speaker timeline position of a driver's first event line starting with words.
long long EventAt(ConsoleDriver& driver, const std::string& words) {
    auto line = driver.WaitFor(words, 1, 1000);
    return line ? Field(*line, "at") : -1;
}

// Stretches of a recording in which hz is heard, in 100 ms blocks; breaks of
// up to 300 ms do not end a stretch.
struct ToneRun {
    long long fromMs;
    long long toMs;
    long long Length() const { return toMs - fromMs; }
};
std::vector<ToneRun> ToneRuns(const std::vector<int16_t>& heard, double hz, double minAmplitude) {
    std::vector<ToneRun> runs;
    const long long total = static_cast<long long>(heard.size() / 8);
    for (long long at = 0; at + 100 <= total; at += 100) {
        if (ToneShare(heard, at, at + 100, hz, minAmplitude) < 0.5) continue;
        if (!runs.empty() && at - runs.back().toMs <= 300) runs.back().toMs = at + 100;
        else runs.push_back({at, at + 100});
    }
    return runs;
}
std::string Describe(const std::vector<ToneRun>& runs) {
    std::string text;
    for (const ToneRun& r : runs) text += std::to_string(r.fromMs) + "-" + std::to_string(r.toMs) + " ";
    return text.empty() ? "nothing" : text;
}
// The longest silence of at least silenceMs between two stretches of the
// tone, with at least minMs of the tone heard before it and after it: its
// length, or -1. The tone is summed across short breaks, which a loaded
// machine's recorder makes without the call losing anything.
long long GapBetweenTones(const std::vector<ToneRun>& runs, long long minMs, long long silenceMs) {
    long long total = 0;
    for (const ToneRun& r : runs) total += r.Length();
    long long before = 0;
    long long longest = -1;
    for (size_t i = 1; i < runs.size(); ++i) {
        before += runs[i - 1].Length();
        const long long gap = runs[i].fromMs - runs[i - 1].toMs;
        if (gap >= silenceMs && before >= minMs && total - before >= minMs) longest = std::max(longest, gap);
    }
    return longest;
}

// Kamailio at the far site: digest registration, and the location of each
// contact is the source address of its REGISTER (nathelper), as a registrar
// must do when its users sit behind address translation. Calls to alice ask
// her phone to answer at once (Call-Info answer-after=0), which the softphone
// honours for calls that come through its proxy.
std::string RegistrarConfig(const std::string& address, bool tcp, bool challengeInvites) {
    std::ostringstream out;
    out << "#!KAMAILIO\n"
           "debug=2\nlog_stderror=yes\nchildren=1\nauto_aliases=no\n"
           "listen=udp:"
        << address << ":" << kRegistrarPort << "\n";
    if (tcp)
        out << "listen=tcp:" << address << ":" << kRegistrarPort << "\n";
    else
        out << "disable_tcp=yes\n";
    out << "loadmodule \"tm.so\"\nloadmodule \"sl.so\"\nloadmodule \"rr.so\"\nloadmodule \"pv.so\"\n"
           "loadmodule \"maxfwd.so\"\nloadmodule \"usrloc.so\"\nloadmodule \"registrar.so\"\n"
           "loadmodule \"textops.so\"\nloadmodule \"siputils.so\"\nloadmodule \"xlog.so\"\n"
           "loadmodule \"auth.so\"\nloadmodule \"nathelper.so\"\n"
           "modparam(\"usrloc\", \"db_mode\", 0)\n"
           "modparam(\"registrar\", \"min_expires\", 1)\n"
           "modparam(\"nathelper\", \"received_avp\", \"$avp(RECEIVED)\")\n"
           "modparam(\"registrar\", \"received_avp\", \"$avp(RECEIVED)\")\n"
           "request_route {\n"
           "  xlog(\"L_NOTICE\", \"request $rm $ru from $si:$sp\\n\");\n"
           "  if (is_method(\"REGISTER\")) {\n"
           "    if (!pv_www_authenticate(\"$fd\", \""
        << kPassword
        << "\", \"0\")) {\n"
           "      www_challenge(\"$fd\", \"0\");\n      exit;\n    }\n"
           "    fix_nated_register();\n"
           "    if (!save(\"location\")) { sl_reply_error(); exit; }\n"
           "    xlog(\"L_NOTICE\", \"saved $tU from $si:$sp\\n\");\n    exit;\n  }\n"
           "  if (is_method(\"OPTIONS\") && $rU == $null) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
           "  if (has_totag()) { loose_route(); t_relay(); exit; }\n";
    // A phone system asks its own users to prove who they are before it
    // places their calls.
    if (challengeInvites)
        out << "  if (is_method(\"INVITE\") && $fU == \"alice\") {\n"
               "    if (!pv_proxy_authenticate(\"$fd\", \""
            << kPassword
            << "\", \"0\")) {\n"
               "      proxy_challenge(\"$fd\", \"0\");\n      exit;\n    }\n    consume_credentials();\n  }\n";
    out << "  if (!lookup(\"location\")) { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
           "  if (is_method(\"INVITE\") && $tU == \"alice\") append_hf(\"Call-Info: <sip:"
        << address
        << ">;answer-after=0\\r\\n\");\n"
           "  xlog(\"L_NOTICE\", \"relay $rm to $ru via $du\\n\");\n"
           "  record_route();\n  t_relay();\n}\n"
           "onreply_route {\n  xlog(\"L_NOTICE\", \"reply $rs $rm from $si:$sp\\n\");\n}\n";
    return out.str();
}

// Where bob's speaker timeline stood at wall time t, from one event seen at
// a known wall time.
struct Timeline {
    long long atMs = -1;
    Clock::time_point wall;
    long long At(Clock::time_point t) const {
        return atMs + std::chrono::duration_cast<std::chrono::milliseconds>(t - wall).count();
    }
};

// Levels: the softphone's playback goes through its volume setting, so its
// share of bob's tone is judged at a lower level than bob's recording.
constexpr double kSoftphoneEarLevel = 300.0;
constexpr double kBobEarLevel = 1000.0;

// The share of bob's recording, between two points of his timeline, in which
// he hears the softphone.
double BobHearsSoftphone(const std::vector<int16_t>& bobHeard, long long fromMs, long long toMs) {
    return ToneShare(bobHeard, fromMs, toMs, kSoftphoneHz, kBobEarLevel);
}

// The first 100 ms block of bob's recording, from fromMs on, in which he
// hears the softphone; -1 when there is none.
long long BobFirstHearsSoftphone(const std::vector<int16_t>& bobHeard, long long fromMs) {
    const long long total = static_cast<long long>(bobHeard.size() / 8);
    for (long long at = std::max(0LL, fromMs); at + 100 <= total; at += 100)
        if (BobHearsSoftphone(bobHeard, at, at + 100) >= 0.5) return at;
    return -1;
}

// How a running call loses its tunnel for a while.
struct Fault {
    const char* name;
    std::function<bool()> begin;  // false: the fault could not be made
    std::chrono::milliseconds length;
    std::function<bool()> end;
};

class SoftphoneTunnelE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
        dir_ = siptest::MakeTempDir();
        ::chmod(dir_.c_str(), 0755);
        sites_ = std::make_unique<SitePair>();
        ASSERT_TRUE(sites_->Ok()) << "the two sites could not be made: " << sites_->Error();
        for (const char* sub : {"home", "runtime", "config/tevra", "state", "etc", "far/config/tevra", "far/state"})
            std::filesystem::create_directories(dir_ + "/" + sub);
        ::chmod((dir_ + "/runtime").c_str(), 0700);
        StartSoundServer();
        PlacePhoneSystem();
        if (HasFatalFailure()) return;
        StartFarSite();
    }
    // Where the phone system runs; the far tunnel host unless a test says otherwise.
    virtual void PlacePhoneSystem() {}

    void TearDown() override {
        if (dir_.empty()) return;
        if (softphone_.Pid() > 0 && softphone_.Running()) {
            platform::RunProgram(Softphone({"shutdown"}));
            if (softphone_.Wait(15000) < 0) softphone_.Stop();
        }
        StopNearService();
        bob_.reset();
        for (audiotest::Pacat* p : {&microphone_, &speakerClock_, &recorder_}) p->Stop();
        for (siptest::ChildProcess* p : {&farService_, &registrar_})
            if (p->Pid() > 0) p->Stop();
        // In the sanitizer builds the programs report what they found on their
        // standard error.
        for (const siptest::ChildProcess* p : {&softphone_, &farService_}) {
            if (p->Pid() > 0) {
                EXPECT_EQ(p->Log().find("Sanitizer"), std::string::npos) << p->Log();
            }
        }
        sound_.Stop();
        sites_.reset();
        if (!HasFailure() && !std::getenv("TEVRA_KEEP_TEST_DIRS")) std::filesystem::remove_all(dir_);
        else std::fprintf(stderr, "kept %s\n", dir_.c_str());
    }

    // The test's own sound server (two null sinks: "spk" is the speaker,
    // "micsrc" feeds the microphone).
    void StartSoundServer() { ASSERT_TRUE(sound_.Start()) << sound_.error(); }
    std::string PulseServer() const { return "unix:" + sound_.dir() + "/native"; }

    // Plays the softphone's tone into its microphone, and records what it
    // plays, from now on. The server holds seconds of the tone ahead, so the
    // microphone hears it steadily, clocked by the server's real-time thread
    // as a real microphone is: with 20 ms held, pacat had to be given a CPU
    // every few milliseconds, and on a busy machine was not, so the server
    // filled the microphone with silence while it waited (a tenth of the
    // call at a load of 40 on 8 cores), which the softphone sent on as it
    // came and bob did not hear. A speaker with nothing to play hands its
    // recorder nothing, so silence is played into it as well.
    void StartRecording() {
        ASSERT_TRUE(audiotest::WriteRaw(dir_ + "/tone.raw", audiotest::SineSamples(kSoftphoneHz, 120000)));
        ASSERT_TRUE(audiotest::WriteRaw(dir_ + "/silence.raw", std::vector<int16_t>(8000 * 120)));
        ASSERT_TRUE(microphone_.Start(false, "micsrc", dir_ + "/tone.raw", 2000));
        ASSERT_TRUE(speakerClock_.Start(false, "spk", dir_ + "/silence.raw"));
        ASSERT_TRUE(recorder_.Start(true, "spk.monitor", dir_ + "/softphone.raw"));
        ASSERT_TRUE(audiotest::RecordingGrows(dir_ + "/softphone.raw", 200));
    }
    // Ends the recording and reads it.
    std::vector<int16_t> StopRecording() {
        recorder_.Stop();
        return audiotest::ReadRaw(dir_ + "/softphone.raw");
    }

    void StartFarSite() {
        { std::ofstream(dir_ + "/kamailio.cfg") << RegistrarConfig(pbxAddress_, pbxTcp_, challengeInvites_); }
        if (pbxNs_.empty()) pbxNs_ = sites_->Far();
        ASSERT_TRUE(registrar_.Start(
            SitePair::In(pbxNs_, {"kamailio", "-f", dir_ + "/kamailio.cfg", "-w", dir_, "-Y", dir_, "-DD", "-E"}),
            dir_ + "/kamailio.log"));
        // The far service accepts the office's tunnel (an end tunnel) and
        // sends what comes through it on by each request's address.
        {
            std::ofstream(dir_ + "/far/config/tevra/TevraTunnel.ini")
                << "[Bridge]\nListenIP=0.0.0.0\nListenPort=" << kFarListenPort << "\nBridges=Office\n"
                << "[Office]\nTunnelAddr=0.0.0.0\nTunnelPort=0\nName=Office\nPassword=" << kBridgePassword
                << "\nSipProxyPort=" << kFarSipPort << "\nID=7\n"
                << "[TevraTunnel\\Logger\\Outputs\\]\nFile=1\n"
                << "[TevraTunnel\\Logger\\Outputs\\File]\nFile=TevraTunnel.log\nLevel=5\n";
        }
        StartFarService();
        if (HasFatalFailure()) return;
        bob_ = std::make_unique<ConsoleDriver>();
        bob_->SetProgram("/usr/sbin/ip");
        const std::string domain = pbxAddress_ + ":" + std::to_string(kRegistrarPort);
        ASSERT_TRUE(bob_->Start({"netns",       "exec",
                                 pbxNs_,        TEVRA_CONSOLE_DRIVER,
                                 "--user",      "bob",
                                 "--password",  kPassword,
                                 "--domain",    domain,
                                 "--bind",      pbxAddress_,
                                 "--sip-port",  std::to_string(kBobSipPort),
                                 "--rtp-ports", "30000-30019",
                                 "--codecs",    "PCMU",
                                 "--tone",      std::to_string(static_cast<int>(kBobHz)),
                                 "--output",    dir_ + "/bob.wav",
                                 "--expires",   "60"},
                                dir_ + "/bob.err"))
            << bob_->Transcript();
        // Kamailio answers once its workers run; a REGISTER that comes before
        // meets a closed port, which the driver reports as a 503 at once:
        // bob then registers again, as a user would.
        int failures = 0;
        bob_->Send("register");
        for (int i = 0; i < 200 && bob_->Count("registered") == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (bob_->Count("unregistered") > failures && failures < 20) {
                failures = bob_->Count("unregistered");
                bob_->Send("register");
            }
        }
        ASSERT_TRUE(bob_->WaitFor("registered", 1, 1000)) << bob_->Transcript() << registrar_.Log();
    }

    // The far service, waiting for the office's tunnel.
    void StartFarService() {
        // A restart may start its log afresh (the old one kept aside) or append.
        const std::string old = FarLog();
        const size_t before = Count(old, "Tunnel is now listening");
        auto listening = [&] {
            const std::string now = FarLog();
            return Count(now, "Tunnel is now listening") > (now.size() < old.size() ? 0 : before);
        };
        ASSERT_TRUE(farService_.Start(SitePair::In(sites_->Far(), {"env", "XDG_CONFIG_HOME=" + dir_ + "/far/config",
                                                                   "XDG_STATE_HOME=" + dir_ + "/far/state", kTunnel,
                                                                   "-Console"}),
                                      dir_ + "/far-service.out"));
        ASSERT_TRUE(WaitUntil([&] { return listening(); })) << FarLog();
    }

    // The office's profile: log in automatically to the registrar through the
    // tunnel to the far service.
    void WriteSoftphoneSettings() {
        std::ofstream(dir_ + "/config/tevra/Phone.ini")
            << "[Global]\nautoLogin=1\nSoftPhoneMode=1\nfirstTime=0\nActiveProfile=0\n"
            << (registrationTime_ > 0 ? "registrationTime=" + std::to_string(registrationTime_) + "\n" : "")
            << "[Connection0]\nProfileName=Office\nSIPServer=" << pbxAddress_ << "\nSIPPortSrv=" << kRegistrarPort
            << "\nSIPPortLocal=5070\nAuthMode=1\nAuthAccount=alice\nAuthId=alice\nAuthPwd=" << kPassword
            << "\nRTPPortFirst=42000\nRTPPortLast=42019\nSTUNServer=\nuseLocalIP=1\nUseBridge=1\n"
            << "BridgeHost=127.0.0.1\nBridgePort=" << kNearSipPort << "\nBridgeRemoteHost=" << SitePair::kFarAddress
            << "\nBridgeRemotePort=" << kFarListenPort << "\nBridgeRemoteID=7\nBridgeRemotePassword=" << kBridgePassword
            << "\n";
    }

    // The softphone program (or a second start of it) in the office.
    std::vector<std::string> Softphone(std::vector<std::string> args) const {
        std::vector<std::string> argv{"env",
                                      "HOME=" + dir_ + "/home",
                                      "XDG_RUNTIME_DIR=" + dir_ + "/runtime",
                                      "XDG_CONFIG_HOME=" + dir_ + "/config",
                                      "XDG_STATE_HOME=" + dir_ + "/state",
                                      "XDG_CONFIG_DIRS=" + dir_ + "/etc",
                                      "QT_QPA_PLATFORM=offscreen",
                                      "PULSE_SERVER=" + PulseServer(),
                                      kProgram};
        argv.insert(argv.end(), args.begin(), args.end());
        return SitePair::In(sites_->Near(), argv);
    }

    void StartSoftphone() {
        WriteSoftphoneSettings();
        // Only the service's log sections, which the program leaves alone:
        // the listener and bridge values are the program's own first set-up.
        std::ofstream(NearConfigPath()) << "[TevraTunnel\\Logger\\Outputs\\]\nFile=1\n"
                                        << "[TevraTunnel\\Logger\\Outputs\\File]\nFile=TevraTunnel.log\nLevel=5\n";
        ASSERT_TRUE(softphone_.Start(Softphone({}), dir_ + "/softphone.out"));
    }

    std::string NearConfigPath() const { return dir_ + "/config/tevra/TevraTunnel.ini"; }
    std::string NearPidFile() const { return dir_ + "/runtime/tevra/TevraVoIPClientTunnel.pid"; }
    std::string SoftphoneLog() const { return ReadFile(dir_ + "/state/tevra/VoipClient.Log"); }
    std::string FarLog() const { return ReadFile(dir_ + "/far/state/tevra/TevraTunnel.log"); }
    std::string NearLog() const { return ReadFile(dir_ + "/state/tevra/TevraTunnel.log"); }

    // The pid of the local service the softphone started, when it runs.
    std::optional<pid_t> NearServicePid() const {
        const std::string text = ReadFile(NearPidFile());
        if (text.empty()) return std::nullopt;
        const pid_t pid = static_cast<pid_t>(std::atol(text.c_str()));
        std::error_code error;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (pid <= 0 || error || exe.filename() != "TevraTunnel") return std::nullopt;
        return pid;
    }
    void StopNearService() {
        if (NearServicePid())
            platform::RunProgram({"start-stop-daemon", "--stop", "--quiet", "--pidfile", NearPidFile(), "--exec", kTunnel,
                                  "--retry", "TERM/5/KILL/2", "--remove-pidfile"});
    }

    std::string Logs() const {
        return "\n--- softphone log ---\n" + SoftphoneLog() + "\n--- softphone output ---\n" + softphone_.Log() +
               "\n--- near service ---\n" + NearLog() + "\n--- far service ---\n" + FarLog() +
               "\n--- registrar ---\n" + registrar_.Log() + "\n--- bob ---\n" + (bob_ ? bob_->Transcript() : "");
    }

    // The login through the window: the file, the service, the tunnel, the
    // registration.
    void LogIn() {
        StartSoftphone();
        ASSERT_TRUE(WaitUntil([&] { return Contains(registrar_.Log(), "saved alice from"); }, 60s)) << Logs();
        ASSERT_TRUE(WaitUntil([&] { return Contains(SoftphoneLog(), "* registered()"); })) << Logs();
    }

    // Bob's timeline, from his call being established now.
    Timeline BobEstablished() {
        const Clock::time_point now = Clock::now();
        return {EventAt(*bob_, "established"), now};
    }

    // What each side heard of a call.
    struct Heard {
        std::vector<int16_t> softphone, bob;
    };
    // Bob hangs up and quits; the recordings of the call are read.
    void BobHangsUp(Heard& heard) {
        bob_->Send("hangup");
        ASSERT_TRUE(bob_->WaitFor("ended")) << Logs();
        EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
        heard.softphone = StopRecording();
        heard.bob = ReadRecording(dir_ + "/bob.wav");
        ASSERT_FALSE(heard.softphone.empty());
        ASSERT_FALSE(heard.bob.empty());
    }

    void CallThroughFault(const Fault& fault);
    void OutagesWithoutACall(const std::vector<Fault>& faults, bool refused);
    Fault FarServiceRestart(const char* name, std::chrono::milliseconds length);
    Fault LinkCut(const char* name, std::chrono::milliseconds length);

    std::string dir_;
    std::unique_ptr<SitePair> sites_;
    // Where the phone system (Kamailio and its user bob) runs: by default on
    // the far tunnel host itself.
    std::string pbxAddress_ = SitePair::kFarAddress;
    std::string pbxNs_;
    bool pbxTcp_ = false;
    bool challengeInvites_ = false;
    int registrationTime_ = 0;  // seconds; 0: the program's default
    audiotest::SoundServer sound_;
    audiotest::Pacat microphone_, speakerClock_, recorder_;
    siptest::ChildProcess registrar_, farService_, softphone_;
    std::unique_ptr<ConsoleDriver> bob_;
};

TEST_F(SoftphoneTunnelE2e, LoginFromTheWindowConfiguresAndStartsTheLocalServiceAndRegistersThroughTheTunnel) {
    LogIn();
    if (HasFatalFailure()) return;
    // The file the program wrote on its first set-up: the listener's defaults
    // and the profile's bridge values.
    const std::string config = ReadFile(NearConfigPath());
    for (const std::string& line : std::vector<std::string>{
             "ListenIP=127.0.0.1", "ListenPort=6090", "Bridges=TevraVoipClient", "[TevraVoipClient]", "Name=Office",
             std::string("TunnelAddr=") + SitePair::kFarAddress, "TunnelPort=" + std::to_string(kFarListenPort), "ID=7",
             std::string("Password=") + kBridgePassword, "SipProxyPort=" + std::to_string(kNearSipPort)})
        EXPECT_TRUE(Contains(config, line)) << line << "\n" << config;
    // The service it started is ours, recorded in its pid file, and it
    // reached the far service.
    EXPECT_TRUE(NearServicePid()) << ReadFile(NearPidFile());
    EXPECT_TRUE(Contains(FarLog(), "Accepted tunnel request from")) << Logs();
    EXPECT_TRUE(Contains(SoftphoneLog(), "PhoneGui::ReloadTunnelService() : Starting Tunnel Service")) << Logs();
    // The registrar saw the REGISTER come from the far service's SIP port.
    const std::string registrar = registrar_.Log();
    const size_t saved = registrar.find("saved alice from ");
    ASSERT_NE(saved, std::string::npos) << registrar;
    EXPECT_EQ(registrar.substr(registrar.find(':', saved + 17), 6), ":" + std::to_string(kFarSipPort) + "\n")
        << registrar;
}

// The softphone calls bob; after a few seconds the fault takes the tunnel
// away, and once the tunnel is back the same call carries sound again.
void SoftphoneTunnelE2e::CallThroughFault(const Fault& fault) {
    StartRecording();
    LogIn();
    if (HasFatalFailure()) return;

    // A second start of the program hands the number to the running window.
    EXPECT_EQ(platform::RunProgram(Softphone({"call", "bob"})).exitCode, 0);
    ASSERT_TRUE(bob_->WaitFor("ringing", 1, 30000)) << Logs();
    bob_->Send("accept");
    ASSERT_TRUE(bob_->WaitFor("established")) << Logs();
    const Timeline bob = BobEstablished();
    std::this_thread::sleep_for(5s);

    const Clock::time_point cut = Clock::now();
    ASSERT_TRUE(fault.begin()) << fault.name;
    std::this_thread::sleep_for(fault.length);
    ASSERT_TRUE(fault.end()) << fault.name << Logs();
    const Clock::time_point mended = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return Count(NearLog(), "Connection established to tunnel") >= 2; }, 30s)) << Logs();
    const Clock::time_point back = Clock::now();
    std::printf("%s: tunnel back %lld ms after the fault ended\n", fault.name,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back - mended).count()));
    std::this_thread::sleep_for(10s);
    const Clock::time_point end = Clock::now();

    Heard heard;
    ASSERT_NO_FATAL_FAILURE(BobHangsUp(heard));

    // Each side heard the other for the seconds before the fault, nothing
    // while it lasted, and the other again in the same call once the tunnel
    // was back. The softphone's recording has no exact timeline (the sound
    // server starts it when it pleases), so it is judged by its stretches of
    // sound; bob's by his own timeline as well.
    const long long silence = std::chrono::duration_cast<std::chrono::milliseconds>(fault.length).count() * 6 / 10;
    struct Ear {
        const char* name;
        const std::vector<int16_t>& heard;
        double hz;
        double level;
    };
    for (const Ear& ear : {Ear{"softphone hears bob", heard.softphone, kBobHz, kSoftphoneEarLevel},
                           Ear{"bob hears the softphone", heard.bob, kSoftphoneHz, kBobEarLevel}}) {
        SCOPED_TRACE(ear.name);
        const std::vector<ToneRun> runs = ToneRuns(ear.heard, ear.hz, ear.level);
        const long long gap = GapBetweenTones(runs, 3000, silence);
        EXPECT_GE(gap, 0) << "heard: " << Describe(runs) << Logs();
        std::printf("%s, %s: audio gap %lld ms, heard %s\n", fault.name, ear.name, gap, Describe(runs).c_str());
    }
    EXPECT_GE(BobHearsSoftphone(heard.bob, bob.atMs + 1500, bob.At(cut) - 300), 0.85) << Logs();
    EXPECT_LE(BobHearsSoftphone(heard.bob, bob.At(cut) + 1000, bob.At(mended) - 300), 0.1) << Logs();
    // Once the tunnel is back the sound comes back within seconds (after a
    // far restart the softphone offers the call's media again first), and
    // stays.
    const long long resumed = BobFirstHearsSoftphone(heard.bob, bob.At(mended) - 300);
    std::printf("%s: bob hears the softphone again %lld ms after the tunnel came back\n", fault.name,
                resumed < 0 ? -1 : resumed - bob.At(back));
    ASSERT_GE(resumed, 0) << Logs();
    EXPECT_LE(resumed - bob.At(back), 3000) << Logs();
    EXPECT_GE(BobHearsSoftphone(heard.bob, resumed + 500, bob.At(end) - 300), 0.85) << Logs();
}

TEST_F(SoftphoneTunnelE2e, ACallCarriesAudioBothWaysAndResumesAfterTheLinkIsCutForTenSeconds) {
    CallThroughFault(LinkCut("link cut", 10s));
}

TEST_F(SoftphoneTunnelE2e, ACallResumesAfterTheFarServiceIsKilledAndRestarted) {
    CallThroughFault(FarServiceRestart("far service restart", 3s));
}

// Outages with no call, one after the other, after a login: each time the
// tunnel comes back, the phone registers again within 2 s, where it used to
// wait for its registration's retry timer (10 to 25 s after the tunnel was
// back) or its next refresh while calls failed; the window hears of the
// tunnel going and coming back. refused: a refresh is refused during each
// outage (the local service answers 503 without its tunnel).
void SoftphoneTunnelE2e::OutagesWithoutACall(const std::vector<Fault>& faults, bool refused) {
    LogIn();
    if (HasFatalFailure()) return;
    std::this_thread::sleep_for(2s);
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.name);
        const size_t tunnels = Count(NearLog(), "Connection established to tunnel");
        const size_t registrations = Count(SoftphoneLog(), "* registered()");
        const size_t refusals = Count(SoftphoneLog(), "registration failed() status 503");
        const size_t downs = Count(SoftphoneLog(), "the tunnel is down");
        const size_t ups = Count(SoftphoneLog(), "the tunnel is no longer down");
        const Clock::time_point begun = Clock::now();
        ASSERT_TRUE(fault.begin());
        EXPECT_TRUE(WaitUntil([&] { return Count(SoftphoneLog(), "the tunnel is down") > downs; }, fault.length))
            << Logs();
        std::this_thread::sleep_until(begun + fault.length);
        ASSERT_TRUE(fault.end()) << Logs();
        ASSERT_TRUE(WaitUntil([&] { return Count(NearLog(), "Connection established to tunnel") > tunnels; }, 30s))
            << Logs();
        const Clock::time_point back = Clock::now();
        EXPECT_EQ(Count(SoftphoneLog(), "registration failed() status 503") > refusals, refused) << Logs();
        const bool registered =
            WaitUntil([&] { return Count(SoftphoneLog(), "* registered()") > registrations; }, 40s);
        const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back).count();
        std::printf("%s: registered %lld ms after the tunnel came back\n", fault.name, registered ? ms : -1);
        EXPECT_TRUE(registered) << Logs();
        EXPECT_LE(ms, 2000) << Logs();
        EXPECT_EQ(Count(SoftphoneLog(), "the tunnel is no longer down"), ups + 1) << Logs();
    }
}

Fault SoftphoneTunnelE2e::FarServiceRestart(const char* name, std::chrono::milliseconds length) {
    return Fault{name,
                 [this] {
                     // Killed, not stopped: a service that stops ends its calls,
                     // and this one must leave them to come back.
                     ::kill(farService_.Pid(), SIGKILL);
                     farService_.Stop();
                     return true;
                 },
                 length,
                 [this] {
                     StartFarService();
                     return !HasFatalFailure();
                 }};
}

Fault SoftphoneTunnelE2e::LinkCut(const char* name, std::chrono::milliseconds length) {
    return Fault{name, [this] { return sites_->SetLink(false); }, length, [this] { return sites_->SetLink(true); }};
}

// Outages shorter than the registration's refresh: the registration is sent
// again as it stands.
TEST_F(SoftphoneTunnelE2e, ThePhoneRegistersAgainAtOnceWhenTheTunnelComesBackAfterAShortOutage) {
    OutagesWithoutACall({FarServiceRestart("far service restarted after 5 s", 5s), LinkCut("link cut for 8 s", 8s)},
                        false);
}

// A registration of 20 s: its refresh is refused during the outage, and the
// phone registers afresh once the tunnel is back.
TEST_F(SoftphoneTunnelE2e, ThePhoneRegistersAgainAtOnceWhenTheTunnelComesBackAfterARefreshWasRefused) {
    registrationTime_ = 20;
    OutagesWithoutACall({FarServiceRestart("far service restarted after 15 s", 15s)}, true);
}

// The office's own service killed during a call: the window tells within
// seconds, where before the phone's signalling noticed at its next refresh
// (47 s later in this set-up). The pid-file backend leaves the service down
// (it is started again at the next login); the softphone still ends its
// call and quits.
TEST_F(SoftphoneTunnelE2e, TheLocalServiceKilledDuringACallIsToldAtOnce) {
    StartRecording();
    LogIn();
    if (HasFatalFailure()) return;
    EXPECT_EQ(platform::RunProgram(Softphone({"call", "bob"})).exitCode, 0);
    ASSERT_TRUE(bob_->WaitFor("ringing", 1, 30000)) << Logs();
    bob_->Send("accept");
    ASSERT_TRUE(bob_->WaitFor("established")) << Logs();
    std::this_thread::sleep_for(3s);
    const std::optional<pid_t> service = NearServicePid();
    ASSERT_TRUE(service) << Logs();
    ASSERT_EQ(::kill(*service, SIGKILL), 0);
    const Clock::time_point killed = Clock::now();
    // The window looks every 2 s; the phone's next refresh is tens of seconds away.
    EXPECT_TRUE(WaitUntil([&] { return Contains(SoftphoneLog(), "the local tunnel service has stopped"); }, 10s))
        << Logs();
    std::printf("the window told of the killed service after %lld ms\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - killed).count()));
    EXPECT_EQ(Count(SoftphoneLog(), "the local tunnel service has stopped"), 1u) << Logs();
    EXPECT_EQ(platform::RunProgram(Softphone({"shutdown"})).exitCode, 0);
    EXPECT_GE(softphone_.Wait(20000), 0) << Logs();
    StopRecording();
}

// A PBX user calls the softphone: the registrar sends the INVITE to the
// source address of alice's REGISTER, the far service's SIP port, and both
// services carry it to the softphone, which answers it at the PBX's request.
TEST_F(SoftphoneTunnelE2e, APbxUserCallsTheSoftphoneThroughBothServices) {
    StartRecording();
    LogIn();
    if (HasFatalFailure()) return;
    bob_->Send("call sip:alice@" + pbxAddress_ + ":" + std::to_string(kRegistrarPort));
    ASSERT_TRUE(bob_->WaitFor("established", 1, 30000)) << Logs();
    // The registrar sent it to where alice's REGISTER came from: the far
    // service's SIP port.
    const std::string registrar = registrar_.Log();
    const size_t relay = registrar.find("relay INVITE to sip:alice");
    ASSERT_NE(relay, std::string::npos) << registrar;
    const std::string relayLine = registrar.substr(relay, registrar.find('\n', relay) - relay);
    const size_t via = relayLine.find(" via sip:");
    ASSERT_NE(via, std::string::npos) << relayLine;
    EXPECT_EQ(relayLine.substr(relayLine.rfind(':')), ":" + std::to_string(kFarSipPort)) << relayLine;
    const Timeline bob = BobEstablished();
    std::this_thread::sleep_for(8s);
    const Clock::time_point end = Clock::now();
    Heard heard;
    ASSERT_NO_FATAL_FAILURE(BobHangsUp(heard));
    const std::vector<ToneRun> runs = ToneRuns(heard.softphone, kBobHz, kSoftphoneEarLevel);
    long long longest = 0;
    for (const ToneRun& r : runs) longest = std::max(longest, r.Length());
    EXPECT_GE(longest, 3000) << "the softphone heard bob: " << Describe(runs) << Logs();
    EXPECT_GE(BobHearsSoftphone(heard.bob, bob.atMs + 1500, bob.At(end) - 300), 0.85) << Logs();
}

// The layout of customers' sites: the phone system (Kamailio, record-routing
// as it usually does, asking its users for credentials before it places
// their calls) on a host of its own behind the far tunnel host, which the
// office reaches only through the tunnel; bob is a user on that host. Once
// with a phone system that listens on UDP only, once on UDP and TCP.
class SoftphoneAtACustomersSite : public SoftphoneTunnelE2e, public ::testing::WithParamInterface<bool> {
protected:
    static constexpr const char* kPbxAddress = "10.231.1.10";
    static constexpr const char* kFarPbxSide = "10.231.1.1";

    void PlacePhoneSystem() override {
        const SitePair::Host* host = sites_->AddHost(SitePair::Site::Far, kPbxAddress, kFarPbxSide);
        ASSERT_NE(host, nullptr) << sites_->Error();
        pbxAddress_ = kPbxAddress;
        pbxNs_ = host->ns;
        pbxTcp_ = GetParam();
        challengeInvites_ = true;
    }

    // Relay ports still bound in a site.
    std::vector<int> BoundRelayPorts(int namespaceFd) {
        std::vector<int> bound;
        SitePair::Enter inside(namespaceFd);
        EXPECT_TRUE(inside.Ok());
        for (int port = 10000; port < 10500; ++port) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(port));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) bound.push_back(port);
            ::close(fd);
        }
        return bound;
    }
};

TEST_P(SoftphoneAtACustomersSite, RegistersCallsBothWaysKeepsTheCallsAndEitherSidesHangUpReachesTheOther) {
    StartRecording();
    LogIn();
    if (HasFatalFailure()) return;

    // The softphone calls bob. The phone system challenges the INVITE; the
    // answer with credentials passes 1.3 kB.
    const Clock::time_point dialled = Clock::now();
    EXPECT_EQ(platform::RunProgram(Softphone({"call", "bob"})).exitCode, 0);
    ASSERT_TRUE(bob_->WaitFor("ringing", 1, 30000)) << Logs();
    const Clock::time_point ringing = Clock::now();
    std::printf(
        "call set-up through the tunnel to a phone system on its own host: %lld ms to ringing\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(ringing - dialled).count()));
    bob_->Send("accept");
    ASSERT_TRUE(bob_->WaitFor("established")) << Logs();
    const Timeline out = BobEstablished();
    // Once, a call held past the 32 s that ended every call here before, and
    // past a minute.
    std::this_thread::sleep_for(GetParam() ? 8s : 65s);
    const Clock::time_point outEnd = Clock::now();
    EXPECT_EQ(bob_->Count("ended"), 0) << Logs();
    // Bob hangs up: the softphone's line ends.
    bob_->Send("hangup");
    ASSERT_TRUE(bob_->WaitFor("ended")) << Logs();
    EXPECT_TRUE(WaitUntil([&] { return Count(SoftphoneLog(), "* ended()") >= 1; }, 10s)) << Logs();

    // Bob calls the softphone, which answers at the phone system's request.
    bob_->Send("call sip:alice@" + pbxAddress_ + ":" + std::to_string(kRegistrarPort));
    ASSERT_TRUE(bob_->WaitFor("established", 2, 30000)) << Logs();
    const Timeline in = BobEstablished();
    std::this_thread::sleep_for(8s);
    const Clock::time_point inEnd = Clock::now();
    // The softphone hangs up: quitting ends its call, and bob hears of it.
    EXPECT_EQ(platform::RunProgram(Softphone({"shutdown"})).exitCode, 0);
    ASSERT_TRUE(bob_->WaitFor("ended", 2, 20000)) << Logs();
    EXPECT_GE(softphone_.Wait(20000), 0);

    EXPECT_EQ(bob_->Quit(), 0) << bob_->Transcript();
    const std::vector<int16_t> softphoneHeard = StopRecording();
    const std::vector<int16_t> bobHeard = ReadRecording(dir_ + "/bob.wav");
    // Each side heard the other in both calls, the first one to its end.
    EXPECT_GE(BobHearsSoftphone(bobHeard, out.atMs + 1500, out.At(outEnd) - 300), 0.85) << Logs();
    EXPECT_GE(BobHearsSoftphone(bobHeard, out.At(outEnd) - 5000, out.At(outEnd) - 300), 0.85) << Logs();
    EXPECT_GE(BobHearsSoftphone(bobHeard, in.atMs + 1500, in.At(inEnd) - 300), 0.85) << Logs();
    // The softphone's recording has no timeline of its own (the two calls
    // may run together in it): it heard bob for most of both calls.
    const std::vector<ToneRun> runs = ToneRuns(softphoneHeard, kBobHz, kSoftphoneEarLevel);
    long long heard = 0;
    for (const ToneRun& r : runs) heard += r.Length();
    const long long calls = (out.At(outEnd) - out.atMs) + (in.At(inEnd) - in.atMs);
    EXPECT_GE(heard, calls * 8 / 10) << "the softphone heard bob: " << Describe(runs) << Logs();

    // Nothing is left of the calls in either service: no relay port bound.
    EXPECT_TRUE(WaitUntil([&] { return BoundRelayPorts(sites_->FarFd()).empty(); }, 10s))
        << BoundRelayPorts(sites_->FarFd()).size() << " relay ports still bound at the far service" << Logs();
    EXPECT_TRUE(BoundRelayPorts(sites_->NearFd()).empty()) << "relay ports still bound at the near service" << Logs();
}

INSTANTIATE_TEST_SUITE_P(PhoneSystem, SoftphoneAtACustomersSite, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnUdpAndTcp" : "OnUdpOnly";
                         });

}  // namespace
}  // namespace e2e
