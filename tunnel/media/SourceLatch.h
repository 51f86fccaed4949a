#pragma once
// Which senders one relay socket takes datagrams from: the local party of its
// stream and nobody else, one source at a time.
//
// The party's known addresses are the address its SDP names (with the port
// there) and, where the party talks to the service itself, the address its
// signalling came from. Until one of them has sent, the socket learns the
// first source that sends from the party's side (to the address the party
// was told, on that address's interface, or from this host itself): a phone
// system may write a floating address of its host into its SDP while its
// media leaves from the host's own. Where the SDP's address is one the party
// sends from (it lies on this host's side of the site, with no address
// translation between), that source must be a host of the site's side beyond
// this one, and a known address takes over from it for good once it sends.
// Where it is not (a phone behind address translation whose private address
// was passed on unfixed, or an SDP that names none), any source on the
// party's side is learnt, and a source on a known address takes over from it.
//
// A source on the site's side comes in on its own interface (SiteSide): one
// that came in on another is forged, and is dropped whoever it claims to be.
// This host's own addresses (and 127.0.0.0/8) come in on loopback, or, sent
// to the address the party was told, on the interface that holds it: the
// kernel reports a datagram this host sends itself as come in where its
// destination address is. (From outside, a source that is this host's own is
// a martian the kernel drops, unless accept_local lets it in.)
//
// A party that moves is followed: the SDP's own address and port, or a known
// address above a learnt one, takes over at once; another port of the address
// it sends from (address translation that rebinds, a restarted socket) takes
// over once the old source has been silent for kFollowAfterMs. Everything
// else is dropped and counted.
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "tunnel/conn/DatagramOrigin.h"

namespace tunnel {

class SiteSide;

class SourceLatch final : public DatagramFilter {
public:
    // How long the source taken must be silent before another port of its
    // address takes over from it.
    static constexpr int64_t kFollowAfterMs = 300;

    // expected: the party's "a.b.c.d:port" from its SDP (anything else names
    // no address); announced: the address the party was told to send to;
    // announcedInterface: the index of the interface holding it (0: unknown);
    // signalling: the address the party's signalling came from ("" where it
    // does not talk to this service itself); sdpAddressKnown: whether the
    // party sends from the SDP's address (a source is then learnt only on the
    // site's side, and only until a known address sends); partyOnThisHost:
    // the SDP's or the signalling's address is one of this host's, so the
    // party's datagrams may also come from the
    // address it was told, which the host gives its own datagrams to itself;
    // side: the site's side, which sources are held to their interfaces by
    // (none: no source is, and a known SDP address learns nobody).
    SourceLatch(const std::string& expected, const std::string& announced, int announcedInterface,
                const std::string& signalling = "", bool sdpAddressKnown = false, bool partyOnThisHost = false,
                SiteSide* side = nullptr);

    bool accept(const DatagramOrigin& origin) override;
    // The same at a time of the caller's (milliseconds of a monotonic clock).
    bool acceptAt(const DatagramOrigin& origin, int64_t nowMs);

    uint64_t dropped() const { return dropped_; }
    // The first refused sender, for the log ("" when none was refused).
    std::string firstDropped() const;
    // Of those, the datagrams whose source is on the site's side but which
    // came in on another interface; the first of them and where it came in.
    uint64_t misrouted() const { return misrouted_; }
    std::string firstMisrouted() const;

    // The index of the interface that holds this IPv4 address, 0 when none
    // does (or the address does not read).
    static int InterfaceOf(const std::string& address);

private:
    enum Rank { kNone = 0, kPartySide = 1, kPartyAddress = 2, kExact = 3 };
    // The rank of a source, with the interface its side has (0: none
    // known); misrouted when it is a known address that came in elsewhere.
    Rank rankOf(const DatagramOrigin& origin, int& sideInterface, bool& misrouted) const;
    // Whether a datagram from a source whose side's interface is
    // `sideInterface` (0: not on the site's side; below: not known) came in
    // where it may.
    bool cameInOn(const DatagramOrigin& origin, int sideInterface) const;
    // Whether a datagram came in as this host's own to itself does: on
    // loopback, or to the address the party was told on the interface that
    // holds it.
    bool fromThisHost(const DatagramOrigin& origin) const;
    void drop(const DatagramOrigin& origin, bool misrouted);

    sockaddr_in expected_{};
    bool haveExpected_ = false;
    int expectedInterface_ = 0;
    in_addr signalling_{};
    bool haveSignalling_ = false;
    int signallingInterface_ = 0;
    bool strict_ = false;
    SiteSide* side_ = nullptr;
    in_addr announced_{};
    bool haveAnnounced_ = false;
    int announcedInterface_ = 0;
    bool partyOnThisHost_ = false;
    sockaddr_in latched_{};
    int latchedInterface_ = 0;
    Rank rank_ = kNone;
    int64_t heardAtMs_ = 0;
    uint64_t dropped_ = 0;
    sockaddr_in firstDropped_{};
    uint64_t misrouted_ = 0;
    sockaddr_in firstMisrouted_{};
    int firstMisroutedInterface_ = 0;
};

}  // namespace tunnel
