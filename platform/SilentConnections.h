#pragma once
// TCP connections a peer opened to one of our listening ports and never
// sent a byte on. The SIP library watches a connection for silence only
// from the first bytes it reads, so one that never says anything would
// hold its descriptor for good; this finds them by the kernel's own counts.
#include <chrono>
#include <cstdint>

namespace platform {

// Shuts down (both ways) every TCP connection of this process whose local
// port is `localPort`, on which nothing was ever received and which is at
// least `idle` old; the owner of the descriptor then sees it end as if the
// peer had closed, and closes it. Any thread; how many it shut down.
size_t ShutDownSilentConnections(uint16_t localPort, std::chrono::milliseconds idle);

// A loop that waits on a listening port spins once the process has run out
// of descriptors: accepting fails, the connection stays queued, the port
// stays readable. Told of every pass, the guard notices a loop that passes
// far more often than any work needs; when the descriptors are then nearly
// all taken, it sheds the connections peers opened to that port (those that
// never sent a byte first, then those silent longest) down to three
// quarters of the limit, so accepting works again. One loop's thread.
class DescriptorGuard {
public:
    explicit DescriptorGuard(uint16_t localPort);
    ~DescriptorGuard();
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;
    void Pass();

private:
    uint16_t port_;
    int spare_ = -1;  // given up for the look at the descriptors when none is left
    uint32_t passes_ = 0;
    std::chrono::steady_clock::time_point since_{};
};

// Sheds as the guard does, when the process holds nearly as many
// descriptors as it may; how many it shut down.
size_t ShedConnectionsIfOutOfDescriptors(uint16_t localPort);

}  // namespace platform
