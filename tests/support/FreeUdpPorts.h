// Runs of UDP ports free right now on this machine, for media sockets and
// peers that take a fixed base port.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/UdpSocket.h"

namespace testsupport {

// A claim on a block of the media port space, shared by every test process
// of this network namespace: an abstract Unix socket bound to the block's
// name. The kernel lets one socket hold a name, and frees it when the
// process ends however it ends, so no stale claim outlives its test.
class PortBlockClaim {
public:
    static constexpr int kPorts = 32;
    explicit PortBlockClaim(int block) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        const int length = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "tevra-test-udp-block-%d", block);
        const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&name), size) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~PortBlockClaim() {
        if (fd_ >= 0) ::close(fd_);
    }
    PortBlockClaim(const PortBlockClaim&) = delete;
    PortBlockClaim& operator=(const PortBlockClaim&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// An even base with `count` consecutive ports free for UDP, or 0. Bases come
// from 20000-31999: above the signalling ports the SIP tests draw
// (10600-15999) and below the kernel's ephemeral range (32768 up), which every
// socket bound to port 0 takes from while tests run side by side. A probe
// only says "free now", and a driver given a range binds its ports only when
// its calls start: so each run is claimed, block by block, against every
// other test process (and this one) while it is among the last few handed
// out here. Only the last few, so a long run of tests never runs out.
inline int FreeUdpPortRun(int count) {
    constexpr size_t kRemembered = 8;
    constexpr int kFirst = 20000, kBlocks = (32000 - kFirst) / PortBlockClaim::kPorts;
    using Claims = std::vector<std::unique_ptr<PortBlockClaim>>;
    static std::mutex lock;
    static std::deque<Claims> handedOut;  // newest last
    static std::mt19937 random(std::random_device{}());
    const int blocks = (std::max(count, 1) + PortBlockClaim::kPorts - 1) / PortBlockClaim::kPorts;
    if (blocks > kBlocks) return 0;
    std::lock_guard guard(lock);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = static_cast<int>(random() % static_cast<unsigned>(kBlocks - blocks + 1));
        Claims claims;
        for (int b = first; b < first + blocks; ++b) {
            claims.push_back(std::make_unique<PortBlockClaim>(b));
            if (!claims.back()->Held()) break;
        }
        if (!claims.back()->Held()) continue;
        const int base = kFirst + first * PortBlockClaim::kPorts;
        std::vector<platform::UdpSocket> probes(static_cast<size_t>(count));
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            free = probes[static_cast<size_t>(i)].Open(static_cast<uint16_t>(base + i));
        if (!free) continue;
        handedOut.push_back(std::move(claims));
        if (handedOut.size() > kRemembered) handedOut.pop_front();
        return base;
    }
    return 0;
}

}  // namespace testsupport
