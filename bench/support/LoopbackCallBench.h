#pragma once
// Pieces the call-media benches share: a loopback peer that echoes a call's
// packets back and notes when each arrived, a free run of ports for the RTP
// pool, and a percentile of measured values.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/media/RTPPortPool.h"
#include "platform/MonotonicClock.h"
#include "platform/UdpSocket.h"

namespace benchsupport {

constexpr uint32_t kLoopback = 0x7F000001;

// A loopback peer that notes when each packet arrives and echoes it back.
class EchoPeer {
public:
    explicit EchoPeer(size_t expected) {
        socket_.Open(0, kLoopback);
        arrivalsUs.reserve(expected);
    }
    ~EchoPeer() { Stop(); }
    EchoPeer(const EchoPeer&) = delete;
    EchoPeer& operator=(const EchoPeer&) = delete;

    void Start(uint16_t callPort) {
        thread_ = std::thread([this, callPort] {
            const platform::Ipv4Endpoint call{kLoopback, callPort};
            uint8_t buffer[2048];
            while (!stop_) {
                if (!socket_.WaitReadable(20)) continue;
                platform::Ipv4Endpoint from;
                long n;
                while ((n = socket_.ReceiveFrom(buffer, sizeof buffer, from)) >= 0) {
                    if (arrivalsUs.size() < arrivalsUs.capacity()) arrivalsUs.push_back(platform::MonotonicUs());
                    socket_.SendTo(buffer, static_cast<size_t>(n), call);
                }
            }
        });
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    uint16_t Port() const { return socket_.LocalPort(); }
    std::vector<uint64_t> arrivalsUs;  // written by the peer's thread until Stop

private:
    platform::UdpSocket socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// Gives the RTP pool a free run of 2 * calls ports; its first port, or 0.
inline int FreePortRange(int calls) {
    const int count = 2 * calls;
    for (int base = 30000; base + count < 60000; base += 2) {
        std::vector<platform::UdpSocket> probes(static_cast<size_t>(count));
        bool free = true;
        for (int i = 0; i < count && free; ++i) free = probes[static_cast<size_t>(i)].Open(static_cast<uint16_t>(base + i));
        if (free) {
            RTPPortPool::Instance().SetRange(base, count);
            return base;
        }
    }
    return 0;
}

inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace benchsupport
