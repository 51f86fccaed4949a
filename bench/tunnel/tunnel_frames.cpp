// Frames per second through one tunnel connection (196-byte payloads) and
// one-way frame latency, beside a plain framed-TCP loop (one write per frame,
// TCP_NODELAY) measured in the same run on loopback.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "tests/tunnel/LoopbackSockets.h"
#include "tunnel/conn/ConnectionImpl.h"

namespace {

using Clock = std::chrono::steady_clock;
// Both channels carry payloads of exactly this size. The tunnel receiver drops other sizes, and
// the plain receiver reads frames of exactly 4 + kPayload bytes.
constexpr size_t kPayload = 196;
constexpr int kThroughputFrames = 200000;
constexpr int kLatencyFrames = 20000;
// In the throughput phase the sender waits whenever it is more than this many frames ahead of the
// reader.
constexpr int kInFlight = 2048;

int64_t NowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

struct Pair {
    int client = -1, server = -1;
};

// The listener closes when this function returns; the accepted and connected sockets stay open.
// TCP_NODELAY on both ends keeps each small write from being held back to be merged.
Pair TcpPair() {
    tunneltest::LoopbackListener listener;
    Pair pair;
    pair.client = tunneltest::ConnectLoopback(listener.port());
    pair.server = listener.Accept();
    int on = 1;
    ::setsockopt(pair.client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(pair.server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return pair;
}

// A way to send one payload and a receiving loop that calls back per payload.
struct Channel {
    std::function<void(const uint8_t*, size_t)> send;
    // Runs on the calling thread, passing each payload to the callback until the callback returns
    // false or the channel ends.
    std::function<void(std::function<bool(const uint8_t*, size_t)>)> receiveUntil;
};

struct Result {
    double framesPerSecond;
    double p50us, p99us;
};

// Runs the throughput phase and then the latency phase on the same channel, each with its own
// receiving thread that is joined before the next step.
Result Measure(Channel& channel) {
    Result result{};
    // Throughput, with the sender kept at most kInFlight frames ahead.
    std::atomic<int> received{0};
    std::thread reader([&] {
        // The callback returns false on the 200000th frame, which ends the reader.
        channel.receiveUntil([&](const uint8_t*, size_t) { return ++received < kThroughputFrames; });
    });
    std::vector<uint8_t> payload(kPayload, 0x55);
    std::memcpy(payload.data(), "RTP0", 4);
    auto start = Clock::now();
    for (int i = 0; i < kThroughputFrames; ++i) {
        while (i - received.load() > kInFlight) std::this_thread::yield();
        channel.send(payload.data(), payload.size());
    }
    reader.join();
    // The time runs until the reader has seen the last frame, not just until the last send.
    result.framesPerSecond = kThroughputFrames / std::chrono::duration<double>(Clock::now() - start).count();

    // Latency: frames spaced out so no queue builds up.
    std::vector<double> latencies;
    latencies.reserve(kLatencyFrames);
    // latencies is touched only by this thread until the join, so it needs no lock.
    std::thread timer([&] {
        channel.receiveUntil([&](const uint8_t* data, size_t) {
            int64_t sent;
            std::memcpy(&sent, data + 4, sizeof sent);
            // The timestamp written at offset 4 by the sender is read back here, so each sample is
            // one frame's own transit time.
            latencies.push_back((NowNs() - sent) / 1000.0);
            return static_cast<int>(latencies.size()) < kLatencyFrames;
        });
    });
    for (int i = 0; i < kLatencyFrames; ++i) {
        int64_t now = NowNs();
        std::memcpy(payload.data() + 4, &now, sizeof now);
        channel.send(payload.data(), payload.size());
        // The 100 us gap means 20000 frames take at least 2 s.
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    timer.join();
    std::sort(latencies.begin(), latencies.end());
    // For example, 20000 samples pick index 10000 for p50 and index 19800 for p99.
    result.p50us = latencies[latencies.size() / 2];
    result.p99us = latencies[latencies.size() * 99 / 100];
    return result;
}

Result MeasureTunnel() {
    tunnel::ConnectionHolder out, in;
    {
        // The listener is scoped to the set-up only; the two connection holders keep both ends
        // alive after it closes.
        tunneltest::LoopbackListener listener;
        out = tunnel::ConnectionImpl::connect("127.0.0.1", listener.port());
        sockaddr_in peer{};
        in = tunnel::ConnectionImpl::accept(listener.fd(), peer);
    }
    Channel channel;
    channel.send = [&](const uint8_t* data, size_t size) {
        tunnel::MemBufferHolder buffer = out->getFreeBuffer();
        buffer->append(data, static_cast<int32_t>(size));
        out->send(buffer);
    };
    channel.receiveUntil = [&](std::function<bool(const uint8_t*, size_t)> onFrame) {
        for (;;) {
            tunnel::MemBufferHolder buffer = in->receive(1000);
            // An empty buffer means no frame arrived within the wait, and the loop tries again.
            if (buffer.IsEmpty()) continue;
            bool more = true;
            if (buffer->size() == kPayload) more = onFrame(buffer->data(), kPayload);  // keep-alives are 4 bytes
            // Every buffer is handed back, including skipped keep-alives, so the connection's
            // buffers are reused.
            in->recycle(buffer);
            if (!more) return;
        }
    };
    return Measure(channel);
}

Result MeasurePlain() {
    Pair pair = TcpPair();
    Channel channel;
    channel.send = [&](const uint8_t* data, size_t size) {
        uint8_t frame[4 + kPayload];
        // The header is the length, low byte first, then its one's complement. For 196 (0xC4) the
        // bytes are C4 00 3B FF.
        frame[0] = static_cast<uint8_t>(size);
        frame[1] = static_cast<uint8_t>(size >> 8);
        frame[2] = static_cast<uint8_t>(~size);
        frame[3] = static_cast<uint8_t>(~size >> 8);
        std::memcpy(frame + 4, data, size);
        ::send(pair.client, frame, 4 + size, MSG_NOSIGNAL);
    };
    channel.receiveUntil = [&](std::function<bool(const uint8_t*, size_t)> onFrame) {
        uint8_t frame[4 + kPayload];
        for (;;) {
            size_t got = 0;
            // Exactly one full frame is assembled across partial recv calls; the header is skipped
            // without being checked.
            while (got < sizeof frame) {
                ssize_t n = ::recv(pair.server, frame + got, sizeof frame - got, 0);
                // Returns on close or error, which ends receiveUntil.
                if (n <= 0) return;
                got += static_cast<size_t>(n);
            }
            if (!onFrame(frame + 4, kPayload)) return;
        }
    };
    Result result = Measure(channel);
    ::close(pair.client);
    ::close(pair.server);
    return result;
}

// Takes a copy so the caller's values stay unsorted. For an even count it picks the upper middle,
// for example index 2 of 4 values, and it needs at least one value.
double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Rounds alternate between the two loops, so a machine whose load changes
// during the run weighs on both; the ratio is taken per round.
int main(int argc, char** argv) {
    // A non-numeric argument gives 0 from atoi, which max raises to 1.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> plainRate, tunnelRate, ratio, plainP50, plainP99, tunnelP50, tunnelP99;
    std::printf("%-8s %14s %9s %9s %14s %9s %9s %7s\n", "round", "plain fr/s", "p50 us", "p99 us", "tunnel fr/s",
                "p50 us", "p99 us", "ratio");
    for (int round = 1; round <= rounds; ++round) {
        Result plain = MeasurePlain();
        Result tunnelled = MeasureTunnel();
        plainRate.push_back(plain.framesPerSecond);
        tunnelRate.push_back(tunnelled.framesPerSecond);
        // The ratio is taken per round: tunnel 150000 against plain 200000 gives 75 %.
        ratio.push_back(100.0 * tunnelled.framesPerSecond / plain.framesPerSecond);
        plainP50.push_back(plain.p50us);
        plainP99.push_back(plain.p99us);
        tunnelP50.push_back(tunnelled.p50us);
        tunnelP99.push_back(tunnelled.p99us);
        std::printf("%-8d %14.0f %9.1f %9.1f %14.0f %9.1f %9.1f %6.0f%%\n", round, plain.framesPerSecond, plain.p50us,
                    plain.p99us, tunnelled.framesPerSecond, tunnelled.p50us, tunnelled.p99us, ratio.back());
    }
    // Each column's median is taken on its own, so the median ratio need not equal the ratio of
    // the median rates.
    std::printf("%-8s %14.0f %9.1f %9.1f %14.0f %9.1f %9.1f %6.0f%%\n", "median", Median(plainRate), Median(plainP50),
                Median(plainP99), Median(tunnelRate), Median(tunnelP50), Median(tunnelP99), Median(ratio));
    return 0;
}
