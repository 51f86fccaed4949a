#pragma once
// Keeps forged datagrams off a SIP port. Where the kernel's reverse-path
// filter is off or loose, a datagram from the internet side may claim a
// source on the phone system's side; only the interface it came in on tells
// it apart (SiteSide says which interface each source of that side comes in
// on). The SIP library owns the port's UDP sockets and reads them itself, so
// that interface never reaches the service: a socket filter on each of them
// has the kernel drop such a datagram before the library reads it, requests
// and responses alike. TCP needs none: a forged source cannot complete the
// handshake, so no byte of it reaches the library.
//
// The filter is made from the side as it stands and put on again whenever
// the stack looks at its interfaces, so sockets and networks that come later
// are covered. What the sockets dropped is read from their drop counters,
// which count the filter's drops and those of a full receive queue alike;
// the namespace's UDP counters tell the second kind apart.
// Used on the stack's thread only.
#include <linux/filter.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/UdpCounters.h"
#include "tunnel/sip/SiteSide.h"

namespace tunnel {

class SiteSourceGuard {
public:
    explicit SiteSourceGuard(SiteSide& side = SiteSide::System()) : side_(side) {}

    // Puts the filter on every UDP socket of this process bound to `port`
    // (on any address); the number of sockets it is on.
    size_t guard(uint16_t port);
    // The sockets the last guard() found that it had not guarded before.
    const std::vector<int>& added() const { return added_; }

    // The datagrams the guarded sockets dropped since the last call, by
    // cause. The namespace's counters hold the drops of every socket in it:
    // where another socket's queue was full in the same while, a forged
    // datagram may be counted as one that found no room, never the other
    // way round.
    struct Dropped {
        uint64_t forged = 0;   // by the filter (and the odd drop no counter names)
        uint64_t noRoom = 0;   // the receive queue was full, or UDP memory ran out
        uint64_t unknown = 0;  // the namespace's counters could not be read
    };
    Dropped takeDropped();

    // The filter for a side: a source that one of its networks holds
    // (narrowest first) passes only on that network's interface; any other
    // passes.
    static std::vector<sock_filter> Program(const std::vector<SiteSide::Network>& side);

private:
    struct Guarded {
        int fd = -1;
        ino_t inode = 0;  // the socket's, so a descriptor number used again is told apart
        uint32_t drops = 0;
    };

    SiteSide& side_;
    std::vector<Guarded> guarded_;
    std::vector<int> added_;
    std::optional<platform::UdpCounters> lastCounters_;
    uint64_t carriedNoRoom_ = 0;
};

}  // namespace tunnel
