#include <gtest/gtest.h>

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
