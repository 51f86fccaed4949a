// What strangers leave behind in each program: the call-engine driver, the
// phone-engine driver (logged in at Kamailio) and the tunnel service take a
// mix of hostile input, and the bench prints each one's descriptors, threads
// and resident memory before and after it (after a pause in which timers,
// ring limits and probes have had their turn). With more than one round the
// same mix is sent again and measured again: what grows with every round is
// kept per input; what grows in the first round only is the high-water mark
// of the peak (memory the allocator keeps for reuse, ports a pool hands out).
//
//   bench_hostile_soak [inputs] [settle seconds] [rounds] [trim]
//   (default 100000 inputs, 20 s, 1 round; "trim": after each round's figures
//   gdb makes each program call malloc_trim(0), and its memory is measured
//   again: what that gives back was free memory the allocator kept)
//
// The mix, drawn at random: mutated and unusual SIP over UDP to each SIP
// port; TCP connections carrying one such message, then closed; tunnel
// frames (broken headers, cut frames, unknown kinds, junk SIP) after a valid
// hello; RTP and RTCP junk at the drivers' media ports and the service's
// relay ports; INVITEs with an offer from callers who then vanish. The
// tunnel service's descriptors are also told apart: those that are UDP
// sockets on its relay ports (10000-10499), taken by the calls strangers
// start through it and given back when they stay silent past its media
// limit (set to 10 s here, as the drivers' ring limit is set to 5 s). Last,
// the sanitizer reports in the service's output.
#include <arpa/inet.h>
#include <signal.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/HostileInput.h"
#include "tests/e2e/ConsoleDriver.h"
#include "tests/sip/RawPeer.h"
#include "tests/sip/SipTestPeers.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/support/ProcessFigures.h"
#include "tests/tunnel/BridgeService.h"
#include "tests/tunnel/LoopbackSockets.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"

namespace {

using namespace std::chrono_literals;

struct Figures {
    size_t descriptors = 0, relaySockets = 0, threads = 0;
    long rssKb = -1;
};

// The inodes of the UDP sockets bound to a relay port in the process's network.
std::set<std::string> RelaySocketInodes(const std::string& base) {
    std::set<std::string> inodes;
    std::ifstream table(base + "/net/udp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream words(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        const size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        const unsigned long port = std::strtoul(local.c_str() + colon + 1, nullptr, 16);
        if (port >= 10000 && port < 10500) inodes.insert(inode);
    }
    return inodes;
}

Figures Measure(pid_t pid) {
    Figures f;
    const std::string base = "/proc/" + std::to_string(pid);
    f.descriptors = testsupport::Descriptors(pid);
    const std::set<std::string> relay = RelaySocketInodes(base);
    if (DIR* dir = ::opendir((base + "/fd").c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            char target[128] = "";
            const std::string link = base + "/fd/" + entry->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string text(target, n > 0 ? static_cast<size_t>(n) : 0);
            if (text.rfind("socket:[", 0) == 0 && relay.count(text.substr(8, text.size() - 9))) ++f.relaySockets;
        }
        ::closedir(dir);
    }
    f.threads = testsupport::Threads(pid);
    f.rssKb = testsupport::ResidentKb(pid);
    return f;
}

std::string Framed(const std::string& payload) {
    auto header = tunnel::wire::EncodeFrameHeader(payload.size());
    return std::string(header->begin(), header->end()) + payload;
}

using benchsupport::Junk;
using benchsupport::SipInput;
using benchsupport::VanishingInvite;

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    const long inputs = argc > 1 ? std::atol(argv[1]) : 100000;
    const int settleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
    const bool trim = argc > 4 && std::string(argv[4]) == "trim";
    const std::string dir = siptest::MakeTempDir();
    const char* password = "soak-secret";

    siptest::ChildProcess kamailio;
    const int registrar = siptest::FreePort();
    if (!siptest::StartKamailio(kamailio, registrar, password, dir)) {
        std::fprintf(stderr, "Kamailio did not start\n%s", kamailio.Log().c_str());
        return 1;
    }
    auto startDriver = [&](std::unique_ptr<e2e::ConsoleDriver>& driver, const char* program, const std::string& user,
                           int& sipPort, int& rtp) {
        sipPort = siptest::FreePort();
        rtp = siptest::FreePort();  // the first of 20: the drivers bind what they can
        driver = std::make_unique<e2e::ConsoleDriver>();
        driver->SetProgram(program);
        std::vector<std::string> options{"--sip-port", std::to_string(sipPort), "--rtp-ports",
                                         std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--ring-limit", "5"};
        if (std::string(program) == TEVRA_CONSOLE_DRIVER) {
            options.insert(options.end(), {"--user", user, "--password", password, "--domain",
                                           "127.0.0.1:" + std::to_string(registrar), "--codecs", "PCMU"});
        } else {
            options.insert(options.end(), {"--record-dir", dir, "--codecs", "PCMU"});
        }
        return driver->Start(options, dir + "/" + user + ".err");
    };
    std::unique_ptr<e2e::ConsoleDriver> engine, phone;
    int engineSip = 0, engineRtp = 0, phoneSip = 0, phoneRtp = 0;
    if (!startDriver(engine, TEVRA_CONSOLE_DRIVER, "alice", engineSip, engineRtp) ||
        !startDriver(phone, TEVRA_PHONE_CONSOLE_DRIVER, "carol", phoneSip, phoneRtp)) {
        std::fprintf(stderr, "a driver did not start\n");
        return 1;
    }
    engine->Send("register");
    phone->Send("login 127.0.0.1 " + std::to_string(registrar) + " carol " + password);
    engine->WaitFor("registered", 1, 20000);
    phone->WaitFor("status 4", 1, 20000);

    tunneltest::BridgeService tunnel;
    tunnel.home = dir + "/tunnel";
    tunnel.tunnelAddress = "0.0.0.0";
    // As the drivers' ring limit: calls whose parties said nothing give their
    // relay ports back within the pause before the figures.
    tunnel.mediaTimeout = 10;
    bool up = false;
    for (int attempt = 0; attempt < 5 && !up; ++attempt) {
        tunnel.listenPort = siptest::FreePort();
        tunnel.sipPort = siptest::FreePort();
        up = tunneltest::StartListening(tunnel);
    }
    if (!up) {
        std::fprintf(stderr, "the tunnel service did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(2s);

    struct Program {
        const char* name;
        pid_t pid;
        std::vector<Figures> figures;  // before, then after each round
        std::vector<long> trimmedKb;  // after each round's malloc_trim
    } programs[] = {{"call-engine driver", engine->Pid(), {}, {}},
                    {"phone-engine driver", phone->Pid(), {}, {}},
                    {"tunnel service", tunnel.process->Pid(), {}, {}}};
    for (Program& p : programs) p.figures.push_back(Measure(p.pid));

    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sipPorts[] = {engineSip, phoneSip, tunnel.sipPort};
    long counts[6] = {};
    // One round: the same mix each time (the same draws), with identifiers
    // of its own from `first` on, so nothing is taken for a retransmission.
    auto round = [&](long first) {
        std::mt19937 random(44);
        for (long n = 0; n < inputs;) {
            const int id = static_cast<int>(first + n);
            const unsigned kind = random() % 100;
            const int sipPort = sipPorts[random() % 3];
            if (kind < 35) {  // SIP over UDP
                siptest::SendLoopbackUdp(udp, SipInput(random, sipPort, id), sipPort);
                ++counts[0], ++n;
            } else if (kind < 43) {  // one message over TCP, then closed
                int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(sipPort), std::chrono::seconds(1));
                if (fd >= 0) {
                    tunneltest::SendAll(fd, SipInput(random, sipPort, id));
                    ::close(fd);
                }
                ++counts[1], ++n;
            } else if (kind < 48) {  // frames after a valid hello
                int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(tunnel.listenPort), std::chrono::seconds(1));
                if (fd >= 0) {
                    auto hello = tunnel::wire::MakeHello(7, "Stranger", tunnel.password,
                                                         std::chrono::duration_cast<std::chrono::seconds>(
                                                             std::chrono::system_clock::now().time_since_epoch())
                                                             .count());
                    std::vector<uint8_t> bytes = tunnel::wire::EncodeHello(*hello);
                    std::string stream = Framed(std::string(bytes.begin(), bytes.end()));
                    for (int f = 0; f < 20 && n < inputs; ++f, ++n, ++counts[2]) {
                        switch (random() % 4) {
                        case 0:
                            stream += Framed("Sip0" + SipInput(random, tunnel.sipPort, static_cast<int>(first + n)));
                            break;
                        case 1: stream += Framed("RTP0" + Junk(random, 200)); break;
                        case 2: stream += Framed(Junk(random, 64)); break;
                        default: stream += Junk(random, 12); break;  // a header that breaks the stream
                        }
                    }
                    tunneltest::SendAll(fd, stream);
                    ::close(fd);
                }
            } else if (kind < 95) {  // RTP and RTCP junk at media and relay ports
                const int which = static_cast<int>(random() % 3);
                const int port = which == 0 ? engineRtp + static_cast<int>(random() % 20)
                                 : which == 1 ? phoneRtp + static_cast<int>(random() % 20)
                                              : 10000 + static_cast<int>(random() % 500);
                siptest::SendLoopbackUdp(udp, Junk(random, 300), port);
                ++counts[3], ++n;
            } else {  // a caller that vanishes while it rings
                const std::string text = VanishingInvite(random() % 2 ? engineSip : phoneSip, id);
                siptest::SendLoopbackUdp(udp, text, random() % 2 ? engineSip : phoneSip);
                ++counts[4], ++n;
            }
            // Loopback UDP is lossy when the receivers fall behind: keep a pace
            // they can take, so the input arrives rather than being dropped.
            if (n % 200 == 0) std::this_thread::sleep_for(5ms);
        }
    };
    double seconds = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        round(r * inputs);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
        for (Program& p : programs) p.figures.push_back(Measure(p.pid));
        if (trim)
            for (Program& p : programs) {
                const std::string command = "gdb -p " + std::to_string(p.pid) +
                                            " -batch -ex 'call (int) malloc_trim(0)' >/dev/null 2>&1";
                if (std::system(command.c_str()) != 0) std::fprintf(stderr, "gdb failed on %s\n", p.name);
                p.trimmedKb.push_back(Measure(p.pid).rssKb);
            }
    }
    ::close(udp);

    std::printf("%d round(s) of %ld hostile inputs in %.1f s: %ld SIP datagrams, %ld TCP connections with one "
                "message, %ld tunnel frames after a valid hello, %ld RTP/RTCP datagrams, %ld vanishing INVITEs; "
                "measured %d s after the last of each round\n",
                rounds, inputs, seconds, counts[0], counts[1], counts[2], counts[3], counts[4], settleSeconds);
    std::printf("%-22s %-10s %12s %16s %8s %12s%s\n", "program", "", "descriptors", "(relay sockets)", "threads",
                "memory (kB)", trim ? "  after malloc_trim" : "");
    for (const Program& p : programs) {
        const bool alive = ::kill(p.pid, 0) == 0;
        for (size_t i = 0; i < p.figures.size(); ++i) {
            const Figures& f = p.figures[i];
            const std::string when = i == 0 ? "before" : "round " + std::to_string(i);
            const std::string trimmed =
                i > 0 && i <= p.trimmedKb.size() ? "  " + std::to_string(p.trimmedKb[i - 1]) : std::string();
            std::printf("%-22s %-10s %12zu %16zu %8zu %12ld%s%s\n", i == 0 ? p.name : "", when.c_str(), f.descriptors,
                        f.relaySockets, f.threads, f.rssKb, trimmed.c_str(),
                        alive || i + 1 < p.figures.size() ? "" : "  (ended!)");
        }
    }
    engine->Quit();
    phone->Quit();
    tunnel.Stop();
    // A sanitizer build of the service (TEVRA_TUNNEL_UNDER_TEST names one)
    // says here what it read or wrote out of bounds, up to its exit.
    const std::string errors = tunnel.process->Stderr();
    std::printf("tunnel service: %zu sanitizer reports\n",
                tunneltest::Count(errors, "==ERROR: ") + tunneltest::Count(errors, "runtime error:"));
    kamailio.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
