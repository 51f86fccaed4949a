// Runs of UDP ports free right now on this machine, for media sockets and
// peers that take a fixed base port.
#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

#include "platform/UdpSocket.h"

namespace testsupport {

// An even base with `count` consecutive ports free for UDP, or 0. Bases come
// from 20000-31998: above the signalling ports the SIP tests draw
// (10600-15999) and below the kernel's ephemeral range (32768 up), which every
// socket bound to port 0 takes from while tests run side by side. A probe
// only says "free now": bind the ports soon after. The last few runs handed
// out in this process are not handed out again, even where nothing is bound
// yet: a driver given a range binds its ports only when its calls start, and
// two drivers of one test with overlapping ranges would take each other's
// pairs. Only the last few, so a long run of tests never runs out.
inline int FreeUdpPortRun(int count) {
    constexpr size_t kRemembered = 8;
    static std::mutex lock;
    static std::deque<std::pair<int, int>> handedOut;  // [first, end), newest last
    static std::mt19937 random(std::random_device{}());
    std::lock_guard guard(lock);
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = 20000 + 2 * static_cast<int>(random() % 6000);
        bool free = std::none_of(handedOut.begin(), handedOut.end(), [&](const std::pair<int, int>& run) {
            return base < run.second && run.first < base + count;
        });
        std::vector<platform::UdpSocket> probes(static_cast<size_t>(count));
        for (int i = 0; i < count && free; ++i)
            free = probes[static_cast<size_t>(i)].Open(static_cast<uint16_t>(base + i));
        if (!free) continue;
        handedOut.emplace_back(base, base + count);
        if (handedOut.size() > kRemembered) handedOut.pop_front();
        return base;
    }
    return 0;
}

}  // namespace testsupport
