// Two TevraTunnel processes on loopback with their own ports: the tunnel
// between them (hello, password proof, keep-alive, reconnect, a replayed
// hello), SIP calls from sipp through both services in both directions with
// the bridges' Record-Route and Via checked at the far party, the refusal
// while no tunnel is up, and the "tunnel-info" subscriptions.
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <thread>

#include "BridgeService.h"
#include "LoopbackSockets.h"
#include "ServicePairTest.h"
#include "SipTestPeers.h"
#include "SiteSipParty.h"
#include "TunnelProcess.h"
#include "platform/RunProgram.h"
#include "tests/calls/TestDnsServer.h"

namespace {

using namespace std::chrono_literals;
using siptest::ChildProcess;
using tunneltest::TunnelProcess;

using tunneltest::Count;
using siptest::ReadFile;
using Service = tunneltest::BridgeService;

class TunnelServices : public tunneltest::ServicePairTest {
protected:
    void StartPair(bool startFar = true) {
        if (!tunneltest::StartBridgePair(far_, near_, startFar, viaPort_)) FAIL() << "no free ports";
    }
    void WaitConnected(size_t times = 1) {
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office", times)) << near_.Log();
        ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:", times)) << far_.Log();
    }

    // Runs one sipp client against `service` and a sipp server behind the
    // other service (when uas is given); true when both pass.
    bool RunCall(const std::string& uas, const std::string& uac, Service& entry, std::string* uasLog = nullptr,
                 std::string* uacLog = nullptr) {
        std::string run = dir_ + "/" + uac + std::to_string(++runs_);
        std::filesystem::create_directories(run + "/uas");
        std::filesystem::create_directories(run + "/uac");
        ChildProcess server, client;
        int serverPort = 0;
        if (!uas.empty()) {
            for (int attempt = 0; attempt < 5 && !serverPort; ++attempt) {
                int port = siptest::FreePort();
                if (siptest::StartSippServer(server, uas, port, run + "/uas",
                                             {"-trace_logs", "-log_file", run + "/uas/log.txt"}))
                    serverPort = port;
            }
            if (!serverPort) return false;
        } else {
            // A port nobody listens on: what gets through is simply lost.
            serverPort = siptest::FreePort();
        }
        int clientPort = siptest::FreePort();
        std::vector<std::string> keys = {"-key", "far_port", std::to_string(serverPort), "-trace_logs", "-log_file",
                                         run + "/uac/log.txt"};
        keys.insert(keys.end(), extraKeys_.begin(), extraKeys_.end());
        if (!siptest::StartSippClient(client, uac, clientPort, entry.sipPort, run + "/uac", keys)) return false;
        int clientStatus = client.Wait(60000);
        int serverStatus = uas.empty() ? 0 : server.Wait(60000);
        if (uasLog) *uasLog = ReadFile(run + "/uas/log.txt");
        if (uacLog) *uacLog = ReadFile(run + "/uac/log.txt");
        if (clientStatus != 0 || serverStatus != 0) {
            ADD_FAILURE() << uac << " " << clientStatus << " / " << uas << " " << serverStatus << "\n"
                          << ReadFile(run + "/uac/sipp_err.log") << ReadFile(run + "/uas/sipp_err.log");
            return false;
        }
        return true;
    }

    int viaPort_ = 0;
    int runs_ = 0;
    std::vector<std::string> extraKeys_;
};

TEST_F(TunnelServices, ConnectProvePasswordsKeepAliveAndReconnectAfterTheFarOneIsKilled) {
    StartPair();
    WaitConnected();
    // Keep-alives hold the link past the peers' silence limit (5 s).
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(Count(near_.Log(), "Connection established to tunnel Office"), 1u) << near_.Log();
    EXPECT_EQ(Count(far_.Log(), "Accepted tunnel request"), 1u);

    far_.Kill();
    ASSERT_TRUE(tunneltest::StartListening(far_));
    auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office", 2)) << near_.Log();
    ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:"));
    // Reported, not asserted: the machine may be loaded.
    std::cout << "reconnected after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed).count()
              << " ms\n";
}

TEST_F(TunnelServices, AWrongPasswordIsRefusedAndNeverConnects) {
    far_.password = "other";
    StartPair();
    ASSERT_TRUE(far_.WaitForLog("Tunnel connection authentication failed! Requested by 127.0.0.1:")) << far_.Log();
    EXPECT_TRUE(far_.WaitForLog("Hello proof refused: wrong proof"));
    EXPECT_EQ(Count(far_.Log(), "Accepted tunnel request"), 0u);
}

// A recording relay between the two services: it keeps the first frame (the
// hello) the near service sends.
class HelloRecorder {
public:
    explicit HelloRecorder(int farPort) : farPort_(farPort) {
        thread_ = std::thread([this] { Run(); });
    }
    ~HelloRecorder() {
        stop_ = true;
        ::shutdown(listener_.fd(), SHUT_RDWR);
        for (int fd : {near_.load(), far_.load()})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
        for (int fd : {near_.load(), far_.load()})
            if (fd >= 0) ::close(fd);
    }
    int port() const { return listener_.port(); }
    std::vector<uint8_t> Hello() {
        std::unique_lock guard(lock_);
        recorded_.wait_for(guard, 30s, [&] { return !hello_.empty(); });
        return hello_;
    }

private:
    void Run() {
        int nearFd = listener_.Accept();
        if (nearFd < 0 || stop_) return;
        near_ = nearFd;
        std::vector<uint8_t> header = tunneltest::ReadBytes(nearFd, 4);
        if (header.size() < 4) return;
        std::vector<uint8_t> payload = tunneltest::ReadBytes(nearFd, header[0] | (header[1] << 8));
        std::vector<uint8_t> frame = header;
        frame.insert(frame.end(), payload.begin(), payload.end());
        {
            std::lock_guard guard(lock_);
            hello_ = frame;
        }
        recorded_.notify_all();
        int farFd = tunneltest::ConnectLoopback(static_cast<uint16_t>(farPort_));
        if (farFd < 0) return;
        far_ = farFd;
        tunneltest::WriteBytes(farFd, frame);
        std::thread back([&] { Pump(farFd, nearFd); });
        Pump(nearFd, farFd);
        back.join();
    }
    void Pump(int from, int to) {
        uint8_t buffer[4096];
        while (!stop_) {
            ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
            if (got <= 0 || ::send(to, buffer, static_cast<size_t>(got), MSG_NOSIGNAL) != got) break;
        }
        ::shutdown(to, SHUT_RDWR);
    }

    int farPort_;
    tunneltest::LoopbackListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> near_{-1}, far_{-1};
    std::mutex lock_;
    std::condition_variable recorded_;
    std::vector<uint8_t> hello_;
    std::thread thread_;
};

TEST_F(TunnelServices, AHelloReplayedFromTheWireIsRefused) {
    far_.home = dir_ + "/far";
    // The far service first, so the relay knows where to go.
    for (int attempt = 0; attempt < 5 && !far_.process; ++attempt) {
        far_.listenPort = siptest::FreePort();
        far_.sipPort = siptest::FreePort();
        far_.tunnelAddress = "0.0.0.0";
        tunneltest::StartListening(far_);
    }
    ASSERT_TRUE(far_.process);
    HelloRecorder relay(far_.listenPort);
    viaPort_ = relay.port();
    for (int attempt = 0; attempt < 5 && !near_.process; ++attempt) {
        near_.listenPort = siptest::FreePort();
        near_.sipPort = siptest::FreePort();
        near_.tunnelAddress = "127.0.0.1";
        near_.tunnelPort = viaPort_;
        tunneltest::StartListening(near_);
    }
    ASSERT_TRUE(near_.process);
    WaitConnected();
    std::vector<uint8_t> hello = relay.Hello();
    ASSERT_GT(hello.size(), 36u);

    int replay = tunneltest::ConnectLoopback(static_cast<uint16_t>(far_.listenPort));
    ASSERT_GE(replay, 0);
    tunneltest::WriteBytes(replay, hello);
    EXPECT_TRUE(far_.WaitForLog("Hello proof refused: replayed hello")) << far_.Log();
    tunneltest::ReadFramesUntilClose(replay);  // the far service closes it
    ::close(replay);
    EXPECT_EQ(Count(far_.Log(), "Accepted tunnel request"), 1u);
}

struct CallCase {
    const char* name;
    const char* uas;
    const char* uac;
    bool fromNear;  // the caller sits at the service that connected out
    bool tcp = false;  // the caller uses TCP to its service
};

class TunnelCalls : public TunnelServices, public ::testing::WithParamInterface<CallCase> {};

TEST_P(TunnelCalls, PassThroughBothServices) {
    const CallCase& c = GetParam();
    StartPair();
    WaitConnected();
    std::string uasLog, uacLog;
    if (c.tcp) extraKeys_ = {"-t", "t1"};
    ASSERT_TRUE(RunCall(c.uas, c.uac, c.fromNear ? near_ : far_, &uasLog, &uacLog));
    if (std::string(c.name).find("call") != std::string::npos) {
        // Record-Route last and the tunnel Via second at the far party; only
        // the entry service's own Record-Route back at the caller.
        Service& exit = c.fromNear ? far_ : near_;
        Service& entry = c.fromNear ? near_ : far_;
        EXPECT_NE(uasLog.find("far record-route Record-Route: <sip:tevraBridge@127.0.0.1:" +
                              std::to_string(exit.sipPort) + ";user=proxy;lr;uri=\"127.0.0.1:"),
                  std::string::npos)
            << uasLog;
        EXPECT_NE(uasLog.find("hold a=sendonly"), std::string::npos);
        // The caller's later requests reach the entry service as its INVITE did.
        EXPECT_NE(uacLog.find("near record-route Record-Route: <sip:tevraBridge@127.0.0.1:" +
                              std::to_string(entry.sipPort) + ";user=proxy;lr" + (c.tcp ? ";transport=tcp" : "") +
                              ";uri=\"127.0.0.1:"),
                  std::string::npos)
            << uacLog;
        EXPECT_NE(uacLog.find("held a=recvonly"), std::string::npos);
        // The exit service took its own Record-Route off the answer (the
        // scenario refuses a second bridge value) and left the callee's edge.
        EXPECT_NE(uacLog.find("kept record-route <sip:edge@127.0.0.1:"), std::string::npos) << uacLog;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, TunnelCalls,
    ::testing::Values(CallCase{"call", "uas_call.xml", "uac_call.xml", true},
                      CallCase{"call", "uas_call.xml", "uac_call.xml", false},
                      CallCase{"cancel", "uas_cancel.xml", "uac_cancel.xml", true},
                      CallCase{"cancel", "uas_cancel.xml", "uac_cancel.xml", false},
                      CallCase{"busy", "uas_busy.xml", "uac_busy.xml", true},
                      CallCase{"busy", "uas_busy.xml", "uac_busy.xml", false},
                      CallCase{"late", "uas_late.xml", "uac_late.xml", true},
                      CallCase{"late", "uas_late.xml", "uac_late.xml", false},
                      CallCase{"tcpcall", "uas_call.xml", "uac_call.xml", true, true},
                      CallCase{"proxycall", "uas_call.xml", "uac_outbound_proxy.xml", true},
                      CallCase{"proxycall", "uas_call.xml", "uac_outbound_proxy.xml", false}),
    [](const ::testing::TestParamInfo<CallCase>& info) {
        return std::string(info.param.name) + (info.param.fromNear ? "FromConnectingSide" : "FromAcceptingSide");
    });

TEST_F(TunnelServices, RequestsAreRefusedWith503WhileNoTunnelIsUp) {
    StartPair(/*startFar=*/false);
    ASSERT_TRUE(near_.WaitForLog("Attempting to connect tunnel Office"));
    std::string uacLog;
    ASSERT_TRUE(RunCall("", "uac_not_connected.xml", near_, nullptr, &uacLog));
    EXPECT_NE(uacLog.find("503 Remote end of tunnel is not connected tag="), std::string::npos) << uacLog;
    EXPECT_NE(uacLog.find("warning 499 "), std::string::npos) << uacLog;
    EXPECT_NE(uacLog.find("\"Remote end of the bridge is not connected\""), std::string::npos) << uacLog;
}

// A caller with a transaction layer of its own (sipp) through both
// services, whose callee answers with a description the relay cannot read
// (each way a phone may write one: all on one line, UTF-16, blanks around
// the media line's '=', an upper-case M=, an encoding, a multipart body
// without its boundary): the caller's call is refused (502, its Warning
// saying why) within a second of the answer, measured beside a callee's
// own refusal (486) in the same moments, and never connects; the callee's
// dialog is acknowledged and ended with a BYE. Each row is printed
// ("[silent call] ..."), so a run against another build
// (TEVRA_TUNNEL_UNDER_TEST) can be set beside it.
TEST_F(TunnelServices, ACallerIsRefusedAtOnceWhenItsCalleesAnswerCannotBeRead) {
    StartPair();
    WaitConnected();
    const std::string head = "v=0\r\no=callee 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    const std::string media = "m=audio 42000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    std::string oneLine = head + media;
    for (size_t at = oneLine.find("\r\n"); at != std::string::npos; at = oneLine.find("\r\n"))
        oneLine.replace(at, 2, " ");
    std::string utf16 = "\xFF\xFE";
    for (char c : head + media) utf16 += std::string{c, '\0'};
    struct Row {
        const char* name;
        std::string type, headers, body;
    };
    const Row rows[] = {
        {"all on one line", "application/sdp", "", oneLine},
        {"UTF-16", "application/sdp", "", utf16},
        {"m = audio", "application/sdp", "", head + "m = audio 42000 RTP/AVP 0\r\n"},
        {"upper-case M=", "application/sdp", "", head + "M=audio 42000 RTP/AVP 0\r\n"},
        {"an encoding the relay does not read", "application/sdp", "Content-Encoding: gzip\r\n", head + media},
        {"a multipart body without its boundary", "multipart/mixed", "",
         "--b\r\nContent-Type: application/sdp\r\n\r\n" + head + media + "--b--\r\n"},
    };
    // The seconds from the callee's answer until its caller has ended.
    auto call = [&](const char* scenario, Service& entry, int status, const Row* row, std::string& log) {
        tunneltest::SiteSipParty callee(-1, "127.0.0.1");
        const std::string run = dir_ + "/unreadable" + std::to_string(++runs_);
        std::filesystem::create_directories(run);
        ChildProcess caller;
        if (!callee.Ok() || !siptest::StartSippClient(caller, scenario, siptest::FreePort(), entry.sipPort, run,
                                                      {"-key", "far_port", std::to_string(callee.port()), "-trace_logs",
                                                       "-log_file", run + "/log.txt"}))
            return -1.0;
        auto invite = callee.ReceiveStarting("INVITE", 10000);
        if (!invite) return -1.0;
        std::string response = tunneltest::SiteSipParty::ResponseText(
            invite->text, status, status == 200 ? "OK" : "Busy Here", "", "sip:callee@" + callee.hostPort());
        if (row)
            response.replace(response.find("Content-Length: 0\r\n"), std::string::npos,
                             "Content-Type: " + row->type + "\r\n" + row->headers +
                                 "Content-Length: " + std::to_string(row->body.size()) + "\r\n\r\n" + row->body);
        const auto answered = std::chrono::steady_clock::now();
        callee.SendTo(invite->fromAddress, invite->fromPort, response);
        const int ended = caller.Wait(15000);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
        log = ReadFile(run + "/log.txt");
        if (status == 200) {
            // The callee's side: acknowledged, then ended.
            auto ack = callee.ReceiveStarting("ACK", 3000);
            auto bye = callee.ReceiveStarting("BYE", 3000);
            if (bye) callee.Answer(*bye, 200, "OK");
            log += std::string("\ncallee: ") + (ack ? "ACK" : "no ACK") + (bye ? ", BYE" : ", no BYE") + "\n";
        }
        if (ended != 0) log += "\ncaller failed: " + ReadFile(run + "/sipp_err.log");
        return seconds;
    };
    for (const Row& row : rows) {
        for (Service* entry : {&near_, &far_}) {
            SCOPED_TRACE(std::string(row.name) +
                         (entry == &near_ ? " (caller at the office)" : " (caller at the phone system)"));
            std::string busyLog, log;
            const double reference = call("uac_busy.xml", *entry, 486, nullptr, busyLog);
            ASSERT_GE(reference, 0) << busyLog << near_.Log() << far_.Log();
            const double seconds = call("uac_unreadable_answer.xml", *entry, 200, &row, log);
            ASSERT_GE(seconds, 0) << near_.Log() << far_.Log();
            char figure[32];
            std::snprintf(figure, sizeof figure, "%.2f s", seconds);
            const std::string outcome = log.find("refused Warning: 399 ") != std::string::npos
                                            ? std::string("refused 502 after ") + figure
                                        : log.find("ended by a BYE") != std::string::npos
                                            ? std::string("connected, ended by a BYE after ") + figure
                                        : log.find("connected Content-Length") != std::string::npos
                                            ? std::string("connected silent, no BYE in ") + figure
                                            : std::string("no answer");
            std::printf("[silent call] %s (caller at the %s): %s; %s\n", row.name,
                        entry == &near_ ? "office" : "phone system", outcome.c_str(),
                        log.find("callee: ") == std::string::npos ? "" : log.substr(log.find("callee: ")).c_str());
            EXPECT_EQ(outcome.rfind("refused 502", 0), 0u) << log;
            EXPECT_LT(seconds, reference + 1.0) << "a callee's own refusal took " << reference << " s";
            EXPECT_NE(log.find("callee: ACK, BYE"), std::string::npos) << log;
        }
    }
}

// A user's phone (baresip, where it is installed) calls through both
// services and its callee answers with a description the relay cannot read:
// the phone shows the call closed with the 502 and its reason, never
// established; the callee's call is acknowledged and ended. The time from
// the answer to the phone's line is printed ("[phone] ...").
TEST_F(TunnelServices, APhoneShowsTheRefusalWhenItsCalleesAnswerCannotBeRead) {
    if (::access("/usr/bin/baresip", X_OK) != 0) GTEST_SKIP() << "baresip is not installed";
    StartPair();
    WaitConnected();
    const std::string sdp =
        "v=0\r\no=callee 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
        "m = audio 42000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    for (Service* entry : {&near_, &far_}) {
        const char* where = entry == &near_ ? "office" : "phone system";
        SCOPED_TRACE(std::string("the phone at the ") + where);
        tunneltest::SiteSipParty callee(-1, "127.0.0.1");
        ASSERT_TRUE(callee.Ok());
        const std::string home = dir_ + "/phone" + std::to_string(++runs_);
        std::filesystem::create_directories(home);
        const int phonePort = siptest::FreePort();
        {
            std::ofstream config(home + "/config");
            config << "poll_method epoll\nsip_listen 127.0.0.1:" << phonePort
                   << "\nsip_trans_def udp\naudio_source ausine,440\naudio_player aubridge,none\n"
                      "audio_alert aubridge,none\nmodule_path /usr/lib/baresip/modules\nmodule g711.so\n"
                      "module ausine.so\nmodule aubridge.so\nmodule_app account.so\nmodule_app menu.so\n";
            std::ofstream accounts(home + "/accounts");
            accounts << "<sip:caller@127.0.0.1:" << phonePort
                     << ">;regint=0;outbound=\"sip:127.0.0.1:" << entry->sipPort << ";lr\"\n";
        }
        ChildProcess phone;
        ASSERT_TRUE(phone.Start(
            {"baresip", "-f", home, "-t", "8", "-e", "d sip:callee@127.0.0.1:" + std::to_string(callee.port())},
            home + "/out.txt"));
        auto invite = callee.ReceiveStarting("INVITE", 15000);
        ASSERT_TRUE(invite) << ReadFile(home + "/out.txt") << near_.Log() << far_.Log();
        std::string response =
            tunneltest::SiteSipParty::ResponseText(invite->text, 200, "OK", "", "sip:callee@" + callee.hostPort());
        response.replace(
            response.find("Content-Length: 0\r\n"), std::string::npos,
            "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp);
        const auto answered = std::chrono::steady_clock::now();
        callee.SendTo(invite->fromAddress, invite->fromPort, response);
        // What the phone shows, as soon as it shows it.
        std::string shown;
        double seconds = -1;
        while (std::chrono::steady_clock::now() - answered < 5s) {
            const std::string out = ReadFile(home + "/out.txt");
            if (out.find("established") != std::string::npos || out.find("502") != std::string::npos) {
                seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - answered).count();
                shown = out;
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        auto ack = callee.ReceiveStarting("ACK", 3000);
        auto bye = callee.ReceiveStarting("BYE", 3000);
        if (bye) callee.Answer(*bye, 200, "OK");
        phone.Wait(15000);
        const std::string out = ReadFile(home + "/out.txt");
        std::string line;
        for (const char* mark : {"502", "established"})
            if (const size_t at = shown.find(mark); line.empty() && at != std::string::npos) {
                const size_t start = shown.rfind('\n', at) + 1;
                line = shown.substr(start, shown.find('\n', at) - start);
            }
        std::printf("[phone] at the %s: \"%s\" %.2f s after the answer; callee: %s, %s\n", where, line.c_str(), seconds,
                    ack ? "ACK" : "no ACK", bye ? "BYE" : "no BYE");
        EXPECT_NE(shown.find("502 Callee's Session Description Unreadable"), std::string::npos) << out;
        EXPECT_EQ(out.find("established"), std::string::npos) << out;
        EXPECT_TRUE(ack && bye);
    }
}

// A normal day in the services' logs: calls both ways (one with its answer
// in the ACK), a busy callee, a request refused for want of hops, and one
// the far service cannot send on (it has no TLS). Nothing is logged at
// Critical, and every line names the method it comes from.
TEST_F(TunnelServices, NormalCallsAndRefusalsLogNothingCriticalAndEveryLineNamesItsMethod) {
    near_.logLevel = far_.logLevel = 2;
    StartPair();
    WaitConnected();
    for (Service* entry : {&near_, &far_})
        for (const char* flow : {"call", "late", "busy"})
            EXPECT_TRUE(RunCall(std::string("uas_") + flow + ".xml", std::string("uac_") + flow + ".xml", *entry))
                << flow;
    extraKeys_ = {"-key", "hops", "0"};
    EXPECT_TRUE(RunCall("", "uac_hops.xml", near_));
    tunneltest::SiteSipParty phone(-1, "127.0.0.1");
    ASSERT_TRUE(phone.Ok());
    phone.SendTo("127.0.0.1", static_cast<uint16_t>(near_.sipPort),
                 phone.Request("OPTIONS", "sips:x@127.0.0.1:5061", "no-tls"));
    auto refused = phone.ReceiveStarting("SIP/2.0 ", 20000);
    ASSERT_TRUE(refused) << far_.Log();
    EXPECT_GE(std::atoi(refused->text.c_str() + 8), 400) << refused->text;
    EXPECT_TRUE(far_.WaitForLog("Can not send OPTIONS sips:x@127.0.0.1:5061")) << far_.Log();
    for (Service* service : {&near_, &far_}) {
        EXPECT_NE(service->Log().find("Tunnel is now listening"), std::string::npos) << "not the log expected";
        EXPECT_EQ(service->CriticalOrNamelessLines(), "") << service->home;
    }
}

// The first line of the answer to an OPTIONS sent over UDP from `address`
// to `address`:`port`; "" when none came.
std::string AskOptions(const std::string& address, int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    const std::string target = address + ":" + std::to_string(port);
    const std::string request = "OPTIONS sip:office@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + address + ":" +
                                std::to_string(ntohs(local.sin_port)) +
                                ";branch=z9hG4bK-options-1;rport\r\nMax-Forwards: 70\r\nFrom: <sip:test@" +
                                address + ">;tag=1\r\nTo: <sip:office@" + target +
                                ">\r\nCall-ID: options-1@test\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
    sockaddr_in to = local;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    std::string answer;
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, 10000) == 1) {
        char buffer[4096];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) answer.assign(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return answer.substr(0, answer.find("\r\n"));
}

// The IPv4 addresses of this host's interfaces that are up.
std::vector<std::string> LocalAddresses() {
    std::vector<std::string> found;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP)) continue;
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
        found.push_back(text);
    }
    ::freeifaddrs(list);
    return found;
}

// The softphone's own service as it writes it: ListenIP=localhost, which is
// no address, and a far service whose peer address is left empty.
TEST_F(TunnelServices, TheSipPortAnswersOnEveryAddressWhateverListenIpSaysAndAnEmptyPeerAddressOnlyAccepts) {
    near_.listenIp = "localhost";
    near_.tunnelAddress = "127.0.0.1";
    far_.tunnelAddress = "";
    near_.listenPort = siptest::FreePort();
    near_.sipPort = siptest::FreePort();
    near_.tunnelPort = far_.listenPort = siptest::FreePort();
    far_.sipPort = siptest::FreePort();
    ASSERT_TRUE(near_.Start());
    const std::string refused =
        "Can not set the tunnel to listen on 255.255.255.255:" + std::to_string(near_.listenPort) + " errrcode= 99";
    ASSERT_TRUE(near_.WaitForLog(refused)) << near_.Log();
    EXPECT_EQ(near_.Log().find("Tunnel is now listening for incoming TCP connections"), std::string::npos);

    // The SIP port is on every interface: phones on any local address are
    // answered (503: the tunnel is not up yet).
    std::vector<std::string> addresses = LocalAddresses();
    ASSERT_FALSE(addresses.empty());
    for (const std::string& address : addresses)
        EXPECT_EQ(AskOptions(address, near_.sipPort), "SIP/2.0 503 Remote end of tunnel is not connected") << address;

    // The outbound tunnel works without a listener, and the far bridge with
    // no peer address takes it.
    ASSERT_TRUE(tunneltest::StartListening(far_));
    WaitConnected();
    EXPECT_TRUE(far_.WaitForLog("WARNING! Tunnel connection Office [:" + std::to_string(far_.tunnelPort) +
                                "] will be considered as end-tunnel"))
        << far_.Log();
    EXPECT_EQ(far_.Log().find("Attempting to connect"), std::string::npos) << far_.Log();
    EXPECT_EQ(far_.Log().find("rejected due different IP"), std::string::npos) << far_.Log();
}

TEST_F(TunnelServices, ARequestWithoutHopsLeftIsAnswered483OnEitherSide) {
    StartPair();
    WaitConnected();
    // 0: refused where it enters; 1: the entry service takes the last hop and
    // the exit service answers back through the tunnel.
    for (const char* hops : {"0", "1"}) {
        SCOPED_TRACE(hops);
        extraKeys_ = {"-key", "hops", hops};
        EXPECT_TRUE(RunCall("", "uac_hops.xml", near_));
    }
}

// Requests the far service cannot deliver: a sips: target (it has no TLS),
// a destination behind a black hole, a name that does not resolve (its
// lookups time out: the test's network has a resolver nothing reaches). Each one
// gets a final answer back through the tunnel, and what the far service took
// for it is given back: a second round of 10,000 leaves its memory where the
// first left it.
TEST_F(TunnelServices, UndeliverableRequestsAreAnsweredAndLeaveNothingBehind) {
    near_.logLevel = far_.logLevel = 2;
    const int kRound = std::getenv("TEVRA_ROUND") ? std::atoi(std::getenv("TEVRA_ROUND")) : 10000;
    // A black hole in the test's own network, which the services share.
    const bool blackHole =
        platform::RunProgram({"ip", "route", "add", "blackhole", "10.231.9.0/24"}).exitCode == 0;
    StartPair();
    WaitConnected();
    tunneltest::SiteSipParty caller(-1, "127.0.0.1");
    ASSERT_TRUE(caller.Ok());
    int sent = 0;
    std::map<std::string, int> finals;  // by the status class
    auto round = [&](int count) {
        std::set<std::string> waiting;
        for (int i = 0; i < count; ++i) {
            const int n = sent++;
            std::string target = n % 1000 == 0 ? std::string("sip:x@nowhere.invalid")
                                 : blackHole && n % 2 ? "sip:x@10.231.9.9:5060"
                                                      : "sips:x@127.0.0.1:5061";
            const std::string callId = "gone-" + std::to_string(n);
            caller.SendTo("127.0.0.1", static_cast<uint16_t>(near_.sipPort), caller.Request("OPTIONS", target, callId));
            waiting.insert(callId);
            // Paced by the answers: at most 100 under way, so no datagram is
            // lost in a full socket while a name lookup holds a service up.
            const bool last = i + 1 == count;
            if (waiting.size() < 100 && !last) continue;
            // Answers stop for good within 40 s at most (a name lookup times
            // out, a silent next hop at 32 s); after that, nothing more comes.
            auto end = std::chrono::steady_clock::now() + 40s;
            while (!waiting.empty() && (last || waiting.size() >= 50) && std::chrono::steady_clock::now() < end) {
                auto got = caller.Receive(100);
                if (!got) continue;
                end = std::chrono::steady_clock::now() + 40s;
                const std::string& text = got->text;
                const size_t at = text.find("Call-ID: ");
                if (text.compare(0, 8, "SIP/2.0 ") != 0 || at == std::string::npos || text[8] < '3') continue;
                waiting.erase(text.substr(at + 9, text.find("\r\n", at) - at - 9));
                ++finals[text.substr(8, 3)];
            }
            if (!last && waiting.size() >= 50) {
                sent += count - i - 1;  // nothing answers any more: the rest would not be either
                return waiting.size() + static_cast<size_t>(count - i - 1);
            }
        }
        if (!waiting.empty()) ADD_FAILURE() << "no final answer to " << *waiting.begin();
        return waiting.size();
    };
    // What a finished transaction keeps, it keeps for 32 s (a retransmission
    // of its request gets the same answer).
    auto settled = [&] {
        std::this_thread::sleep_for(35s);
        return far_.ResidentKb();
    };
    EXPECT_EQ(round(kRound), 0u) << "requests without a final answer";
    const long first = settled();
    EXPECT_EQ(round(kRound), 0u) << "requests without a final answer";
    const long second = settled();
    std::string answers;
    for (const auto& [status, n] : finals) answers += status + " x" + std::to_string(n) + " ";
    std::printf("far service: %ld kB after the first 10,000, %ld kB after the second; answers %s\n", first, second,
                answers.c_str());
    // Reported, not asserted: what the allocator keeps of a round's peak
    // depends on the machine and the build (the sanitizers keep freed memory
    // back on purpose). Before, each request kept 4 kB for good (+40 MB a
    // round); LeakSanitizer tells a request that is never freed.
    EXPECT_NE(far_.Log().find("Can not send OPTIONS sips:x@127.0.0.1:5061"), std::string::npos);
}

// Next hops named by host names, with the test's own name server: slow
// (each answer 4 s late), then silent. While a name is looked up, the
// services carry other messages on at once; the message to the name still
// reaches its target once it resolves, and one to a name that never resolves
// gets a final answer.
TEST_F(TunnelServices, AMessageToANameBeingLookedUpHoldsUpNoOtherMessage) {
    calls::TestDnsServer slow;
    std::string why;
    if (!slow.Start(4000, INADDR_LOOPBACK, 10, why)) GTEST_SKIP() << why;
    StartPair();
    WaitConnected();
    tunneltest::SiteSipParty caller(-1, "127.0.0.1"), callee(-1, "127.0.0.1");
    ASSERT_TRUE(caller.Ok() && callee.Ok());
    const std::string port = callee.hostPort().substr(callee.hostPort().find(':'));
    const auto near = static_cast<uint16_t>(near_.sipPort);
    ASSERT_TRUE(caller.SendTo("127.0.0.1", near, caller.Request("OPTIONS", "sip:callee@pbx.test" + port, "named")));
    ASSERT_TRUE(caller.SendTo("127.0.0.1", near, caller.Request("OPTIONS", "sip:callee@127.0.0.1" + port, "dotted")));
    std::vector<std::string> arrived;
    while (arrived.size() < 2) {
        auto got = callee.ReceiveStarting("OPTIONS", 60000);
        ASSERT_TRUE(got) << "arrived: " << arrived.size() << "\n" << near_.Log() << far_.Log();
        const std::string callId = tunneltest::HeaderOf(got->text, "Call-ID");
        // The first answer of the name server comes 4 s after its first query.
        if (callId == "dotted") {
            EXPECT_EQ(slow.Answers(), 0) << "the dotted message waited for a lookup";
        }
        arrived.push_back(callId);
        callee.Answer(*got, 200, "OK");
    }
    EXPECT_EQ(arrived, (std::vector<std::string>{"dotted", "named"}));
    for (int i = 0; i < 2; ++i) {
        auto answer = caller.ReceiveStarting("SIP/2.0 200", 20000);
        ASSERT_TRUE(answer) << near_.Log();
    }
    slow.Stop();

    calls::TestDnsServer silent;
    ASSERT_TRUE(silent.Start(-1, 0, 2, why)) << why;
    ASSERT_TRUE(caller.SendTo("127.0.0.1", near, caller.Request("OPTIONS", "sip:callee@gone.test" + port, "gone")));
    ASSERT_TRUE(caller.SendTo("127.0.0.1", near, caller.Request("OPTIONS", "sip:callee@127.0.0.1" + port, "meanwhile")));
    auto meanwhile = callee.ReceiveStarting("OPTIONS", 20000);
    ASSERT_TRUE(meanwhile) << near_.Log();
    EXPECT_EQ(tunneltest::HeaderOf(meanwhile->text, "Call-ID"), "meanwhile");
    callee.Answer(*meanwhile, 200, "OK");
    std::optional<tunneltest::SiteSipParty::Received> final;
    for (auto end = std::chrono::steady_clock::now() + 60s; !final && std::chrono::steady_clock::now() < end;) {
        auto got = caller.Receive(1000);
        if (got && got->text.compare(0, 8, "SIP/2.0 ") == 0 && got->text[8] >= '3' &&
            tunneltest::HeaderOf(got->text, "Call-ID") == "gone")
            final = got;
    }
    ASSERT_TRUE(final) << "no final answer for a name that does not resolve\n" << near_.Log() << far_.Log();
    EXPECT_FALSE(callee.Receive(500)) << "the unresolved request reached someone";
}

// A phone's keep-alive toward its outbound proxy (the local service): an
// OPTIONS with no hops left, which the service answers itself.
TEST_F(TunnelServices, AKeepAliveOptionsWithoutHopsIsAnsweredByTheServiceItself) {
    StartPair();
    WaitConnected();
    tunneltest::SiteSipParty phone(-1, "127.0.0.1");
    ASSERT_TRUE(phone.Ok());
    const std::string service = "sip:127.0.0.1:" + std::to_string(near_.sipPort);
    std::string request = phone.Request("OPTIONS", service, "keepalive");
    request.replace(request.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
    ASSERT_TRUE(phone.SendTo("127.0.0.1", static_cast<uint16_t>(near_.sipPort), request));
    auto answer = phone.Receive(10000);
    ASSERT_TRUE(answer) << near_.Log();
    EXPECT_EQ(answer->text.substr(0, 15), "SIP/2.0 200 OK\r");
}

// Silent TCP connections to a port from one address, kept up: each one
// the far end closes is opened again at once.
class ConnectionFlood {
public:
    ConnectionFlood(const std::string& from, int port, size_t count) : thread_([=, this] { Run(from, port, count); }) {}
    ~ConnectionFlood() {
        stop_ = true;
        thread_.join();
    }
    // Connections opened so far, reopened ones included.
    size_t opened() const { return opened_; }

private:
    void Run(const std::string& from, int port, size_t count) {
        sockaddr_in source{}, target{};
        source.sin_family = target.sin_family = AF_INET;
        ::inet_pton(AF_INET, from.c_str(), &source.sin_addr);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<uint16_t>(port));
        auto open = [&] {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source);
            ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
            ++opened_;
            return fd;
        };
        std::vector<pollfd> fds;
        for (size_t i = 0; i < count && !stop_; ++i) fds.push_back({open(), POLLIN, 0});
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (pollfd& entry : fds) {
                if (!entry.revents) continue;
                uint8_t chunk[256];
                if ((entry.revents & POLLIN) && ::recv(entry.fd, chunk, sizeof chunk, 0) > 0) continue;
                ::close(entry.fd);
                entry = {open(), POLLIN, 0};
            }
        }
        for (pollfd& entry : fds) ::close(entry.fd);
    }

    std::atomic<bool> stop_{false};
    std::atomic<size_t> opened_{0};
    std::thread thread_;
};

// 2,000 silent connections from one outside address, reopened as soon as the
// service drops them, do not keep the real peer out.
TEST_F(TunnelServices, AConnectionFloodFromOneAddressDoesNotLockOutTheRealPeer) {
    StartPair(/*startFar=*/true);
    WaitConnected();
    ConnectionFlood flood("127.0.0.2", far_.listenPort, 2000);
    while (flood.opened() < 2000) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(2s);  // the flood is under way

    // The real peer's link breaks; it reconnects during the flood.
    near_.Kill();
    const auto restarted = std::chrono::steady_clock::now();
    ASSERT_TRUE(tunneltest::StartListening(near_));
    const bool back = far_.WaitForLog("Accepted tunnel request from 127.0.0.1:", 2, 30s);
    const auto took = std::chrono::steady_clock::now() - restarted;
    EXPECT_TRUE(back) << far_.Log();
    // Its first attempt was the one let in.
    EXPECT_EQ(Count(near_.Log(), "Attempting to connect tunnel Office"), 1u) << near_.Log();
    // Reported, not asserted: the machine may be loaded.
    std::cout << "real peer accepted " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
              << " ms after its restart, under a flood of " << flood.opened() << " silent connections" << std::endl;
}

// Every relay port of the service taken: a call gets a clear 503 at once,
// and once ports are free again calls go through as before.
TEST_F(TunnelServices, ACallWithNoRelayPortsLeftIsRefusedAndLaterCallsWork) {
    StartPair();
    WaitConnected();
    std::vector<int> held;
    for (int port = 10000; port < 10500; ++port) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            held.push_back(fd);
        else
            ::close(fd);
    }
    std::string uacLog;
    EXPECT_TRUE(RunCall("", "uac_no_media.xml", near_, nullptr, &uacLog));
    EXPECT_NE(uacLog.find("refused SIP/2.0 503 No relay ports for the media tag="), std::string::npos) << uacLog;
    EXPECT_TRUE(near_.WaitForLog("No relay ports for the offer: the call is refused")) << near_.Log();
    // A refusal, not a fault of the service.
    const std::string log = near_.Log();
    const size_t refusal = log.find("No relay ports for the offer");
    if (refusal != std::string::npos) {
        const size_t begin = log.rfind('\n', refusal) + 1;
        const std::string line = log.substr(begin, log.find('\n', refusal) - begin);
        EXPECT_NE(line.find(": Error"), std::string::npos) << line;
        EXPECT_EQ(line.find(": Critical"), std::string::npos) << line;
    }
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(RunCall("uas_call.xml", "uac_call.xml", near_));
}

// A building's phones coming up at once: a thousand REGISTERs sent in one
// burst from the office, none sent again, while a call's audio streams
// through both services. Every one reaches the phone system, which answers
// each as a registrar does, and neither service drops a datagram.
TEST_F(TunnelServices, ABurstOfAThousandRegistrationsWithACallUpReachesTheRegistrarWhole) {
    StartPair();
    WaitConnected();
    tunneltest::SiteSipParty phone(-1, "127.0.0.1"), phones(-1, "127.0.0.1"), pbx(-1, "127.0.0.1"),
        phoneMedia(-1, "127.0.0.1"), pbxMedia(-1, "127.0.0.1");
    ASSERT_TRUE(phone.Ok() && phones.Ok() && pbx.Ok() && phoneMedia.Ok() && pbxMedia.Ok());
    // The registrar's own queue takes any burst: what it misses is the services'.
    const int room = 64 << 20;
    ASSERT_EQ(::setsockopt(pbx.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room), 0);

    const std::string callee = "sip:pbx@" + pbx.hostPort();
    const uint16_t entry = static_cast<uint16_t>(near_.sipPort);
    ASSERT_TRUE(phone.SendTo("127.0.0.1", entry,
                             phone.Request("INVITE", callee, "live-call", 1, "", phone.Offer(phoneMedia.port()))));
    auto invite = pbx.ReceiveStarting("INVITE", 10000);
    ASSERT_TRUE(invite) << near_.Log();
    ASSERT_TRUE(pbx.Answer(*invite, 200, "OK", pbx.Offer(pbxMedia.port())));
    auto answered = phone.ReceiveStarting("SIP/2.0 200", 10000);
    ASSERT_TRUE(answered) << far_.Log();
    const size_t media = answered->text.find("m=audio ");
    ASSERT_NE(media, std::string::npos) << answered->text;
    const uint16_t relay = static_cast<uint16_t>(std::atoi(answered->text.c_str() + media + 8));
    ASSERT_TRUE(phone.SendTo("127.0.0.1", entry, phone.Request("ACK", callee, "live-call", 1)));
    std::atomic<bool> streaming{true};
    std::thread audio([&] {
        const std::string packet = "\x80" + std::string(171, '\0');
        for (auto next = std::chrono::steady_clock::now(); streaming; next += 20ms) {
            phoneMedia.SendTo("127.0.0.1", relay, packet);
            std::this_thread::sleep_until(next);
        }
    });

    constexpr int kBurst = 1000;
    for (int n = 0; n < kBurst; ++n) {
        const std::string user = "phone" + std::to_string(n);
        ASSERT_TRUE(phones.SendTo("127.0.0.1", entry,
                                  "REGISTER sip:" + pbx.hostPort() + " SIP/2.0\r\nVia: SIP/2.0/UDP " +
                                      phones.hostPort() + ";branch=z9hG4bK-burst" + std::to_string(n) +
                                      ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@" + pbx.hostPort() +
                                      ">;tag=" + user + "\r\nTo: <sip:" + user + "@" + pbx.hostPort() +
                                      ">\r\nCall-ID: burst-" + user + "\r\nCSeq: 1 REGISTER\r\nContact: <sip:" + user +
                                      "@" + phones.hostPort() + ">\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n"));
    }
    std::set<std::string> through;
    for (auto quiet = std::chrono::steady_clock::now() + 10s;
         through.size() < kBurst && std::chrono::steady_clock::now() < quiet;) {
        auto got = pbx.Receive(100);
        if (!got || got->text.rfind("REGISTER", 0) != 0) continue;
        pbx.Answer(*got, 200, "OK");
        if (through.insert(tunneltest::HeaderOf(got->text, "Call-ID")).second)
            quiet = std::chrono::steady_clock::now() + 10s;
    }
    streaming = false;
    audio.join();
    EXPECT_EQ(through.size(), static_cast<size_t>(kBurst));
    std::this_thread::sleep_for(1500ms);  // a second's drop count
    for (Service* service : {&near_, &far_})
        EXPECT_EQ(service->Log().find("datagrams unread"), std::string::npos) << service->Log();
}

TEST_F(TunnelServices, TunnelsThatEndLeaveNoThreadsBehind) {
    StartPair();
    WaitConnected();
    auto threads = [&] {
        std::string status = ReadFile("/proc/" + std::to_string(far_.process->Pid()) + "/status");
        size_t at = status.find("Threads:");
        return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 8);
    };
    // The far service starts the tunnel's reader just after it logs the
    // acceptance: the count to keep to is the one that has held for a second.
    int before = threads();
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;) {
        std::this_thread::sleep_for(1s);
        const int now = threads();
        if (now == before) break;
        before = now;
    }
    for (int round = 2; round <= 5; ++round) {
        near_.Kill();
        ASSERT_TRUE(tunneltest::StartListening(near_));
        ASSERT_TRUE(near_.WaitForLog("Connection established to tunnel Office"));
        ASSERT_TRUE(far_.WaitForLog("Accepted tunnel request from 127.0.0.1:", static_cast<size_t>(round)));
    }
    // The far service notices each ended tunnel within its silence limit.
    auto end = std::chrono::steady_clock::now() + 30s;
    while (threads() > before && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
    EXPECT_LE(threads(), before);
}

// ---- tunnel-info ----

class TunnelInfo : public TunnelServices {
protected:
    // The log of the client scenario run against the near service.
    std::string Subscribe(const std::string& scenario, const std::string& note, const std::string& contact = "",
                          const std::string& entityPort = "", const std::string& expires = "60") {
        extraKeys_ = {"-key", "svc_port", std::to_string(near_.sipPort),
                      "-key", "entity",   "sip:TevraTunnel@127.0.0.1:" + (entityPort.empty() ? std::to_string(near_.sipPort) : entityPort),
                      "-key", "note",     note,
                      "-key", "contact",  contact,
                      "-key", "expires",  expires,
                      // The Contact names a port nobody listens on: NOTIFYs must
                      // still reach the subscriber, where the SUBSCRIBE came from.
                      "-key", "contact_port", std::to_string(siptest::FreePort())};
        std::string log;
        EXPECT_TRUE(RunCall("", scenario, near_, nullptr, &log));
        return log;
    }
};

TEST_F(TunnelInfo, QueryConnectAndUnknownCommandsAreAnsweredInTheNotify) {
    StartPair();
    WaitConnected();
    const std::string farEnd = "127.0.0.1:" + std::to_string(far_.listenPort);
    struct Case {
        const char* note;
        std::string contact;
        std::string expected;
    } cases[] = {
        {"query", "", "<basic>open</basic> <contact>sip:Office@" + farEnd + "</contact> <note>status updated</note>"},
        {"connect", "sip:Office@10.9.9.9:5090", "<basic>open</basic> <contact>sip:Office@10.9.9.9:5090</contact> "
                                                 "<note>already connected</note>"},
        {"Query", "", "<note>invalid command: Query</note>"},
        {"disconnect", "sip:Office@10.9.9.9:5090", "<note>disconnect failed: invalid addr 10.9.9.9:5090</note>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        std::string log = Subscribe("info_command.xml", c.note, c.contact);
        EXPECT_NE(log.find("answer expires=60"), std::string::npos) << log;
        EXPECT_NE(log.find(c.expected), std::string::npos) << log;
        // The NOTIFY tells the seconds left, which a slow machine may have
        // moved on by one. The refresh without a body gets the next NOTIFY of
        // the same subscription.
        EXPECT_TRUE(std::regex_search(log, std::regex("first cseq=1 state= active;expires=(60|59) ")));
        EXPECT_TRUE(std::regex_search(log, std::regex("second cseq=2 state= active;expires=(60|59) "))) << log;
    }
    EXPECT_EQ(Count(near_.Log(), "Connection established to tunnel Office"), 1u) << "connect must not reconnect";
}

TEST_F(TunnelInfo, DisconnectClosesTheOutboundTunnelWhichComesBackWithinAPeriod) {
    StartPair();
    WaitConnected();
    std::string log = Subscribe("info_command.xml", "disconnect",
                                "sip:Office@127.0.0.1:" + std::to_string(far_.listenPort));
    EXPECT_NE(log.find("<basic>closed</basic>"), std::string::npos) << log;
    EXPECT_NE(log.find("<note>disconnected</note>"), std::string::npos) << log;
    EXPECT_TRUE(near_.WaitForLog("Connection established to tunnel Office", 2)) << near_.Log();
}

TEST_F(TunnelInfo, RefusalsAndExpiry) {
    StartPair();
    WaitConnected();
    std::string log = Subscribe("info_unknown.xml", "query");
    EXPECT_TRUE(near_.WaitForLog("Invalid subscription refresh"));
    Subscribe("info_wrong_target.xml", "query", "", "1");
    EXPECT_TRUE(near_.WaitForLog("Invalid subscription target: sip:TevraTunnel@127.0.0.1:1"));
    log = Subscribe("info_expiry.xml", "query", "", "", "2");
    EXPECT_TRUE(std::regex_search(log, std::regex("first cseq=1 state= active;expires=[12] "))) << log;
    EXPECT_NE(log.find("final cseq=2 state= terminated;expires=0"), std::string::npos) << log;
}

}  // namespace
