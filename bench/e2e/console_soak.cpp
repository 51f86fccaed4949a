// The call-engine console driver through a soak of hostile input, as the
// soaks and benches that drive it meet it: registered at Kamailio, its ring
// limit at 5 s, it takes mutated SIP over UDP, one message per TCP
// connection, junk at its media ports and INVITEs from callers who vanish
// while it rings. Meanwhile a prober sends it an OPTIONS every 200 ms and
// times the answer, and its resident memory is read. Printed per tenth of
// the inputs: the memory, and the answer times (median and longest, from
// the first send; the prober sends again as a SIP client does, and an
// OPTIONS unanswered for 10 s counts as 10 s); then the same after a pause
// in which every call has rung out.
//
//   bench_console_soak [inputs] [settle seconds] [driver] [rounds]
//   (default 100000 inputs, 20 s, this build's driver ("" for it), 1 round;
//   with more rounds the same mix is sent again after each pause, and what
//   the memory gains round after round is what the driver keeps per input)
//
// Like the tests, it runs in a network of its own, with a name server of its
// own there that answers every query at once with 127.0.0.1: strangers'
// mutated names (a Via's "127.") are looked up as a working name server
// would answer them, so the figures show the driver's own waits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/HostileInput.h"
#include "tests/calls/TestDnsServer.h"
#include "tests/e2e/ConsoleDriver.h"
#include "tests/sip/RawPeer.h"
#include "tests/sip/SipTestPeers.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/support/ProcessFigures.h"
#include "tests/tunnel/LoopbackSockets.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ResidentKb;

constexpr double kGiveUpMs = 10000;

// Sends an OPTIONS every 200 ms (the next at once after one that took longer) from
// a socket of its own and keeps how long each answer took.
class Prober {
public:
    explicit Prober(int target) : target_(target) {
        fd_ = siptest::BindLoopbackUdp(port_);
        thread_ = std::thread([this] { Run(); });
    }
    ~Prober() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    // The answer times (ms) since the last call.
    std::vector<double> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(times_, {});
    }

private:
    void Run() {
        for (int n = 0; !stop_; ++n) {
            const auto sent = Clock::now();
            const std::string id = "probe-" + std::to_string(n);
            const std::string target = "127.0.0.1:" + std::to_string(target_);
            const std::string text =
                "OPTIONS sip:u@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(port_) +
                ";branch=z9hG4bK-" + id + "\r\nMax-Forwards: 70\r\nFrom: <sip:probe@127.0.0.1>;tag=" + id +
                "\r\nTo: <sip:u@" + target + ">\r\nCall-ID: " + id + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
            // Sent again as a SIP client does over UDP (after 0.5 s, then
            // doubling up to 4 s): a datagram the driver's full socket
            // dropped costs the wait a real peer would see, not the rest of the run.
            auto resend = sent;
            auto interval = 500ms;
            double ms = kGiveUpMs;
            for (;;) {
                const auto now = Clock::now();
                if (now >= resend) {
                    siptest::SendLoopbackUdp(fd_, text, target_);
                    resend = now + interval;
                    interval = std::min<std::chrono::milliseconds>(2 * interval, 4000ms);
                }
                const double waited = std::chrono::duration<double, std::milli>(now - sent).count();
                if (waited >= kGiveUpMs || stop_) break;
                const auto untilResend = std::chrono::duration_cast<std::chrono::milliseconds>(resend - now).count();
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(std::max<long>(1, untilResend))) != 1) continue;
                char buffer[4096];
                const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
                // Only this probe's final answer: an earlier one's late answer is not this one's.
                if (got > 0 &&
                    std::string(buffer, static_cast<size_t>(got)).find("Call-ID: " + id + "\r\n") !=
                        std::string::npos &&
                    std::string(buffer, 12) != "SIP/2.0 100 ") {
                    ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
                    break;
                }
            }
            if (stop_) return;
            {
                std::lock_guard<std::mutex> guard(lock_);
                times_.push_back(ms);
            }
            std::this_thread::sleep_until(sent + 200ms);
        }
    }

    int target_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<double> times_;
};

void PrintRow(const std::string& when, double seconds, long rssKb, std::vector<double> times) {
    std::sort(times.begin(), times.end());
    const double median = times.empty() ? 0 : times[times.size() / 2];
    const double longest = times.empty() ? 0 : times.back();
    std::printf("%-24s %8.1f %12ld %8zu %12.1f %12.1f\n", when.c_str(), seconds, rssKb, times.size(), median, longest);
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const long inputs = argc > 1 ? std::max(10L, std::atol(argv[1])) : 100000;
    const int settleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const std::string program = argc > 3 ? argv[3] : "";
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
    const std::string dir = siptest::MakeTempDir();
    const char* password = "soak-secret";
    calls::TestDnsServer names;
    std::string why;
    if (!names.Start(0, 0x7F000001, 1, why)) {
        std::fprintf(stderr, "no name server of its own: %s\n", why.c_str());
        return 1;
    }

    siptest::ChildProcess kamailio;
    const int registrar = siptest::FreePort();
    if (!siptest::StartKamailio(kamailio, registrar, password, dir)) {
        std::fprintf(stderr, "Kamailio did not start\n%s", kamailio.Log().c_str());
        return 1;
    }
    e2e::ConsoleDriver driver;
    if (!program.empty()) driver.SetProgram(program);  // "" or none: this build's
    const int sipPort = siptest::FreePort();
    const int rtp = siptest::FreePort();  // the first of 20: the driver binds what it can
    if (!driver.Start(
            {"--sip-port", std::to_string(sipPort), "--rtp-ports", std::to_string(rtp) + "-" + std::to_string(rtp + 19),
             "--ring-limit", "5", "--user", "alice", "--password", password, "--domain",
             "127.0.0.1:" + std::to_string(registrar), "--codecs", "PCMU"},
            dir + "/alice.err")) {
        std::fprintf(stderr, "the driver did not start\n%s\n", driver.Transcript().c_str());
        return 1;
    }
    driver.Send("register");
    if (!driver.WaitFor("registered", 1, 20000)) {
        std::fprintf(stderr, "the driver did not register\n%s\n", driver.Transcript().c_str());
        return 1;
    }
    std::this_thread::sleep_for(2s);

    std::printf("%d round(s) of %ld hostile inputs at the call-engine driver; an OPTIONS every 200 ms beside them\n",
                rounds, inputs);
    std::printf("%-24s %8s %12s %8s %12s %12s\n", "inputs sent", "seconds", "memory (kB)", "probes", "median (ms)",
                "longest (ms)");
    const auto start = Clock::now();
    auto seconds = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
    Prober prober(sipPort);
    std::this_thread::sleep_for(1s);
    PrintRow("0", seconds(), ResidentKb(driver.Pid()), prober.Take());

    const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    long counts[4] = {};
    const long step = std::max(1L, inputs / 10);
    for (int r = 0; r < rounds; ++r) {
        // The same mix each round, with identifiers of its own, so nothing is
        // taken for a retransmission: what grows with every round is kept per input.
        std::mt19937 random(49);
        const long first = r * inputs;
        for (long i = 0; i < inputs;) {
            const long n = first + i;
            const unsigned kind = random() % 95;
            if (kind < 35) {  // SIP over UDP
                siptest::SendLoopbackUdp(udp, benchsupport::SipInput(random, sipPort, static_cast<int>(n)), sipPort);
                ++counts[0];
            } else if (kind < 43) {  // one message over TCP, then closed
                const int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(sipPort), std::chrono::seconds(1));
                if (fd >= 0) {
                    tunneltest::SendAll(fd, benchsupport::SipInput(random, sipPort, static_cast<int>(n)));
                    ::close(fd);
                }
                ++counts[1];
            } else if (kind < 90) {  // RTP and RTCP junk at the media ports
                const std::string bytes = benchsupport::Junk(random, 300);
                siptest::SendLoopbackUdp(udp, bytes, rtp + static_cast<int>(random() % 20));
                ++counts[2];
            } else {  // a caller that vanishes while it rings
                siptest::SendLoopbackUdp(udp, benchsupport::VanishingInvite(sipPort, static_cast<int>(n)), sipPort);
                ++counts[3];
            }
            ++i;
            // Loopback UDP is lossy when the receiver falls behind: keep a pace
            // it can take, so the input arrives rather than being dropped.
            if (i % 200 == 0) std::this_thread::sleep_for(5ms);
            if (i % step == 0) PrintRow(std::to_string(n + 1), seconds(), ResidentKb(driver.Pid()), prober.Take());
        }
        for (int s = 0; s < settleSeconds; s += 5) {
            std::this_thread::sleep_for(5s);
            PrintRow("settling", seconds(), ResidentKb(driver.Pid()), prober.Take());
        }
    }
    ::close(udp);
    std::printf(
        "sent: %ld SIP datagrams, %ld TCP connections with one message, %ld media datagrams, %ld vanishing "
        "INVITEs\n",
        counts[0], counts[1], counts[2], counts[3]);
    const bool alive = ::kill(driver.Pid(), 0) == 0;
    std::printf("the driver %s; %d name look-ups answered\n", alive ? "is still running" : "ended during the soak!",
                names.Answers());
    driver.Quit();
    kamailio.Stop();
    std::filesystem::remove_all(dir);
    return alive ? 0 : 1;
}
