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

}  // namespace platform
