#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <string>
#include <vector>

#include "platform/NetworkInfo.h"
#include "tunnel/media/SourceLatch.h"
#include "tunnel/sip/SiteSide.h"

using tunnel::DatagramOrigin;
using tunnel::SourceLatch;

namespace {

// A party whose SDP names 10.0.0.5:4000 and which was told to send to
// 10.0.0.1, an address on interface 3; this host's loopback is "lo".
constexpr int kPartyInterface = 3;
// The interface of the other side; in the last test it is the "wan" row that carries the default
// route.
constexpr int kOtherInterface = 2;

// One row of a case: a received datagram described as text, plus the verdict the latch must give
// it.
struct Datagram {
    const char* from;  // "a.b.c.d:port"
    const char* to;    // the address it was sent to; nullptr: not known
    // kLoopback (-1) stands for this host's "lo", whose index differs between hosts and is looked
    // up when the row is converted.
    int interfaceIndex;
    // The expected result of accept/acceptAt; in the first test a false also adds one to the
    // expected dropped() count.
    bool relayed;
};

// Builds the latch's input from a row, parsing the source and, if present, the destination
// address.
DatagramOrigin Origin(const Datagram& d) {
    DatagramOrigin origin;
    std::string from = d.from;
    const size_t colon = from.rfind(':');
    origin.source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from.substr(0, colon).c_str(), &origin.source.sin_addr);
    // The port is stored in network byte order, as sockaddr_in requires; every row carries a
    // numeric port, so stoi does not throw here.
    origin.source.sin_port = htons(static_cast<uint16_t>(std::stoi(from.substr(colon + 1))));
    // A row with no "to" leaves the destination unset, modelling a datagram whose arrival address
    // is not known.
    if (d.to) {
        ::inet_pton(AF_INET, d.to, &origin.destination);
        origin.hasDestination = true;
    }
    // The -1 sentinel is resolved to lo's real index at run time, so the same rows work on any
    // host.
    origin.interfaceIndex = d.interfaceIndex == -1 ? static_cast<int>(::if_nametoindex("lo")) : d.interfaceIndex;
    return origin;
}

// Must stay -1 to match the literal check in Origin.
constexpr int kLoopback = -1;

}  // namespace

// Runs without a clock, so no row depends on silence timing; only source matching and learning are
// exercised.
TEST(SourceLatch, TakesThePartyAndDropsEveryoneElse) {
    struct Case {
        const char* what;
        const char* expected;  // the party's SDP address
        std::vector<Datagram> datagrams;
    };
    const Case cases[] = {
        {"the party from its SDP's address and port",
         "10.0.0.5:4000",
         {{"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true},
          {"203.0.113.9:4000", "203.0.113.1", kOtherInterface, false},
          {"203.0.113.9:4000", "10.0.0.1", kOtherInterface, false},
          {"10.0.0.7:4000", "10.0.0.1", kPartyInterface, false},
          {"10.0.0.5:4002", "10.0.0.1", kPartyInterface, false},
          {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}}},
        {"strangers on another side never, before the party or after",
         "10.0.0.5:4000",
         {{"203.0.113.9:4000", "203.0.113.1", kOtherInterface, false},
          {"203.0.113.9:4000", "10.0.0.1", kOtherInterface, false},
          {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}}},
        {"behind address translation: the first sender on the party's side, then nobody else",
         "192.168.1.20:4000",
         {{"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true},
          {"198.51.100.8:61000", "10.0.0.1", kPartyInterface, false},
          {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true}}},
        {"a better match takes over: the party's address, then its address and port",
         "10.0.0.5:4000",
         {{"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true},
          {"10.0.0.5:4002", "10.0.0.1", kPartyInterface, true},
          {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, false},
          {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true},
          {"10.0.0.5:4002", "10.0.0.1", kPartyInterface, false}}},
        {"a party on this host sends from another of its addresses",
         "10.0.0.1:4000",
         {{"127.0.0.1:4000", "10.0.0.1", kLoopback, true}, {"127.0.0.1:4100", "10.0.0.1", kLoopback, false}}},
        {"an SDP that names no address",
         "0.0.0.0:4000",
         {{"198.51.100.7:61000", "203.0.113.1", kOtherInterface, false},
          {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true}}},
        {"where the datagram arrived is not known",
         "10.0.0.5:4000",
         {{"198.51.100.7:61000", nullptr, 0, true}, {"198.51.100.8:61000", nullptr, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SourceLatch latch(c.expected, "10.0.0.1", kPartyInterface);
        // The expected drop count is built from the rows, so dropped() must count every rejected
        // datagram, repeats from the same stranger included; in the first case that is 4.
        uint64_t dropped = 0;
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(latch.accept(Origin(c.datagrams[i])), c.datagrams[i].relayed);
            dropped += c.datagrams[i].relayed ? 0 : 1;
        }
        EXPECT_EQ(latch.dropped(), dropped);
    }
}

// firstDropped is empty before any drop and keeps the first stranger's "address:port" even after a
// second one is dropped.
TEST(SourceLatch, NamesTheFirstStrangerAndFindsTheInterfaceOfAnAddress) {
    SourceLatch latch("10.0.0.5:4000", "10.0.0.1", kPartyInterface);
    EXPECT_EQ(latch.firstDropped(), "");
    EXPECT_FALSE(latch.accept(Origin({"203.0.113.9:5004", "203.0.113.1", kOtherInterface, false})));
    EXPECT_FALSE(latch.accept(Origin({"203.0.113.10:5004", "203.0.113.1", kOtherInterface, false})));
    EXPECT_EQ(latch.firstDropped(), "203.0.113.9:5004");
    EXPECT_EQ(SourceLatch::InterfaceOf("127.0.0.1"), static_cast<int>(::if_nametoindex("lo")));
    // An address this host does not hold, and text that is not an address, both give 0.
    EXPECT_EQ(SourceLatch::InterfaceOf("192.0.2.254"), 0);
    EXPECT_EQ(SourceLatch::InterfaceOf("not an address"), 0);
}

namespace {

// A datagram at a time of the test's clock.
struct Timed {
    // Milliseconds on the test's clock; the loops pass 1000 + atMs, so no time is ever zero.
    int64_t atMs;
    Datagram datagram;
};

}  // namespace

// Where the party's address is known, nothing else is heard, whenever it
// sends; wherever the party is, a party that moves to another port of its
// address is followed once its old source has fallen silent. The party's SDP
// names 10.0.0.5:4000 (unless a case says otherwise) and it was told to send
// to 10.0.0.1 on interface 3; its signalling, where a case has it, came from
// 10.0.0.9. Strangers send from the party's own side, to the address it was told.
TEST(SourceLatch, HearsOnlyTheKnownPartyAndFollowsItWhenItMoves) {
    // Rows are timed in multiples of the latch's own silence window, so each one falls clearly
    // before or after it. For example, in the third case the old port last sends at 40, so port
    // 4002 is refused at 20 but taken at 40 + kSilent.
    constexpr int64_t kSilent = SourceLatch::kFollowAfterMs;
    struct Case {
        const char* what;
        const char* expected;
        // The source address of the party's signalling, or "" when the case has none; it ranks
        // below the SDP's own address, which takes over once it sends.
        const char* signalling;
        // False when the SDP address cannot be reached as written (behind translation), so the
        // first sender on the party's side is learnt instead.
        bool sdpAddressKnown;
        std::vector<Timed> datagrams;
        // Passed as the constructor's sixth argument; true for a party on this host, whose media
        // may come from this host's own addresses.
        bool onThisHost = false;
    };
    const Case cases[] = {
        {"a stranger spraying before, during and after the party's first datagram",
         "10.0.0.5:4000",
         "",
         true,
         {{0, {"10.0.0.7:5000", "10.0.0.1", kPartyInterface, false}},
          {5, {"10.0.0.7:5000", "10.0.0.1", kPartyInterface, false}},
          {10, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {15, {"10.0.0.7:5000", "10.0.0.1", kPartyInterface, false}},
          {30, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {30 + 5 * kSilent, {"10.0.0.7:5000", "10.0.0.1", kPartyInterface, false}},
          {30 + 5 * kSilent, {"10.0.0.7:4000", "10.0.0.1", kPartyInterface, false}}}},
        {"the address the party's signalling came from, and its SDP's above it",
         "10.0.0.5:4000",
         "10.0.0.9",
         true,
         {{0, {"10.0.0.7:5000", "10.0.0.1", kPartyInterface, false}},
          {10, {"10.0.0.9:7000", "10.0.0.1", kPartyInterface, true}},
          {20, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {30, {"10.0.0.9:7000", "10.0.0.1", kPartyInterface, false}},
          {40, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}}}},
        {"a known party's new port, once its old one is silent",
         "10.0.0.5:4000",
         "",
         true,
         {{0, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {20, {"10.0.0.5:4002", "10.0.0.1", kPartyInterface, false}},  // the old one still sends
          {40, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {40 + kSilent, {"10.0.0.5:4002", "10.0.0.1", kPartyInterface, true}},
          {60 + kSilent, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},  // the SDP's own port comes back
          {80 + kSilent, {"10.0.0.5:4002", "10.0.0.1", kPartyInterface, false}}}},
        {"behind address translation that rebinds: the learnt address's new port, nobody else's",
         "192.168.1.20:4000",
         "",
         false,
         {{0, {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true}},
          {20, {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true}},
          {30, {"198.51.100.7:62000", "10.0.0.1", kPartyInterface, false}},
          {20 + kSilent, {"198.51.100.7:62000", "10.0.0.1", kPartyInterface, true}},
          {40 + kSilent, {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, false}},
          {40 + 3 * kSilent, {"198.51.100.8:62000", "10.0.0.1", kPartyInterface, false}},
          {40 + 3 * kSilent, {"198.51.100.7:62000", "10.0.0.1", kPartyInterface, true}}}},
        {"address unknown: the first sender is learnt, and the party's signalling address takes over from it",
         "192.168.1.20:4000",
         "10.0.0.9",
         false,
         {{0, {"198.51.100.8:5000", "10.0.0.1", kPartyInterface, true}},
          {10, {"10.0.0.9:7000", "10.0.0.1", kPartyInterface, true}},
          {20, {"198.51.100.8:5000", "10.0.0.1", kPartyInterface, false}},
          {20 + 3 * kSilent, {"198.51.100.8:5000", "10.0.0.1", kPartyInterface, false}}}},
        {"a party on this host, whose datagrams to the address it was told come from that address",
         "192.168.5.1:4000",
         "",
         true,
         {{0, {"127.0.0.5:5000", "10.0.0.1", kLoopback, false}},
          {10, {"10.0.0.1:5000", "10.0.0.1", kLoopback, true}},
          {20, {"127.0.0.5:5000", "10.0.0.1", kLoopback, false}}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh latch per case, so what one case learns never leaks into the next.
        SourceLatch latch(c.expected, "10.0.0.1", kPartyInterface, c.signalling, c.sdpAddressKnown, c.onThisHost);
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            SCOPED_TRACE(i);
            const Timed& d = c.datagrams[i];
            // Rows within a case must be listed in non-decreasing time, as the latch sees them in
            // that order.
            EXPECT_EQ(latch.acceptAt(Origin(d.datagram), 1000 + d.atMs), d.datagram.relayed);
        }
    }
}

// The site's side held to its interfaces: a LAN (10.0.0.0/24) on interface 3,
// where the party was told to send to 10.0.0.1, and the internet
// (203.0.113.0/24, the default route) on interface 2. Until a known address
// of the party has sent, a sender of the site's side may stand in for it (a
// phone system whose SDP names a floating address of its host, while its
// media leaves from the host's own); a sender of the internet side never; and
// a source of the site's side that comes in on the internet side is forged,
// whoever it claims to be. A party on this host sends from this host's own
// addresses, which the kernel reports on loopback, or, sent to an address of
// the LAN, on the LAN's interface.
TEST(SourceLatch, LearnsOnlyOnTheSitesSideAndDropsItsSourcesComingInElsewhere) {
    // Gives SiteSide a fixed interface table and default route in place of the host's real ones,
    // so the verdicts do not depend on the machine.
    platform::FakeNetworkInfo network;
    // Builds one table row with the address in host byte order and a mask from a prefix length;
    // for example, 24 bits gives 0xFFFFFF00.
    auto row = [](uint32_t index, const char* name, const char* address, int bits) {
        platform::InterfaceAddress r;
        r.interfaceIndex = index;
        r.name = name;
        in_addr parsed{};
        ::inet_pton(AF_INET, address, &parsed);
        r.address = ntohl(parsed.s_addr);
        r.mask = 0xFFFFFFFFu << (32 - bits);
        return r;
    };
    // The loopback row uses lo's real index, so datagrams that Origin maps to kLoopback match it.
    network.rows = {row(static_cast<uint32_t>(::if_nametoindex("lo")), "lo", "127.0.0.1", 8),
                    row(kOtherInterface, "wan", "203.0.113.1", 24), row(kPartyInterface, "lan", "10.0.0.1", 24)};
    // The default route marks interface 2 as the internet side; its sources are never learnt.
    network.defaultRouteInterfaces = {kOtherInterface};
    // Lives for the whole test and is handed by pointer to each latch below.
    tunnel::SiteSide side(network);

    constexpr int64_t kSilent = SourceLatch::kFollowAfterMs;
    struct Case {
        const char* what;
        const char* expected;
        const char* signalling;
        bool sdpAddressKnown;
        std::vector<Timed> datagrams;
        // The expected count of datagrams rejected for arriving on the wrong interface. In the
        // third case, the three rows on kOtherInterface (at 0, 20 and 20 + 3 * kSilent) give 3,
        // while the rows on the party's interface are still relayed.
        uint64_t misrouted;
        bool onThisHost = false;
    };
    const Case cases[] = {
        {"the SDP names a floating address; the media comes from the host's own, until the floating one sends",
         "10.0.0.5:4000",
         "10.0.0.5",
         true,
         {{0, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, true}},
          {20, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, true}},
          {30, {"10.0.0.7:4000", "10.0.0.1", kPartyInterface, false}},  // one stands in at a time
          {40, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {60, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, false}},
          {60 + 3 * kSilent, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, false}},
          {60 + 3 * kSilent, {"10.0.0.7:4000", "10.0.0.1", kPartyInterface, false}}},
         0},
        {"the internet side is never learnt, even where it reaches the address the party was told; nor is "
         "another process of this host",
         "10.0.0.5:4000",
         "",
         true,
         {{0, {"203.0.113.9:4000", "10.0.0.1", kPartyInterface, false}},
          {5, {"127.0.0.5:4000", "10.0.0.1", kLoopback, false}},
          {10, {"203.0.113.9:4000", "203.0.113.1", kOtherInterface, false}},
          {20, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, true}}},
         0},
        {"the party's own address and port, forged on the internet side, before it sends and after",
         "10.0.0.5:4000",
         "10.0.0.5",
         true,
         {{0, {"10.0.0.5:4000", "10.0.0.1", kOtherInterface, false}},
          {10, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}},
          {20, {"10.0.0.5:4000", "10.0.0.1", kOtherInterface, false}},
          {20 + 3 * kSilent, {"10.0.0.5:4002", "203.0.113.1", kOtherInterface, false}},
          {30 + 3 * kSilent, {"10.0.0.5:4000", "10.0.0.1", kPartyInterface, true}}},
         3},
        {"a stand-in forged on the internet side once it is learnt",
         "10.0.0.5:4000",
         "",
         true,
         {{0, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, true}},
          {10, {"10.0.0.6:4000", "10.0.0.1", kOtherInterface, false}},
          {20, {"10.0.0.6:4000", "10.0.0.1", kPartyInterface, true}}},
         1},
        {"behind address translation: the translated source is learnt; the signalling address forged is not",
         "192.168.1.20:4000",
         "10.0.0.9",
         false,
         {{0, {"10.0.0.9:7000", "10.0.0.1", kOtherInterface, false}},
          {10, {"198.51.100.7:61000", "10.0.0.1", kPartyInterface, true}},
          {20, {"10.0.0.9:7000", "10.0.0.1", kPartyInterface, true}},
          {30, {"10.0.0.9:7000", "10.0.0.1", kOtherInterface, false}}},
         2},
        {"a party on this host bound to its LAN address, to which it sends; the same forged on the internet side, "
         "also to the internet address",
         "10.0.0.1:4000",
         "10.0.0.1",
         true,
         {{0, {"10.0.0.1:4000", "10.0.0.1", kPartyInterface, true}},
          {10, {"10.0.0.1:4000", "10.0.0.1", kOtherInterface, false}},
          {20, {"10.0.0.1:4000", "203.0.113.1", kOtherInterface, false}},
          {30, {"10.0.0.1:4000", "127.0.0.1", kLoopback, true}},
          {40, {"10.0.0.1:4000", "10.0.0.1", kPartyInterface, true}}},
         2,
         true},
        {"a party on this host bound to loopback, sending to the LAN address it was told",
         "127.0.0.1:4000",
         "127.0.0.1",
         true,
         {{0, {"127.0.0.1:4000", "10.0.0.1", kPartyInterface, true}},
          {10, {"127.0.0.1:4000", "10.0.0.1", kOtherInterface, false}},
          {20, {"127.0.0.1:4000", "10.0.0.1", kPartyInterface, true}}},
         1,
         true},
        {"a party on this host whose SDP names loopback, sending from the LAN address it was told",
         "127.0.0.1:4000",
         "",
         true,
         {{0, {"10.0.0.1:5000", "10.0.0.1", kOtherInterface, false}},
          {10, {"10.0.0.1:5000", "10.0.0.1", kPartyInterface, true}},
          {20, {"10.0.0.1:5000", "10.0.0.1", kOtherInterface, false}},
          {30, {"10.0.0.1:5000", "10.0.0.1", kPartyInterface, true}}},
         1,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The seventh argument turns on the interface checks; the tests above run without it.
        SourceLatch latch(c.expected, "10.0.0.1", kPartyInterface, c.signalling, c.sdpAddressKnown, c.onThisHost,
                          &side);
        for (size_t i = 0; i < c.datagrams.size(); ++i) {
            SCOPED_TRACE(i);
            const Timed& d = c.datagrams[i];
            EXPECT_EQ(latch.acceptAt(Origin(d.datagram), 1000 + d.atMs), d.datagram.relayed);
        }
        // Misrouted datagrams are counted separately, so a case with zero proves forged-looking
        // traffic was only dropped, not misrouted.
        EXPECT_EQ(latch.misrouted(), c.misrouted);
        // When any datagram was misrouted, the text of the first one must say which interface it
        // came in on.
        if (c.misrouted) {
            EXPECT_NE(latch.firstMisrouted().find("came in on "), std::string::npos);
        }
    }
}
