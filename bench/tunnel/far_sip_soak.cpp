// The far service, its office connected, takes mutated and unusual SIP from
// the phone system's side: over UDP, and one message on each of some TCP
// connections, SUBSCRIBEs with long and odd headers among them (of every
// header the service reads, 126 bytes to 30,000). Requests it relays go on
// through the tunnel to the office's service and from there to a sink that
// never answers. The bench prints what it sent, what the far service
// dropped unread, whether both services still answer, and what each
// service's sanitizer reported: run it with TEVRA_TUNNEL_UNDER_TEST naming a
// sanitizer build of the service (an asan build's bin/TevraTunnel) to soak
// that build. Its exit status is 1 when a service reported anything or
// stopped answering.
//
//   bench_tunnel_far_sip_soak [inputs] [settle seconds]
//   (default 50000 and 5)
//
// Like the tests, it runs in a network of its own.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "bench/support/HostileInput.h"
#include "bench/support/QuietServicePair.h"
#include "tests/sip/RawPeer.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/BridgeService.h"
#include "tests/tunnel/LoopbackSockets.h"
#include "tests/tunnel/SiteSipParty.h"

namespace {

using namespace std::chrono_literals;

// True when the service answers an OPTIONS it must answer itself.
bool Answers(const tunneltest::SiteSipParty& party, const tunneltest::BridgeService& service, int probe) {
    const std::string callId = "soak-alive-" + std::to_string(probe);
    std::string text = party.Request("OPTIONS", "sip:x@127.0.0.1", callId);
    text.replace(text.find("Max-Forwards: 70"), 16, "Max-Forwards: 0");
    party.SendTo("127.0.0.1", static_cast<uint16_t>(service.sipPort), text);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end)
        if (auto got = party.Receive(100); got && tunneltest::HeaderOf(got->text, "Call-ID") == callId)
            return got->text.rfind("SIP/2.0 200", 0) == 0;
    return false;
}

// The sanitizers' reports in a service's standard error, and the first
// line that says what each found.
struct Reports {
    size_t count = 0;
    std::string first;
};
Reports ReportsIn(const std::string& errors) {
    Reports reports;
    static const std::regex report("ERROR: [A-Za-z]+Sanitizer: ([-a-z]+)|runtime error: [^\n]*");
    for (auto it = std::sregex_iterator(errors.begin(), errors.end(), report); it != std::sregex_iterator(); ++it) {
        if (reports.count++ == 0) reports.first = (*it)[1].matched ? (*it)[1].str() : it->str();
    }
    // Of the first: the access, the block it ran past, and the first frame in
    // the project's own code.
    static const std::regex detail(
        "(READ|WRITE) of size [0-9]+|[0-9]+ bytes [a-z ]+ of [0-9]+-byte region|"
        " in [^ \n]+ \\.\\./\\.\\./(tunnel|platform)/[^ \n]+");
    std::string seen;
    for (auto it = std::sregex_iterator(errors.begin(), errors.end(), detail); it != std::sregex_iterator(); ++it) {
        const std::string text = it->str();
        const char kind = text.find(" of size ") != std::string::npos      ? 'a'
                          : text.find("-byte region") != std::string::npos ? 'b'
                                                                           : 'f';
        if (seen.find(kind) != std::string::npos) continue;
        seen += kind;
        reports.first += "," + (text[0] == ' ' ? text : " " + text);
    }
    return reports;
}

// False once the process has ended (it stays a zombie until it is waited for).
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z' && line[close + 2] != 'X';
}

// The datagrams the service's SIP port dropped unread, as its log counts them.
long DroppedUnread(const std::string& log) {
    long total = 0;
    static const std::regex dropped("dropped ([0-9]+) datagrams unread");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), dropped); it != std::sregex_iterator(); ++it)
        total += std::atol((*it)[1].str().c_str());
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const long inputs = argc > 1 ? std::atol(argv[1]) : 50000;
    const int settle = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* build = std::getenv("TEVRA_TUNNEL_UNDER_TEST");
    benchsupport::QuietServicePair services;
    tunneltest::BridgeService &far = services.far, &near = services.near;
    if (!tunneltest::StartConnectedBridgePair(far, near)) {
        std::fprintf(stderr, "no pair of services\n");
        return 1;
    }
    // The office's phones: what the services relay ends here, unanswered.
    tunneltest::SiteSipParty sink(-1, "127.0.0.1"), prober(-1, "127.0.0.1");
    std::this_thread::sleep_for(1s);

    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::mt19937 random(60);
    long datagrams = 0, connections = 0, subscribes = 0, farEndedBy = 0;
    int probes = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < inputs; ++n) {
        const std::string text = benchsupport::SipInput(random, sink.port(), static_cast<int>(n));
        if (text.find("SUBSCRIBE") != std::string::npos) ++subscribes;
        if (random() % 100 < 85) {
            siptest::SendLoopbackUdp(udp, text, far.sipPort);
            ++datagrams;
        } else {
            int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(far.sipPort), 1s);
            if (fd >= 0) {
                tunneltest::SendAll(fd, text);
                ::close(fd);
            }
            ++connections;
        }
        // The far service's answer to a probe behind every 200 inputs tells
        // that it has read them: the next ones never meet a full queue (what
        // it drops unread is counted below all the same).
        if (n % 200 == 199) {
            if (!farEndedBy && !Answers(prober, far, ++probes)) std::this_thread::sleep_for(10ms);
            if (!farEndedBy && !Running(far.process->Pid())) farEndedBy = n + 1;
        }
        while (sink.Receive(0)) {
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(udp);
    std::this_thread::sleep_for(std::chrono::seconds(settle));
    const bool farAnswers = Answers(prober, far, ++probes), nearAnswers = Answers(prober, near, ++probes);
    const long dropped = DroppedUnread(far.Log());
    const int nearStatus = near.Stop(), farStatus = far.Stop();
    const Reports farReports = ReportsIn(far.process->Stderr()), nearReports = ReportsIn(near.process->Stderr());

    std::printf("service: %s\n", build && *build ? build : "this build's");
    std::printf(
        "%ld inputs into the far service in %.1f s: %ld UDP datagrams, %ld TCP connections with one message; "
        "%ld SUBSCRIBEs; %ld datagrams dropped unread\n",
        inputs, seconds, datagrams, connections, subscribes, dropped);
    if (farEndedBy) std::printf("the far service had ended within the first %ld inputs\n", farEndedBy);
    std::printf("%-16s %-9s %-12s %s\n", "service", "answers", "exit status", "sanitizer reports");
    std::printf("%-16s %-9s %-12d %zu%s%s\n", "far", farAnswers ? "yes" : "NO", farStatus, farReports.count,
                farReports.count ? ", first: " : "", farReports.first.c_str());
    std::printf("%-16s %-9s %-12d %zu%s%s\n", "office's", nearAnswers ? "yes" : "NO", nearStatus, nearReports.count,
                nearReports.count ? ", first: " : "", nearReports.first.c_str());
    const bool clean = farAnswers && nearAnswers && farReports.count == 0 && nearReports.count == 0;
    return clean ? 0 : 1;
}
