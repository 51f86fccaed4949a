#pragma once
// When each RTP packet left its sender, as the kernel saw it pass the
// loopback interface: a packet socket on "lo" gets every datagram stamped
// as the sender's send call hands it to the interface, so the figures are the
// sender's own, with none of the receiver's scheduling in them (a busy
// peer cannot make a steady sender look uneven). Streams are told apart by
// their UDP source port; only source ports in the watched ranges count.
// Needs CAP_NET_RAW (the benches run as root, like the tests).
#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <netinet/ip.h>
#include <netinet/udp.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace benchsupport {

struct RtpSendFigures {
    double p99DeviationMs = 0;  // of |interval - 20 ms|, every stream's intervals together
    double maxIntervalMs = 0;
    size_t intervals = 0, over30 = 0;
    double packetsPerSecond = 0;
    uint64_t packets = 0;
    uint64_t skipped = 0;  // packet times the media timestamps jumped over: sends lost
    size_t streams = 0;
    std::vector<double> deviations;  // |interval - 20 ms| of each interval, sorted
    // How late each packet left against its own media time, as a listener's
    // jitter buffer meets it: send time fitted against the RTP timestamp
    // (8 kHz) along the stream's earliest packets, each packet's distance
    // above that line. Even intervals that run late show here, not above.
    std::vector<double> lateness;  // ms, every stream's packets together, sorted
    double p99LatenessMs = 0, maxLatenessMs = 0;
    // Packets more than kLateMs late, each carrying a packet time of audio,
    // and of them those whose media time lies after `after` (Figures' last
    // argument, ns on the capture's clock): the audio that followed a stall.
    static constexpr double kLateMs = 40.0;
    size_t late = 0, lateAfter = 0;
    double maxLatenessAfterMs = 0;  // the worst of the packets whose media time follows `after`
};

inline double P99(const std::vector<double>& sorted) {
    return sorted.empty() ? 0 : sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
}

class LoopbackRtpTimes {
public:
    // Watches source ports [first, last] of each range.
    explicit LoopbackRtpTimes(std::vector<std::pair<int, int>> ranges) : ranges_(std::move(ranges)) {
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_IP));
        if (fd_ < 0) return;
        // Only the watched source ports are queued, so a busy loopback (the
        // echoes, other programs) cannot fill the queue.
        int low = 65535, high = 0;
        for (const auto& [first, last] : ranges_) low = std::min(low, first), high = std::max(high, last);
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_B | BPF_ABS, 9),                                   // IP protocol
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, IPPROTO_UDP, 0, 7),
            BPF_STMT(BPF_LD | BPF_H | BPF_ABS, 6),                                   // fragment offset
            BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 0x1fff, 5, 0),
            BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),                                  // IP header length
            BPF_STMT(BPF_LD | BPF_H | BPF_IND, 0),                                   // UDP source port
            BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(low), 0, 2),
            BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, static_cast<uint32_t>(high), 1, 0),
            BPF_STMT(BPF_RET | BPF_K, 0xffff),
            BPF_STMT(BPF_RET | BPF_K, 0),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        ::setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program);
        int size = 256 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
        sockaddr_ll at{};
        at.sll_family = AF_PACKET;
        at.sll_protocol = htons(ETH_P_IP);
        at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        reader_ = std::thread([this] {
            // The reader only drains the queue (the kernel stamped each packet
            // already); above CPU hogs it keeps the queue from overflowing.
            sched_param param{};
            param.sched_priority = 10;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            Read();
        });
    }
    ~LoopbackRtpTimes() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool Ok() const { return fd_ >= 0; }

    // Forgets what was seen: the measured window starts now.
    void Restart() {
        std::lock_guard guard(lock_);
        streams_.clear();
        startNs_ = NowNs();
        Drops();
    }

    // Packets the kernel dropped for a full queue since the last call: not
    // zero, the window's figures are not to be trusted.
    uint64_t Drops() {
        tpacket_stats stats{};
        socklen_t length = sizeof stats;
        if (::getsockopt(fd_, SOL_PACKET, PACKET_STATISTICS, &stats, &length) != 0) return 0;
        return stats.tp_drops;
    }

    // Now on the capture's clock, for Figures' `after`.
    static uint64_t Now() { return NowNs(); }

    // The figures of the range [first, last] since Restart. `after` (ns on
    // the capture's clock, 0 for none) splits the late packets: those whose
    // media time comes after it are counted apart.
    RtpSendFigures Figures(std::pair<int, int> range, uint64_t after = 0) {
        std::lock_guard guard(lock_);
        RtpSendFigures f;
        std::vector<double>& deviations = f.deviations;
        const double seconds = static_cast<double>(NowNs() - startNs_) / 1e9;
        for (const auto& [port, sent] : streams_) {
            if (port < range.first || port > range.second || sent.empty()) continue;
            ++f.streams;
            f.packets += sent.size();
            for (size_t i = 1; i < sent.size(); ++i) {
                const double ms = static_cast<double>(sent[i].ns - sent[i - 1].ns) / 1e6;
                deviations.push_back(std::fabs(ms - 20.0));
                f.maxIntervalMs = std::max(f.maxIntervalMs, ms);
                f.over30 += ms > 30.0;
            }
            const uint32_t span = sent.back().timestamp - sent.front().timestamp;
            const uint64_t expected = span / 160 + 1;
            if (expected > sent.size() && expected < sent.size() + 1000000) f.skipped += expected - sent.size();
            AddLateness(sent, after, f);
        }
        f.intervals = deviations.size();
        std::sort(deviations.begin(), deviations.end());
        f.p99DeviationMs = P99(deviations);
        std::sort(f.lateness.begin(), f.lateness.end());
        f.p99LatenessMs = P99(f.lateness);
        f.maxLatenessMs = f.lateness.empty() ? 0 : f.lateness.back();
        f.packetsPerSecond = seconds > 0 ? static_cast<double>(f.packets) / seconds : 0;
        return f;
    }

private:
    struct Sent {
        uint64_t ns;
        uint32_t timestamp;
    };

    // Each packet's send time less its media time (ns); the line through the
    // earliest packet of each half of the stream takes out the drift between
    // the sender's media clock and the capture's.
    static void AddLateness(const std::vector<Sent>& sent, uint64_t after, RtpSendFigures& f) {
        if (sent.size() < 2) return;
        std::vector<double> mediaNs(sent.size()), offset(sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            mediaNs[i] = static_cast<double>(static_cast<uint32_t>(sent[i].timestamp - sent[0].timestamp)) * 125000.0;
            offset[i] = static_cast<double>(sent[i].ns - sent[0].ns) - mediaNs[i];
        }
        const size_t half = sent.size() / 2;
        const size_t a = static_cast<size_t>(std::min_element(offset.begin(), offset.begin() + half) - offset.begin());
        const size_t b = static_cast<size_t>(std::min_element(offset.begin() + half, offset.end()) - offset.begin());
        const double slope = mediaNs[b] > mediaNs[a] ? (offset[b] - offset[a]) / (mediaNs[b] - mediaNs[a]) : 0.0;
        double lowest = 0;
        std::vector<double> residual(sent.size());
        for (size_t i = 0; i < sent.size(); ++i) {
            residual[i] = offset[i] - offset[a] - slope * (mediaNs[i] - mediaNs[a]);
            lowest = i ? std::min(lowest, residual[i]) : residual[i];
        }
        // Where the media time of the first packet lies on the capture's clock.
        const double base = static_cast<double>(sent[0].ns) + offset[a] - slope * mediaNs[a] + lowest;
        for (size_t i = 0; i < sent.size(); ++i) {
            const double ms = (residual[i] - lowest) / 1e6;
            f.lateness.push_back(ms);
            const bool following = after && base + mediaNs[i] * (1.0 + slope) >= static_cast<double>(after);
            if (following) f.maxLatenessAfterMs = std::max(f.maxLatenessAfterMs, ms);
            if (ms <= RtpSendFigures::kLateMs) continue;
            ++f.late;
            if (following) ++f.lateAfter;
        }
    }

    static uint64_t NowNs() {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);  // the clock SO_TIMESTAMPNS stamps with
        return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    }

    bool Watched(int port) const {
        return std::any_of(ranges_.begin(), ranges_.end(),
                           [&](const std::pair<int, int>& r) { return port >= r.first && port <= r.second; });
    }

    void Read() {
        uint8_t buffer[2048];
        char control[256];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_ll from{};
            iovec io{buffer, sizeof buffer};
            msghdr msg{};
            msg.msg_name = &from;
            msg.msg_namelen = sizeof from;
            msg.msg_iov = &io;
            msg.msg_iovlen = 1;
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
            const ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT);
            // Loopback hands a datagram on within its sender's send call and
            // stamps it there, as it arrives: that arrival is the send.
            if (n < 0 || from.sll_pkttype != PACKET_HOST) continue;
            uint64_t ns = 0;
            for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec ts{};
                    std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                    ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
                }
            if (ns == 0 || n < 20) continue;
            const size_t ipHeader = static_cast<size_t>(buffer[0] & 0x0f) * 4;
            if ((buffer[0] >> 4) != 4 || buffer[9] != IPPROTO_UDP || static_cast<size_t>(n) < ipHeader + 8 + 12) continue;
            const uint8_t* udp = buffer + ipHeader;
            const int source = udp[0] << 8 | udp[1];
            const uint8_t* rtp = udp + 8;
            if ((rtp[0] >> 6) != 2 || (rtp[1] & 0x7f) >= 72 || !Watched(source)) continue;  // not RTP (RTCP's types are 72-76)
            const uint32_t timestamp = static_cast<uint32_t>(rtp[4]) << 24 | static_cast<uint32_t>(rtp[5]) << 16 |
                                       static_cast<uint32_t>(rtp[6]) << 8 | rtp[7];
            std::lock_guard guard(lock_);
            if (ns >= startNs_) streams_[source].push_back({ns, timestamp});
        }
    }

    std::vector<std::pair<int, int>> ranges_;
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    uint64_t startNs_ = 0;
    std::map<int, std::vector<Sent>> streams_;
};

}  // namespace benchsupport
