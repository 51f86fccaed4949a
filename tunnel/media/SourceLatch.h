#pragma once
// Which senders one relay socket takes datagrams from: the local party of its
// stream and nobody else. The party is known by the address its SDP names;
// where it sends from elsewhere (behind address translation, or from another
// address of this host), the first source that sends from the party's side
// is taken, as media relays latch: to the address the party was told, on the
// interface that address is on, or from this host itself. A better match
// seen later (the SDP's address and port, or its address) takes over; the
// SDP's own address and port, once seen, is kept for good. Everything else is
// dropped and counted.
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "tunnel/conn/DatagramOrigin.h"

namespace tunnel {

class SourceLatch final : public DatagramFilter {
public:
    // expected: the party's "a.b.c.d:port" from its SDP (anything else names
    // no address); announced: the address the party was told to send to;
    // announcedInterface: the index of the interface holding it (0: unknown).
    SourceLatch(const std::string& expected, const std::string& announced, int announcedInterface);

    bool accept(const DatagramOrigin& origin) override;

    uint64_t dropped() const { return dropped_; }
    // The first refused sender, for the log ("" when none was refused).
    std::string firstDropped() const;

    // The index of the interface that holds this IPv4 address, 0 when none
    // does (or the address does not read).
    static int InterfaceOf(const std::string& address);

private:
    enum Rank { kNone = 0, kPartySide = 1, kPartyAddress = 2, kExact = 3 };
    Rank rankOf(const DatagramOrigin& origin) const;

    sockaddr_in expected_{};
    bool haveExpected_ = false;
    in_addr announced_{};
    bool haveAnnounced_ = false;
    int announcedInterface_ = 0;
    sockaddr_in latched_{};
    Rank rank_ = kNone;
    uint64_t dropped_ = 0;
    sockaddr_in firstDropped_{};
};

}  // namespace tunnel
