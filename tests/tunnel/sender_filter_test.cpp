#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "platform/NetworkInfo.h"
#include "tunnel/bridge/SenderFilter.h"

using tunnel::SenderFilter;

namespace {

platform::InterfaceAddress Row(uint32_t index, const char* name, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                               int bits) {
    platform::InterfaceAddress row;
    row.interfaceIndex = index;
    row.name = name;
    row.address = (a << 24) | (b << 16) | (c << 8) | d;
    row.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    return row;
}

}  // namespace

// A far host with its default route out to the internet (public addresses),
// a cable to the phone system's host, and a LAN of private addresses; the
// office connects from 198.51.100.4.
TEST(SenderFilter, ThePhoneSystemsSideAndThePeersPassTheInternetDoesNot) {
    platform::FakeNetworkInfo network;
    network.rows = {Row(1, "lo", 127, 0, 0, 1, 8), Row(2, "wan", 203, 0, 113, 1, 24), Row(3, "pbx", 10, 232, 0, 1, 24),
                    Row(4, "lan", 192, 168, 5, 2, 24)};
    network.defaultRouteInterfaces = {2, 4};
    SenderFilter filter(network);
    const std::vector<std::string> peers{"198.51.100.4"};
    struct Case {
        const char* sender;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},       {"127.9.9.9", true},     {"203.0.113.1", true},  // this host
        {"10.232.0.7", true},                                                        // the phone system's cable
        {"192.168.5.40", true},                                                      // a private LAN, default route or not
        {"198.51.100.4", true},                                                      // the tunnel's peer
        {"203.0.113.9", false},    {"198.51.100.5", false}, {"10.233.0.7", false},   // the internet side, elsewhere
        {"", false},               {"not an address", false},
    };
    for (const Case& c : cases) EXPECT_EQ(filter.allows(c.sender, peers), c.allowed) << c.sender;

    std::vector<std::string> refused;
    filter.setAllowed("198.51.100.0/24, 10.233.0.7;bad 1.2.3.4/33", &refused);
    EXPECT_EQ(refused, (std::vector<std::string>{"bad", "1.2.3.4/33"}));
    for (const char* now : {"198.51.100.5", "10.233.0.7"}) EXPECT_TRUE(filter.allows(now, {})) << now;
    EXPECT_FALSE(filter.allows("10.233.0.8", {}));
    EXPECT_FALSE(filter.allows("203.0.113.9", {}));
    filter.setAllowed("0.0.0.0/0");
    EXPECT_TRUE(filter.allows("203.0.113.9", {}));
}

TEST(SenderFilter, ReadsAddressesAndNetworks) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t address, mask;
    } cases[] = {
        {"10.0.0.0/8", true, 0x0A000000u, 0xFF000000u}, {"10.1.2.3/8", true, 0x0A000000u, 0xFF000000u},
        {"1.2.3.4", true, 0x01020304u, 0xFFFFFFFFu},    {"0.0.0.0/0", true, 0, 0},
        {"1.2.3.4/33", false, 0, 0},                    {"1.2.3.4/", false, 0, 0},
        {"1.2.3.4/x", false, 0, 0},                     {"pbx.example", false, 0, 0},
    };
    for (const Case& c : cases) {
        SenderFilter::Network network;
        ASSERT_EQ(SenderFilter::ParseNetwork(c.text, network), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(network.address, c.address) << c.text;
        EXPECT_EQ(network.mask, c.mask) << c.text;
    }
}

namespace {

platform::RouteEntry Route(uint32_t index, const char* network, int bits, const char* gateway) {
    platform::RouteEntry route;
    route.interfaceIndex = index;
    in_addr parsed{};
    ::inet_pton(AF_INET, network, &parsed);
    route.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    route.destination = ntohl(parsed.s_addr) & route.mask;
    ::inet_pton(AF_INET, gateway, &parsed);
    route.gateway = ntohl(parsed.s_addr);
    return route;
}

}  // namespace

// Wherever a site puts its phone system behind the far host, its requests
// pass with no setting: on the host by any of its addresses, on an attached
// LAN, on a network reached through a LAN router. The internet side (the
// default route's, and public networks beyond it) stays refused. Each
// address of the side comes in on one interface: the narrowest network's
// that holds it, loopback for this host's own (kLo); a datagram that claims
// it elsewhere is forged.
TEST(SenderFilter, ThePhoneSystemPassesWhereverTheSitePutsItAndTheInternetSideDoesNot) {
    struct Sender {
        const char* address;
        bool allowed;
        int interfaceIndex = 0;  // where it comes in; 0: not on the side
    };
    struct Layout {
        const char* what;
        std::vector<platform::InterfaceAddress> rows;
        std::vector<uint32_t> defaults;
        std::vector<platform::RouteEntry> routes;
        std::vector<Sender> senders;
    };
    const int kLo = tunnel::SiteSide::LoopbackIndex();
    const Layout layouts[] = {
        {"one LAN, whose router also leads to the internet; a voice subnet behind a second router",
         {Row(1, "lo", 127, 0, 0, 1, 8), Row(2, "lan", 10, 84, 20, 1, 24)},
         {2},
         {Route(2, "0.0.0.0", 0, "10.84.20.254"), Route(2, "10.84.20.0", 24, "0.0.0.0"),
          Route(2, "10.84.30.0", 24, "10.84.20.10")},
         {{"10.84.30.5", true, 2},  // the voice subnet
          {"10.84.20.7", true, 2},
          {"10.84.20.1", true, kLo},
          {"127.0.0.1", true, kLo},
          {"10.84.31.5", false},  // only the default route leads there
          {"198.51.100.9", false}}},
        {"the internet on one interface, the site's LAN on another",
         {Row(1, "lo", 127, 0, 0, 1, 8), Row(2, "wan", 203, 0, 113, 1, 24), Row(3, "lan", 192, 168, 7, 1, 24),
          Row(5, "vpn", 100, 96, 0, 2, 30)},
         {2},
         {Route(2, "0.0.0.0", 0, "203.0.113.254"), Route(3, "10.84.30.0", 24, "192.168.7.10"),
          Route(3, "172.20.0.0", 16, "192.168.7.11"), Route(3, "192.0.2.0", 24, "192.168.7.12"),
          Route(2, "198.51.100.0", 24, "203.0.113.253"),  // public, by the internet side
          Route(5, "0.0.0.0", 1, "100.96.0.1"), Route(5, "128.0.0.0", 1, "100.96.0.1")},  // a VPN's whole internet
         {{"10.84.30.5", true, 3},
          {"172.20.9.9", true, 3},
          {"192.0.2.40", true, 3},  // a public voice network, but behind the LAN
          {"192.168.7.30", true, 3},
          {"203.0.113.1", true, kLo},  // this host, by its internet address
          {"100.96.0.1", true, 5},
          {"100.96.0.2", true, kLo},
          {"203.0.113.9", false},
          {"198.51.100.9", false},
          {"8.8.8.8", false},
          {"130.0.0.1", false}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        platform::FakeNetworkInfo network;
        network.rows = layout.rows;
        network.defaultRouteInterfaces = layout.defaults;
        network.routes = layout.routes;
        SenderFilter filter(network);
        for (const Sender& sender : layout.senders)
            EXPECT_EQ(filter.allows(sender.address, {}), sender.allowed) << sender.address;
        tunnel::SiteSide side(network);
        for (const Sender& sender : layout.senders) {
            EXPECT_EQ(side.holds(sender.address), sender.allowed) << sender.address;
            EXPECT_EQ(side.interfaceFor(sender.address), sender.interfaceIndex) << sender.address;
        }
    }
}
