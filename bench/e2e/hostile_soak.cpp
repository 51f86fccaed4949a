// What strangers leave behind in each program: the call-engine driver, the
// phone-engine driver (logged in at Kamailio) and the tunnel service take a
// mix of hostile input, and the bench prints each one's descriptors, threads
// and resident memory before and after it (after a pause in which timers,
// ring limits and probes have had their turn).
//
//   bench_hostile_soak [inputs] [settle seconds]     (default 100000 inputs, 20 s)
//
// The mix, drawn at random: mutated and unusual SIP over UDP to each SIP
// port; TCP connections carrying one such message, then closed; tunnel
// frames (broken headers, cut frames, unknown kinds, junk SIP) after a valid
// hello; RTP and RTCP junk at the drivers' media ports and the service's
// relay ports; INVITEs with an offer from callers who then vanish.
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
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/ConsoleDriver.h"
#include "tests/sip/SipTestPeers.h"
#include "tests/tunnel/BridgeService.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"

namespace {

using namespace std::chrono_literals;

struct Figures {
    size_t descriptors = 0, threads = 0, rssKb = 0;
};

size_t Entries(const std::string& folder) {
    size_t n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}

Figures Measure(pid_t pid) {
    Figures f;
    const std::string base = "/proc/" + std::to_string(pid);
    f.descriptors = Entries(base + "/fd");
    f.threads = Entries(base + "/task");
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) f.rssKb = std::strtoul(line.c_str() + 6, nullptr, 10);
    return f;
}

sockaddr_in Loopback(int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

int Connect(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A program whose backlog or window is full must not stop the run.
    timeval patience{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    sockaddr_in to = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<size_t>(n);
    }
}

std::string Framed(const std::string& payload) {
    auto header = tunnel::wire::EncodeFrameHeader(payload.size());
    return std::string(header->begin(), header->end()) + payload;
}

const std::string kSdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                         "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";

// SIP that strangers send: well-formed requests to start from, then
// mutated, and the unusual ones RFC 4475 lists.
std::string SipInput(std::mt19937& random, int port, int n) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::string id = "soak-" + std::to_string(n);
    const std::string common = "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + id +
                               "\r\nMax-Forwards: 70\r\nFrom: <sip:s@127.0.0.1>;tag=" + id +
                               "\r\nTo: <sip:u@" + target + ">\r\nCall-ID: " + id + "\r\n";
    const std::string bases[] = {
        "OPTIONS sip:u@" + target + " SIP/2.0\r\n" + common + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        "INVITE sip:u@" + target + " SIP/2.0\r\n" + common +
            "CSeq: 1 INVITE\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(kSdp.size()) +
            "\r\n\r\n" + kSdp,
        "REGISTER sip:" + target + " SIP/2.0\r\n" + common + "CSeq: 1 REGISTER\r\nContent-Length: 0\r\n\r\n",
        "OPT`ONS sip:u@" + target + " SIP/2.0\r\n" + common + "CSeq: 1 OPT`ONS\r\nContent-Length: 0\r\n\r\n",
        "SIP/2.0 4294967301 Odd\r\n" + common + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        "OPTIONS nobodyKnowsThisScheme:opaque SIP/2.0\r\n" + common + "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
        "NOTIFY sip:u@" + target + " SIP/2.0\r\n" + common +
            "CSeq: 1 NOTIFY\r\nEvent: message-summary\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello",
    };
    std::string text = bases[random() % std::size(bases)];
    // Half of them mutated: bytes flipped, dropped or repeated.
    if (random() % 2)
        for (int m = 0, count = 1 + static_cast<int>(random() % 8); m < count && !text.empty(); ++m) {
            size_t at = random() % text.size();
            switch (random() % 3) {
            case 0: text[at] = static_cast<char>(random()); break;
            case 1: text.erase(at, 1 + random() % 16); break;
            default: text.insert(at, text.substr(at, 1 + random() % 16)); break;
            }
        }
    return text;
}

std::string VanishingInvite(int port, int n) {
    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::string id = "vanish-" + std::to_string(n);
    return "INVITE sip:u@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + id +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:gone@127.0.0.1:9>;tag=" + id + "\r\nTo: <sip:u@" + target +
           ">\r\nCall-ID: " + id + "\r\nCSeq: 1 INVITE\r\nContact: <sip:gone@127.0.0.1:9>\r\n"
           "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(kSdp.size()) + "\r\n\r\n" + kSdp;
}

std::string Junk(std::mt19937& random, size_t most) {
    std::string bytes(1 + random() % most, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    if (random() % 2 && bytes.size() >= 2) bytes[0] = static_cast<char>(0x80);  // an RTP version
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    const long inputs = argc > 1 ? std::atol(argv[1]) : 100000;
    const int settleSeconds = argc > 2 ? std::atoi(argv[2]) : 20;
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
        Figures before, after;
    } programs[] = {{"call-engine driver", engine->Pid(), {}, {}},
                    {"phone-engine driver", phone->Pid(), {}, {}},
                    {"tunnel service", tunnel.process->Pid(), {}, {}}};
    for (Program& p : programs) p.before = Measure(p.pid);

    std::mt19937 random(44);
    int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int sipPorts[] = {engineSip, phoneSip, tunnel.sipPort};
    long counts[6] = {};
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < inputs;) {
        const unsigned kind = random() % 100;
        const int sipPort = sipPorts[random() % 3];
        if (kind < 35) {  // SIP over UDP
            std::string text = SipInput(random, sipPort, static_cast<int>(n));
            sockaddr_in to = Loopback(sipPort);
            ::sendto(udp, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++counts[0], ++n;
        } else if (kind < 43) {  // one message over TCP, then closed
            int fd = Connect(sipPort);
            if (fd >= 0) {
                SendAll(fd, SipInput(random, sipPort, static_cast<int>(n)));
                ::close(fd);
            }
            ++counts[1], ++n;
        } else if (kind < 48) {  // frames after a valid hello
            int fd = Connect(tunnel.listenPort);
            if (fd >= 0) {
                auto hello = tunnel::wire::MakeHello(7, "Stranger", tunnel.password,
                                                     std::chrono::duration_cast<std::chrono::seconds>(
                                                         std::chrono::system_clock::now().time_since_epoch())
                                                         .count());
                std::vector<uint8_t> bytes = tunnel::wire::EncodeHello(*hello);
                std::string stream = Framed(std::string(bytes.begin(), bytes.end()));
                for (int f = 0; f < 20 && n < inputs; ++f, ++n, ++counts[2]) {
                    switch (random() % 4) {
                    case 0: stream += Framed("Sip0" + SipInput(random, tunnel.sipPort, static_cast<int>(n))); break;
                    case 1: stream += Framed("RTP0" + Junk(random, 200)); break;
                    case 2: stream += Framed(Junk(random, 64)); break;
                    default: stream += Junk(random, 12); break;  // a header that breaks the stream
                    }
                }
                SendAll(fd, stream);
                ::close(fd);
            }
        } else if (kind < 95) {  // RTP and RTCP junk at media and relay ports
            const int which = static_cast<int>(random() % 3);
            const int port = which == 0 ? engineRtp + static_cast<int>(random() % 20)
                             : which == 1 ? phoneRtp + static_cast<int>(random() % 20)
                                          : 10000 + static_cast<int>(random() % 500);
            std::string bytes = Junk(random, 300);
            sockaddr_in to = Loopback(port);
            ::sendto(udp, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++counts[3], ++n;
        } else {  // a caller that vanishes while it rings
            std::string text = VanishingInvite(random() % 2 ? engineSip : phoneSip, static_cast<int>(n));
            sockaddr_in to = Loopback(random() % 2 ? engineSip : phoneSip);
            ::sendto(udp, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++counts[4], ++n;
        }
        // Loopback UDP is lossy when the receivers fall behind: keep a pace
        // they can take, so the input arrives rather than being dropped.
        if (n % 200 == 0) std::this_thread::sleep_for(5ms);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ::close(udp);
    std::this_thread::sleep_for(std::chrono::seconds(settleSeconds));
    for (Program& p : programs) p.after = Measure(p.pid);

    std::printf("%ld hostile inputs in %.1f s: %ld SIP datagrams, %ld TCP connections with one message, "
                "%ld tunnel frames after a valid hello, %ld RTP/RTCP datagrams, %ld vanishing INVITEs; "
                "measured %d s after the last\n",
                inputs, seconds, counts[0], counts[1], counts[2], counts[3], counts[4], settleSeconds);
    std::printf("%-22s %12s %12s %14s\n", "program", "descriptors", "threads", "memory (kB)");
    for (const Program& p : programs) {
        const bool alive = ::kill(p.pid, 0) == 0;
        std::printf("%-22s %5zu -> %-5zu %5zu -> %-5zu %6zu -> %-6zu%s\n", p.name, p.before.descriptors,
                    p.after.descriptors, p.before.threads, p.after.threads, p.before.rssKb, p.after.rssKb,
                    alive ? "" : "  (ended!)");
    }
    engine->Quit();
    phone->Quit();
    tunnel.Stop();
    kamailio.Stop();
    std::filesystem::remove_all(dir);
    return 0;
}
