// Runs of UDP ports free right now on this machine, for media sockets and
// peers that take a fixed base port.
#pragma once

#include <random>
#include <vector>

#include "platform/UdpSocket.h"

namespace testsupport {

// An even base with `count` consecutive ports free for UDP, or 0. Bases come
// from 20000-31998: above the signalling ports the SIP tests draw
// (10600-15999) and below the kernel's ephemeral range (32768 up), which every
// socket bound to port 0 takes from while tests run side by side. A probe
// only says "free now": bind the ports soon after.
inline int FreeUdpPortRun(int count) {
    static thread_local std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 200; ++attempt) {
        int base = 20000 + 2 * static_cast<int>(random() % 6000);
        std::vector<platform::UdpSocket> probes(static_cast<size_t>(count));
        bool free = true;
        for (int i = 0; i < count && free; ++i)
            free = probes[static_cast<size_t>(i)].Open(static_cast<uint16_t>(base + i));
        if (free) return base;
    }
    return 0;
}

}  // namespace testsupport
