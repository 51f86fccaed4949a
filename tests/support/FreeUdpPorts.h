// Runs of UDP ports free right now on this machine, for media sockets and
// peers that take a fixed base port.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/InstanceLock.h"
#include "platform/UdpSocket.h"

namespace testsupport {

// Where a block of the media port space is claimed: a lock file per block,
// in a folder of this user's shared by every test process on the machine.
inline std::string PortBlockLockPath(int block) {
    static const std::string folder = [] {
        std::string path = "/tmp/tevra-test-udp-blocks-" + std::to_string(::getuid());
        ::mkdir(path.c_str(), 0700);
        return path;
    }();
    return folder + "/" + std::to_string(block);
}

// An even base with `count` consecutive ports free for UDP, or 0. Bases come
// from 20000-31999: above the signalling ports the SIP tests draw
// (10600-15999) and below the kernel's ephemeral range (32768 up), which every
// socket bound to port 0 takes from while tests run side by side. A probe
// only says "free now", and a driver given a range binds its ports only when
// its calls start: so each run is claimed, block by block, against every
// other test process (and this one: a lock belongs to its open, not to the
// process) while it is among the last few handed out here. Only the last
// few, so a long run of tests never runs out.
inline int FreeUdpPortRun(int count) {
    constexpr size_t kRemembered = 8;
    constexpr int kBlockPorts = 32, kFirst = 20000, kBlocks = (32000 - kFirst) / kBlockPorts;
    using Claims = std::vector<std::unique_ptr<platform::InstanceLock>>;
    static std::mutex lock;
    static std::deque<Claims> handedOut;  // newest last
    static std::mt19937 random(std::random_device{}());
    const int blocks = (std::max(count, 1) + kBlockPorts - 1) / kBlockPorts;
    if (blocks > kBlocks) return 0;
    std::lock_guard guard(lock);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int first = static_cast<int>(random() % static_cast<unsigned>(kBlocks - blocks + 1));
        Claims claims;
        for (int b = first; b < first + blocks; ++b) {
            claims.push_back(std::make_unique<platform::InstanceLock>());
            if (!claims.back()->TryAcquire(PortBlockLockPath(b))) break;
        }
        if (!claims.back()->Held()) continue;
        const int base = kFirst + first * kBlockPorts;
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
