// The RTP relay measured in one process on loopback: two relay sides joined
// by a tunnel connection, parties as UDP sockets on 127.0.0.1.
//  1. one-way latency per packet (ping-pong paced, 172-byte RTP-sized
//     datagrams) through both relays, beside the direct UDP path;
//  2. packets per second through the relays, beside the direct path;
//  3. concurrent calls up to the pool's 250 pairs, each streaming 50 packets
//     per second each way, and the CPU they cost (process CPU while streaming
//     through the relays minus the same streaming party to party).
#include <sys/epoll.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "tests/tunnel/LoopbackSockets.h"
#include "tests/tunnel/media/RelayFixtures.h"
#include "tunnel/conn/TunnelImpl.h"

namespace {

using namespace tunnel;
using mediatest::AudioSdp;
using mediatest::MediaPort;
using mediatest::UdpParty;
using Clock = std::chrono::steady_clock;

// Send always puts exactly this many bytes on the wire, whatever the buffer holds. MeasureLatency
// writes its send time at offset 12, so the size must stay at least 20.
constexpr size_t kPacket = 172;
constexpr int kLatencyPackets = 20000;
constexpr int kThroughputPackets = 200000;
// MeasureRate keeps sent minus received below this window, so the sender never runs more than 64
// datagrams ahead of the reader.
constexpr int kWindow = 64;
// The second phase tries one call more than this, so that a pool running out shows up as a failed
// call rather than as silence.
constexpr int kCalls = 250;
constexpr int kStreamSeconds = 10;

// The steady clock's epoch is arbitrary, so only differences between two readings mean anything.
int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// User plus system time of the whole process, across all threads. Both relays and the tunnel run
// in this process, so their work is counted too. For example, 1.5 s user and 0.25 s system give
// 1.75.
double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The two microsecond fields are added before dividing, so a sum above 1e6 still comes out
    // right as a fraction of seconds.
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Side a takes ports firstPort..firstPort+size-1 and side b takes the next run. For example, with
// size 600 and firstPort 40000, a gets 40000-40599 and b gets 40600-41199. That is why the free
// run asked for is twice the range size.
struct Linked {
    explicit Linked(int rangeSize) : Linked(rangeSize, testsupport::FreeUdpPortRun(2 * rangeSize)) {}
    Linked(int rangeSize, int firstPort) : a(firstPort), b(firstPort + rangeSize), size(rangeSize) {
        // The listener is a member built before this body runs, so its port is already valid when
        // outbound connects to it.
        outbound = TunnelImpl::create("127.0.0.1", listener.port(), "Bench", 1);
        outbound->Connect();
        sockaddr_in peer{};
        inbound = TunnelImpl::createInbound(ConnectionImpl::accept(listener.fd(), peer), "Bench", 1, false);
        // Frames carrying the RTP tag on each tunnel end are handed to that end's relay handler,
        // so media crossing the tunnel reaches the other side's relay.
        outbound->registerHandler(wire::kTagRtp, &a.handler);
        inbound->registerHandler(wire::kTagRtp, &b.handler);
        TunnelImpl::startReading(inbound);
    }
    // Both ends are disconnected here, in the body, before any member is destroyed. The holders
    // and the relay sides a and b are only released afterwards.
    ~Linked() {
        outbound->disconnect();
        inbound->disconnect();
    }
    // The port range is inclusive at both ends: first 40000 with size 600 gives 40000..40599.
    MediaContext contextA() { return {&a.pool, &a.handler, a.first, a.first + size - 1}; }
    MediaContext contextB() { return {&b.pool, &b.handler, b.first, b.first + size - 1}; }
    mediatest::RelaySide a, b;
    tunneltest::LoopbackListener listener;
    MTObjects::THolder<TunnelImpl> outbound, inbound;
    int size;
};

// Session a lives on the outbound end and b on the inbound end. The offer goes from a to b and the
// answer from b to a, the same order as an offer/answer exchange crossing the tunnel.
struct Call {
    Call(Linked& link)
        : a(new RTPSessionImpl(TunnelHolder(link.outbound.Get()), link.contextA())),
          b(new RTPSessionImpl(TunnelHolder(link.inbound.Get()), link.contextB())) {
        std::string offer = AudioSdp(partyA.port(), partyA.port() + 1);
        a->setLocalSdp("127.0.0.1", offer, true);
        b->setTunnelSdp("127.0.0.1", offer, true);
        // The offer is read here, after both sessions have taken it. The port it then carries is
        // where partyB's packets are sent.
        toRelayB = MediaPort(offer);
        std::string answer = AudioSdp(partyB.port(), partyB.port() + 1);
        b->setLocalSdp("127.0.0.1", answer, false);
        a->setTunnelSdp("127.0.0.1", answer, false);
        toRelayA = MediaPort(answer);
    }
    ~Call() {
        a->endOfSession();
        b->endOfSession();
    }
    // A call counts as set up only when both relay ports were found and each session holds two
    // sockets, matching the port and port+1 pair that AudioSdp describes. main relies on this to
    // detect that the pool has run out.
    bool ok() const { return toRelayA > 0 && toRelayB > 0 && a->openSocketCount() == 2 && b->openSocketCount() == 2; }
    MTObjects::THolder<RTPSessionImpl> a, b;
    UdpParty partyA, partyB;
    int toRelayA = 0, toRelayB = 0;
};

// The send result is ignored, so a datagram that fails to go out only shows up later as lost.
void Send(const UdpParty& from, int port, const uint8_t* data) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::sendto(from.fd(), data, kPacket, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// Returns false on timeout or poll error. It reads up to 2048 bytes, so every caller passes a
// buffer at least that large.
bool Receive(const UdpParty& at, uint8_t* data, int timeoutMs = 2000) {
    pollfd entry{at.fd(), POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) != 1) return false;
    return ::recv(at.fd(), data, 2048, 0) > 0;
}

struct Latency {
    double p50us, p99us;
    int lost;
};

Latency MeasureLatency(const UdpParty& from, const UdpParty& to, int port) {
    std::vector<double> samples;
    samples.reserve(kLatencyPackets);
    // A first byte of 0x80 sets the RTP version field to 2; all other bytes start at zero.
    uint8_t packet[2048] = {0x80, 0};
    int lost = 0;
    // Only one packet is in flight at a time. A packet not seen within Receive's 2 s is counted as
    // lost and gives no sample.
    for (int i = 0; i < kLatencyPackets; ++i) {
        int64_t sent = NowNs();
        std::memcpy(packet + 12, &sent, sizeof sent);
        Send(from, port, packet);
        if (!Receive(to, packet)) {
            ++lost;
            continue;
        }
        // The latency is taken from the local send time, not from the timestamp the packet
        // carries.
        samples.push_back(static_cast<double>(NowNs() - sent) / 1000.0);
    }
    std::sort(samples.begin(), samples.end());
    if (samples.empty()) return {0, 0, lost};
    // For example, 20000 samples pick index 10000 for p50 and index 19800 for p99.
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100], lost};
}

double MeasureRate(const UdpParty& from, const UdpParty& to, int port) {
    std::atomic<int> received{0};
    std::atomic<bool> done{false};
    // The reader polls with a 200 ms timeout, so it notices done within that time after the sender
    // stops.
    std::thread reader([&] {
        uint8_t packet[2048];
        while (!done) {
            if (Receive(to, packet, 200)) ++received;
        }
    });
    uint8_t packet[2048] = {0x80, 0};
    auto start = Clock::now();
    int sent = 0;
    auto lastProgress = Clock::now();
    int lastSeen = 0;
    while (sent < kThroughputPackets) {
        if (sent - received.load() < kWindow) {
            Send(from, port, packet);
            ++sent;
        } else {
            int now = received.load();
            if (now != lastSeen) {
                lastSeen = now;
                lastProgress = Clock::now();
            } else if (Clock::now() - lastProgress > std::chrono::milliseconds(200)) {
                received += 1;  // a datagram lost: do not wait for it forever
                lastProgress = Clock::now();
            }
            std::this_thread::yield();
        }
    }
    // Drains the last window: waits until every datagram sent is counted, or until 500 ms pass
    // with no new arrival.
    while (received < sent && Clock::now() - lastProgress < std::chrono::milliseconds(500)) {
        if (received.load() != lastSeen) {
            lastSeen = received.load();
            lastProgress = Clock::now();
        }
        std::this_thread::yield();
    }
    // The time is read before the reader is stopped, so its final poll timeout is left out of the
    // rate.
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    done = true;
    reader.join();
    return received.load() / seconds;
}

// Every call's parties send one packet each way every 20 ms for the given
// time; returns the packets that arrived and the process CPU seconds used.
std::pair<long, double> Stream(std::vector<std::unique_ptr<Call>>& calls, bool direct, int seconds) {
    // A single reader thread watches every party socket of every call, up to 500 sockets for 250
    // calls.
    int epoll = ::epoll_create1(0);
    for (auto& call : calls)
        for (UdpParty* party : {&call->partyA, &call->partyB}) {
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = party->fd();
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, party->fd(), &event);
        }
    std::atomic<bool> done{false};
    std::atomic<long> received{0};
    std::thread reader([&] {
        epoll_event events[256];
        uint8_t packet[2048];
        while (!done) {
            // The 100 ms timeout lets the reader see done soon after streaming ends.
            int ready = ::epoll_wait(epoll, events, 256, 100);
            for (int i = 0; i < ready; ++i)
                while (::recv(events[i].data.fd, packet, sizeof packet, MSG_DONTWAIT) > 0) ++received;
        }
    });
    uint8_t packet[2048] = {0x80, 0};
    const double cpuBefore = CpuSeconds();
    // Ticks are scheduled on an absolute clock 20 ms apart, so a slow round does not push later
    // rounds back. For example, 10 s gives 500 ticks, each sending one packet per direction per
    // call.
    auto next = Clock::now();
    const auto end = next + std::chrono::seconds(seconds);
    while (next < end) {
        for (auto& call : calls) {
            Send(call->partyA, direct ? call->partyB.port() : call->toRelayA, packet);
            Send(call->partyB, direct ? call->partyA.port() : call->toRelayB, packet);
        }
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
    }
    // The 300 ms grace lets packets still in the relays arrive; the CPU it uses is counted in both
    // runs alike.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double cpu = CpuSeconds() - cpuBefore;
    done = true;
    reader.join();
    ::close(epoll);
    return {received.load(), cpu};
}

}  // namespace

int main() {
    std::printf("RTP relay on loopback, %zu-byte datagrams, two relays and one tunnel connection in one process\n\n",
                kPacket);
    {
        // This scope ends before the second phase, so this link and its call release their ports
        // and pairs first.
        Linked link(600);
        Call call(link);
        if (!call.ok()) {
            std::printf("call set-up failed\n");
            return 1;
        }
        // Sending to partyB's own port skips the relays and gives the baseline.
        Latency direct = MeasureLatency(call.partyA, call.partyB, call.partyB.port());
        Latency relayed = MeasureLatency(call.partyA, call.partyB, call.toRelayA);
        Latency back = MeasureLatency(call.partyB, call.partyA, call.toRelayB);
        std::printf("one-way latency (%d packets, one in flight)\n", kLatencyPackets);
        std::printf("  direct UDP            p50 %8.1f us   p99 %8.1f us   lost %d\n", direct.p50us, direct.p99us,
                    direct.lost);
        std::printf("  through relays A->B   p50 %8.1f us   p99 %8.1f us   lost %d\n", relayed.p50us, relayed.p99us,
                    relayed.lost);
        std::printf("  through relays B->A   p50 %8.1f us   p99 %8.1f us   lost %d\n", back.p50us, back.p99us, back.lost);
        // The added cost is taken from the A->B direction only.
        std::printf("  added by the relays   p50 %8.1f us   p99 %8.1f us\n\n", relayed.p50us - direct.p50us,
                    relayed.p99us - direct.p99us);

        double directRate = MeasureRate(call.partyA, call.partyB, call.partyB.port());
        double relayRate = MeasureRate(call.partyA, call.partyB, call.toRelayA);
        std::printf("packets per second (%d packets, at most %d in flight)\n", kThroughputPackets, kWindow);
        std::printf("  direct UDP            %10.0f\n", directRate);
        std::printf("  through relays        %10.0f   (%.0f %% of direct)\n\n", relayRate, 100.0 * relayRate / directRate);
    }
    {
        Linked link(500);  // the service's range size: 250 pairs on each side
        std::vector<std::unique_ptr<Call>> calls;
        // Adding calls stops at the first that fails. That failed call is destroyed when its
        // unique_ptr leaves the loop.
        for (int i = 0; i < kCalls + 1; ++i) {
            auto call = std::make_unique<Call>(link);
            if (!call->ok()) break;
            calls.push_back(std::move(call));
        }
        std::printf("concurrent calls: %zu set up before the pool ran out (pairs used %d + %d)\n", calls.size(),
                    link.a.pool.usedPairs(), link.b.pool.usedPairs());
        // The same calls stream first party to party and then through the relays, so the CPU
        // difference is what the relays cost.
        auto [directPackets, directCpu] = Stream(calls, true, kStreamSeconds);
        auto [relayPackets, relayCpu] = Stream(calls, false, kStreamSeconds);
        // Calls x 2 directions x 50 packets/s x seconds; for example, 250 calls give 250000.
        const double expected = static_cast<double>(calls.size()) * 2 * 50 * kStreamSeconds;
        std::printf("  %zu calls x 50 packets/s each way for %d s: %ld of %.0f packets arrived through the relays "
                    "(%ld direct)\n",
                    calls.size(), kStreamSeconds, relayPackets, expected, directPackets);
        // CPU seconds per streaming second per call give the fraction of a core each call costs.
        // For example, relay 6.0 s, direct 1.0 s, 10 s and 250 calls give 0.002, printed as 0.200
        // %.
        const double perCall = (relayCpu - directCpu) / kStreamSeconds / static_cast<double>(calls.size());
        std::printf("  CPU: %.2f s through the relays, %.2f s party to party; relays of both services: %.3f %% of a "
                    "core per call (%.1f %% of a core for all)\n",
                    relayCpu, directCpu, perCall * 100.0, perCall * 100.0 * static_cast<double>(calls.size()));
    }
    return 0;
}
