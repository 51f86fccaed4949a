// What the far service's table of registered contacts costs the calls, with
// a pair of services on loopback in a network of its own:
//  1. the largest hole in a live call's audio (an office phone streaming 50
//     packets a second to the phone system) while [registrations] new phones
//     register through the same office, and each hole over 60 ms;
//  2. how long the far service takes, started with a saved table of [lines]
//     contacts, to answer the phone system's first request (its SIP port
//     open), and to carry one from the phone system to the office;
//  3. of [burst] REGISTERs the office's phones send at once (none sent
//     again), with a call up, how many reach the phone system, in [runs]
//     runs, and what the office's service logs of datagrams it dropped;
//  4. how often and how many bytes the far service writes its saved table
//     while [rate] new phones a second register for [seconds] seconds;
//  5. the far service's resident memory while [flood] REGISTERs a second,
//     each of a new phone, reach a registrar that never answers them, for
//     [flood seconds] seconds, and after.
//
//   bench_tunnel_contacts_load [registrations] [lines] [burst] [runs] [rate] [seconds] [flood] [flood seconds]
//       (default 1000 120000 1000 3 500 10 1000 20; 0 leaves a part out)
//
// To measure another build of the service, name its program in
// TEVRA_TUNNEL_UNDER_TEST for the run.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/QuietServicePair.h"
#include "tests/sip/SipTestPeers.h"
#include "tests/support/PrivateTestEnvironment.h"
#include "tests/tunnel/BridgeService.h"
#include "tests/tunnel/SiteSipParty.h"

namespace {

using Clock = std::chrono::steady_clock;
using tunneltest::HeaderOf;
using tunneltest::SiteSipParty;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A UDP socket on 127.0.0.1 for a party's media.
struct MediaSocket {
    MediaSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~MediaSocket() { ::close(fd); }
    void SendTo(int toPort, const char* data, size_t size) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(toPort));
        ::sendto(fd, data, size, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    int fd = -1;
    uint16_t port = 0;
};

int MediaPortOf(const std::string& message) {
    const size_t at = message.find("m=audio ");
    return at == std::string::npos ? 0 : std::atoi(message.c_str() + at + 8);
}

std::string Register(const SiteSipParty& phones, const SiteSipParty& pbx, int n, const std::string& prefix = "") {
    const std::string user = prefix + "phone" + std::to_string(n);
    const std::string callId = prefix + "reg-" + std::to_string(n);
    return "REGISTER sip:" + pbx.hostPort() + " SIP/2.0\r\nVia: SIP/2.0/UDP " + phones.hostPort() +
           ";branch=z9hG4bK-" + callId + ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@" + pbx.hostPort() +
           ">;tag=" + callId + "\r\nTo: <sip:" + user + "@" + pbx.hostPort() + ">\r\nCall-ID: " + callId +
           "\r\nCSeq: 1 REGISTER\r\nContact: <sip:" + user + "@" + phones.hostPort() +
           ">\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
}

// Sets up a call from the office phone to the phone system; the relay ports
// each party sends its media to.
bool Call(SiteSipParty& phone, SiteSipParty& pbx, const tunneltest::BridgeService& near, MediaSocket& phoneMedia,
          MediaSocket& pbxMedia, int& phoneSendsTo) {
    const std::string uri = "sip:pbx@" + pbx.hostPort();
    phone.SendTo("127.0.0.1", static_cast<uint16_t>(near.sipPort),
                 phone.Request("INVITE", uri, "live-call", 1, "", phone.Offer(phoneMedia.port)));
    auto invite = pbx.ReceiveStarting("INVITE", 10000);
    if (!invite) return false;
    pbx.Answer(*invite, 200, "OK", pbx.Offer(pbxMedia.port));
    auto ok = phone.ReceiveStarting("SIP/2.0 200", 10000);
    if (!ok) return false;
    phoneSendsTo = MediaPortOf(ok->text);
    phone.SendTo("127.0.0.1", static_cast<uint16_t>(near.sipPort), phone.Request("ACK", uri, "live-call", 1));
    return phoneSendsTo != 0;
}

// The office's phone in a call through a pair of services to the phone
// system, its audio streaming as a live call's: a packet of 172 bytes every
// 20 ms from the phone toward the phone system.
class LiveCall {
public:
    // False, with a line under `label` that says why, without a pair of
    // services or a call.
    bool Start(const char* label) {
        if (!tunneltest::StartConnectedBridgePair(services.far, services.near)) {
            std::printf("%s: no pair of services\n", label);
            return false;
        }
        int phoneSendsTo = 0;
        if (!Call(phone, pbx, services.near, phoneMedia, pbxMedia, phoneSendsTo)) {
            std::printf("%s: no call\n", label);
            return false;
        }
        sender_ = std::thread([this, phoneSendsTo] {
            char packet[172] = {static_cast<char>(0x80), 0};
            auto next = Clock::now();
            for (uint16_t sequence = 0; streaming_; ++sequence) {
                packet[2] = static_cast<char>(sequence >> 8);
                packet[3] = static_cast<char>(sequence & 0xff);
                phoneMedia.SendTo(phoneSendsTo, packet, sizeof packet);
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    ~LiveCall() { StopStreaming(); }
    void StopStreaming() {
        streaming_ = false;
        if (sender_.joinable()) sender_.join();
    }

    benchsupport::QuietServicePair services;
    SiteSipParty phone{-1, "127.0.0.1"}, pbx{-1, "127.0.0.1"};
    MediaSocket phoneMedia, pbxMedia;

private:
    std::atomic<bool> streaming_{true};
    std::thread sender_;
};

void AudioHoles(int registrations) {
    LiveCall call;
    if (!call.Start("audio holes")) return;
    const tunneltest::BridgeService& near = call.services.near;
    SiteSipParty& pbx = call.pbx;
    SiteSipParty phones(-1, "127.0.0.1");
    std::atomic<bool> streaming{true};
    std::vector<Clock::time_point> arrivals;
    std::thread receiver([&] {
        char buffer[2048];
        while (streaming) {
            pollfd entry{call.pbxMedia.fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) == 1 && ::recv(call.pbxMedia.fd, buffer, sizeof buffer, 0) > 0)
                arrivals.push_back(Clock::now());
        }
    });
    // The phone system answers each REGISTER, as a registrar does; the
    // phones that got through are counted once each.
    std::atomic<int> answered{0};
    std::thread registrar([&] {
        std::set<std::string> phonesThrough;
        while (streaming)
            if (auto got = pbx.Receive(50); got && got->text.rfind("REGISTER", 0) == 0) {
                pbx.Answer(*got, 200, "OK");
                phonesThrough.insert(HeaderOf(got->text, "Call-ID"));
                answered = static_cast<int>(phonesThrough.size());
            }
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto start = Clock::now();
    // As a building of phones coming up at once: 20 every 10 ms.
    for (int n = 0; n < registrations; ++n) {
        phones.SendTo("127.0.0.1", static_cast<uint16_t>(near.sipPort), Register(phones, pbx, n));
        if (n % 20 == 19) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto sent = Clock::now();
    while (answered < registrations && Clock::now() - sent < std::chrono::seconds(30))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto done = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    streaming = false;
    call.StopStreaming();
    receiver.join();
    registrar.join();

    double largest = 0, before = 0;
    std::vector<double> holes;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const double gap = Ms(arrivals[i] - arrivals[i - 1]);
        if (arrivals[i] < start) {
            before = std::max(before, gap);
            continue;
        }
        largest = std::max(largest, gap);
        if (gap > 60) holes.push_back(gap);
    }
    std::printf("audio holes: %d new registrations sent in %.0f ms, %d of them through both services after %.0f ms\n",
                registrations, Ms(sent - start), answered.load(), Ms(done - start));
    std::printf("  %zu packets arrived; largest gap %.1f ms (before the registrations %.1f ms)\n", arrivals.size(),
                largest, before);
    std::printf("  gaps over 60 ms:");
    for (double hole : holes) std::printf(" %.0f", hole);
    std::printf("%s\n", holes.empty() ? " none" : "");
}

void FirstRequest(int lines) {
    benchsupport::QuietServicePair services;
    tunneltest::BridgeService &far = services.far, &near = services.near;
    far.listenPort = siptest::FreePort();
    far.sipPort = siptest::FreePort();
    far.tunnelAddress = "0.0.0.0";
    near.listenPort = siptest::FreePort();
    near.sipPort = siptest::FreePort();
    near.tunnelAddress = "127.0.0.1";
    near.tunnelPort = far.listenPort;
    SiteSipParty phone(-1, "127.0.0.1"), pbx(-1, "127.0.0.1");
    const std::string state = far.home + "/state/tevra";
    std::filesystem::create_directories(state);
    const std::string table = tunneltest::WriteSavedContacts(state, far.listenPort, lines);
    std::printf("first request: a saved table of %d lines, %ju bytes\n", lines,
                static_cast<uintmax_t>(std::filesystem::file_size(table)));
    // The office's service is up first and keeps trying to reach the far one.
    if (!tunneltest::StartListening(near)) {
        std::printf("  no office service\n");
        return;
    }
    const auto start = Clock::now();
    if (!far.Start()) return;
    double answered = -1, carried = -1;
    const std::string uri = "sip:phone@" + phone.hostPort();
    for (int n = 0; carried < 0 && Clock::now() - start < std::chrono::seconds(60); ++n) {
        pbx.SendTo("127.0.0.1", static_cast<uint16_t>(far.sipPort),
                   pbx.Request("OPTIONS", uri, "probe-" + std::to_string(n), 1));
        const auto wait = Clock::now() + std::chrono::milliseconds(20);
        while (Clock::now() < wait) {
            if (auto got = pbx.Receive(5); got && answered < 0) answered = Ms(Clock::now() - start);
            if (auto got = phone.Receive(0); got && got->text.rfind("OPTIONS", 0) == 0) {
                if (answered < 0) answered = Ms(Clock::now() - start);
                carried = Ms(Clock::now() - start);
                phone.Answer(*got, 200, "OK");
            }
        }
    }
    std::printf("  far service started: first answer or relay at %.0f ms, first request carried to the office at "
                "%.0f ms\n",
                answered, carried);
    const auto stopAsked = Clock::now();
    const int status = far.Stop();
    std::printf("  far service stopped %.0f ms after SIGTERM (status %d)\n", Ms(Clock::now() - stopAsked), status);
}

// A phone system that answers each REGISTER, as a registrar does, and counts
// the phones that got through once each. Its queue holds any burst, so what
// it counts is what the services carried.
class Registrar {
public:
    explicit Registrar(SiteSipParty& pbx) : pbx_(pbx) {
        const int bytes = 64 << 20;
        if (::setsockopt(pbx.fd(), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(pbx.fd(), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        thread_ = std::thread([this] {
            while (running_)
                if (auto got = pbx_.Receive(50); got && got->text.rfind("REGISTER", 0) == 0) {
                    pbx_.Answer(*got, 200, "OK");
                    std::lock_guard guard(lock_);
                    through_.insert(HeaderOf(got->text, "Call-ID"));
                }
        });
    }
    ~Registrar() {
        running_ = false;
        thread_.join();
    }
    // Those whose Call-ID starts with `prefix`.
    int Through(const std::string& prefix) {
        std::lock_guard guard(lock_);
        int n = 0;
        for (const std::string& callId : through_) n += callId.rfind(prefix, 0) == 0;
        return n;
    }

private:
    SiteSipParty& pbx_;
    std::atomic<bool> running_{true};
    std::mutex lock_;
    std::set<std::string> through_;
    std::thread thread_;
};

// The lines of a log that tell of dropped datagrams.
std::string DropLines(const std::string& log) {
    std::string lines;
    size_t at = 0;
    while ((at = log.find("datagrams unread", at)) != std::string::npos) {
        const size_t start = log.rfind('\n', at);
        const size_t end = log.find('\n', at);
        lines += "    " + log.substr(start == std::string::npos ? 0 : start + 1, end - (start + 1)) + "\n";
        at = end;
    }
    return lines;
}

void Burst(int registrations, int runs) {
    LiveCall call;
    if (!call.Start("burst")) return;
    tunneltest::BridgeService &far = call.services.far, &near = call.services.near;
    SiteSipParty& pbx = call.pbx;
    SiteSipParty phones(-1, "127.0.0.1");
    Registrar registrar(pbx);
    std::printf("burst: %d REGISTERs of new phones sent at once from the office, a call up\n", registrations);
    for (int run = 1; run <= runs; ++run) {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::string prefix = "b" + std::to_string(run) + "-";
        const std::string nearLog = near.Log(), farLog = far.Log();
        const auto start = Clock::now();
        for (int n = 0; n < registrations; ++n)
            phones.SendTo("127.0.0.1", static_cast<uint16_t>(near.sipPort), Register(phones, pbx, n, prefix));
        const auto sent = Clock::now();
        // Until all are through, or none more came for 3 s.
        int through = 0;
        auto lastMore = Clock::now();
        while (through < registrations && Clock::now() - lastMore < std::chrono::seconds(3)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const int now = registrar.Through(prefix);
            if (now > through) lastMore = Clock::now();
            through = now;
        }
        // The services log their drops once a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::printf("  run %d: sent in %.0f ms, %d of %d reached the phone system (%d lost)\n", run, Ms(sent - start),
                    through, registrations, registrations - through);
        const std::string nearDrops = DropLines(near.Log().substr(nearLog.size()));
        const std::string farDrops = DropLines(far.Log().substr(farLog.size()));
        if (!nearDrops.empty()) std::printf("  the office's service:\n%s", nearDrops.c_str());
        if (!farDrops.empty()) std::printf("  the far service:\n%s", farDrops.c_str());
    }
    const std::string queue = near.Log();
    for (const char* told : {"receive queue holds"})
        if (const size_t at = queue.find(told); at != std::string::npos) {
            const size_t start = queue.rfind('\n', at);
            std::printf("  %s\n", queue.substr(start + 1, queue.find('\n', at) - start - 1).c_str());
            break;
        }
}

// Counts the far service's writes of its saved table (each a rename onto
// the file's name) and the bytes of the file at each.
class TableWrites {
public:
    TableWrites(const std::string& folder, const std::string& name) : folder_(folder), name_(name) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ >= 0) ::inotify_add_watch(fd_, folder.c_str(), IN_MOVED_TO);
    }
    ~TableWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    void Take() {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len && name_ == event->name) {
                    ++writes;
                    std::error_code error;
                    const auto size = std::filesystem::file_size(folder_ + "/" + name_, error);
                    if (!error) bytes += size;
                }
                at += sizeof(inotify_event) + event->len;
            }
    }
    int writes = 0;
    uintmax_t bytes = 0;

private:
    std::string folder_, name_;
    int fd_ = -1;
};

// The bytes a process has had written to storage.
long long WriteBytes(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string name; io >> name;) {
        long long value = 0;
        io >> value;
        if (name == "write_bytes:") return value;
    }
    return -1;
}

void TableWritesUnderRegistrations(int rate, int seconds) {
    benchsupport::QuietServicePair services;
    tunneltest::BridgeService &far = services.far, &near = services.near;
    if (!tunneltest::StartConnectedBridgePair(far, near)) {
        std::printf("table writes: no pair of services\n");
        return;
    }
    SiteSipParty phones(-1, "127.0.0.1"), pbx(-1, "127.0.0.1");
    Registrar registrar(pbx);
    TableWrites table(far.process->StateDir(), "bridge-" + std::to_string(far.listenPort) + "-Office.contacts");
    const long long before = WriteBytes(far.process->Pid());
    // In steps of 10 ms, each bringing its share of new phones.
    const int total = rate * seconds;
    const auto start = Clock::now();
    for (int n = 0, step = 1; n < total; ++step) {
        for (const int until = std::min(total, rate * step / 100); n < until; ++n)
            phones.SendTo("127.0.0.1", static_cast<uint16_t>(near.sipPort), Register(phones, pbx, n, "w-"));
        std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * step));
        table.Take();
    }
    const auto end = Clock::now();
    table.Take();
    const long long after = WriteBytes(far.process->Pid());
    // Those still on their way.
    for (const auto limit = Clock::now() + std::chrono::seconds(3);
         registrar.Through("w-") < total && Clock::now() < limit;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::printf("table writes: %d new phones a second for %d s (sent in %.1f s), %d reached the phone system\n", rate,
                seconds, Ms(end - start) / 1000, registrar.Through("w-"));
    std::printf(
        "  the far service wrote its table %d times, %.1f MB in all (%.1f writes a second); "
        "its process wrote %.1f MB to storage, its log included\n",
        table.writes, static_cast<double>(table.bytes) / 1e6, table.writes / (Ms(end - start) / 1000),
        before < 0 || after < 0 ? -1.0 : static_cast<double>(after - before) / 1e6);
}
// The resident memory of a process, in MB.
double ResidentMb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string name; status >> name;) {
        long long kb = 0;
        if (name == "VmRSS:" && status >> kb) return static_cast<double>(kb) / 1024;
    }
    return -1;
}

void UnansweredFlood(int rate, int seconds) {
    benchsupport::QuietServicePair services;
    tunneltest::BridgeService &far = services.far, &near = services.near;
    if (!tunneltest::StartConnectedBridgePair(far, near)) {
        std::printf("unanswered flood: no pair of services\n");
        return;
    }
    // The registrar reads what comes and answers nothing.
    SiteSipParty phones(-1, "127.0.0.1"), pbx(-1, "127.0.0.1");
    std::atomic<bool> reading{true};
    std::atomic<int> arrived{0};
    std::thread silent([&] {
        while (reading)
            if (auto got = pbx.Receive(50); got && got->text.rfind("REGISTER", 0) == 0) ++arrived;
    });
    const pid_t pid = far.process->Pid();
    std::printf("unanswered flood: %d REGISTERs of new phones a second for %d s, never answered, twice\n", rate,
                seconds);
    // A second round shows whether what the first left is kept for good.
    for (int round = 1; round <= 2; ++round) {
        const double before = ResidentMb(pid);
        double largest = before;
        const int total = rate * seconds;
        const std::string prefix = "f" + std::to_string(round) + "-";
        arrived = 0;
        const auto start = Clock::now();
        for (int n = 0, step = 1; n < total; ++step) {
            for (const int until = std::min(total, rate * step / 100); n < until; ++n)
                phones.SendTo("127.0.0.1", static_cast<uint16_t>(near.sipPort), Register(phones, pbx, n, prefix));
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * step));
            if (step % 50 == 0) largest = std::max(largest, ResidentMb(pid));
        }
        // Until every transaction has given up on its answer (32 s) and more.
        for (int second = 0; second < 40; ++second) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            largest = std::max(largest, ResidentMb(pid));
        }
        std::printf(
            "  round %d: %d reached the registrar (retransmissions counted); the far service's resident "
            "memory %.1f MB before, at most %.1f MB, %.1f MB 40 s after\n",
            round, arrived.load(), before, largest, ResidentMb(pid));
    }
    reading = false;
    silent.join();
}

}  // namespace

int main(int argc, char** argv) {
    testsupport::EnterPrivateTestEnvironment(argc, argv);
    auto argument = [&](int i, int otherwise) { return argc > i ? std::atoi(argv[i]) : otherwise; };
    const int registrations = argument(1, 1000), lines = argument(2, 120000), burst = argument(3, 1000),
              runs = argument(4, 3), rate = argument(5, 500), seconds = argument(6, 10), flood = argument(7, 1000),
              floodSeconds = argument(8, 20);
    if (registrations > 0) AudioHoles(registrations);
    std::fflush(stdout);
    if (lines > 0) FirstRequest(lines);
    std::fflush(stdout);
    if (burst > 0 && runs > 0) Burst(burst, runs);
    std::fflush(stdout);
    if (rate > 0 && seconds > 0) TableWritesUnderRegistrations(rate, seconds);
    std::fflush(stdout);
    if (flood > 0 && floodSeconds > 0) UnansweredFlood(flood, floodSeconds);
    return 0;
}
