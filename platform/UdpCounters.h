#pragma once
// The kernel's UDP counters of the network namespace the process is in
// (/proc/net/snmp): what its sockets together could not take, by cause. A
// socket's own drop counter does not say why it dropped.
#include <cstdint>
#include <optional>

namespace platform {

struct UdpCounters {
    uint64_t noRoom = 0;  // a socket's receive queue was full, or UDP memory ran out
};

// Nothing when the counters cannot be read.
std::optional<UdpCounters> ReadUdpCounters();

}  // namespace platform
