/*
 * Checks that ConfigImpl reads the tunnel's ini file: the listen address, the bridge list with
 * each bridge's defaults, the fixed timers and port range, the media timeout, the cut of long
 * values, and number parsing. Each table case writes a file into a fresh TempDir and builds a
 * configuration from its path. Bridges and Listen flatten the IConfig accessors into plain values
 * that compare in one EXPECT_EQ. getConfig is checked to hand out the configuration read last,
 * while earlier holders keep their own values. ProfileNumber is tested directly.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

#include "TempDir.h"
#include "tunnel/config/ConfigImpl.h"
#include "tunnel/config/ProfileNumbers.h"

using MTObjects::THolder;
using tunnel::ConfigImpl;
using tunnel::IBridgeCfg;
using tunnel::IConfig;

namespace {

// One bridge as the accessors report it; the defaulted equality lets a whole list of bridges be
// compared at once.
struct BridgeView {
    uint32_t id;
    std::string name;
    std::string password;
    std::string tunnelAddress;
    uint16_t tunnelPort;
    std::string sipName;
    uint16_t sipPort;
    bool operator==(const BridgeView&) const = default;
};

// Calls getBridge from index 0 until it returns an empty holder, so the result lists every
// configured bridge in order. On the way it checks that each bridge has exactly one SIP interface
// bound to every local address.
std::vector<BridgeView> Bridges(const IConfig& config) {
    std::vector<BridgeView> views;
    for (size_t i = 0;; ++i) {
        THolder<IBridgeCfg> bridge = config.getBridge(i);
        if (!bridge) break;
        // Tunnel and SIP fields start empty or zero, so a field a bridge leaves unset compares as
        // that default.
        BridgeView view{bridge->getID(), bridge->getName(), bridge->getPassword(), "", 0, "", 0};
        bridge->getTunnelAddress(view.tunnelAddress, view.tunnelPort);
        auto sip = bridge->getSipIface(0);
        // Starts at 1 rather than 0, so the check below fails if getAddress never writes the
        // address.
        uint32_t sipAddress = 1;
        sip->getAddress(sipAddress, view.sipPort);
        EXPECT_EQ(sipAddress, htonl(INADDR_ANY));  // every interface, whatever ListenIP says
        // Index 1 must come back empty: a bridge gets only the one SIP interface.
        EXPECT_FALSE(bridge->getSipIface(1));
        view.sipName = sip->getName();
        views.push_back(view);
    }
    return views;
}

std::string Listen(const IConfig& config) {
    uint32_t address = 0;
    uint16_t port = 0;
    config.getListenAddress(address, port);
    // The address goes into in_addr unchanged, so getListenAddress returns it in network byte
    // order, which is what inet_ntoa expects.
    in_addr in{address};
    return std::string(inet_ntoa(in)) + ":" + std::to_string(port);
}

struct ConfigCase {
    const char* what;
    const char* file;  // nullptr: no file at all
    std::string listen;
    std::vector<BridgeView> bridges;
};

// 1500 characters, longer than the 1023 that LongValuesAreCutAt1023Characters expects to be kept.
const std::string kLong(1500, 'p');

// Worked cases: ListenPort=70000 keeps only its low 16 bits, so 70000 − 65536 = 4464. In "ID
// reading", section B reads as 0 and Gone has no section; neither yields a bridge, while -1 wraps
// to 4294967295. "A  B" gives two bridges with no empty name between them. A tab leaves "A\tB" as
// one name with no section, so there are no bridges.
const ConfigCase kCases[] = {
    {"no file", nullptr, "0.0.0.0:0", {}},
    {"empty file", "", "0.0.0.0:0", {}},
    {"listener only", "[Bridge]\nListenIP=127.0.0.1\nListenPort=6090\n", "127.0.0.1:6090", {}},
    {"host name is not an address", "[Bridge]\nListenIP=localhost\n", "255.255.255.255:0", {}},
    {"port is 16 bits", "[Bridge]\nListenPort=70000\n", "0.0.0.0:4464", {}},
    {"full bridge, names in any case",
     "[bridge]\nlistenport=7000\nbridges=Office\n[OFFICE]\nTunnelAddr=10.1.2.3\nTunnelPort=6091\nName=HQ\n"
     "Password=s3cret\nSipProxyPort=5070\nID=7\n",
     "0.0.0.0:7000",
     {{7, "HQ", "s3cret", "10.1.2.3", 6091, "Office", 5070}}},
    {"two spaces separate two names; Name defaults to the section",
     "[Bridge]\nBridges=A  B\n[A]\nID=1\n[B]\nID=2\n", "0.0.0.0:0",
     {{1, "A", "", "", 0, "A", 0}, {2, "B", "", "", 0, "B", 0}}},
    {"ID reading: digits then letters, letters only, minus one, missing section",
     "[Bridge]\nBridges=A B C Gone\n[A]\nID=12ab\n[B]\nID=abc\n[C]\nID=-1\n", "0.0.0.0:0",
     {{12, "A", "", "", 0, "A", 0}, {4294967295u, "C", "", "", 0, "C", 0}}},
    {"a name listed twice gives two bridges", "[Bridge]\nBridges=A A\n[A]\nID=5\n", "0.0.0.0:0",
     {{5, "A", "", "", 0, "A", 0}, {5, "A", "", "", 0, "A", 0}}},
    {"a tab is not a separator", "[Bridge]\nBridges=A\tB\n[A]\nID=1\n[B]\nID=2\n", "0.0.0.0:0", {}},
};

}  // namespace

TEST(TunnelConfig, ReadsListenerAndBridgesWithTheirDefaults) {
    for (const ConfigCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        std::string path = c.file ? dir.Write("TevraTunnel.ini", c.file) : dir.File("TevraTunnel.ini");
        THolder<IConfig> config(new ConfigImpl(path));
        EXPECT_EQ(Listen(*config), c.listen);
        EXPECT_EQ(Bridges(*config), c.bridges);

        // The port range, reconnect period and first-packet timeout come out the same in every
        // case, since no file names them.
        uint16_t first = 0, last = 0;
        config->getPortRange(first, last);
        EXPECT_EQ(first, 10000);
        EXPECT_EQ(last, 10500);
        EXPECT_EQ(config->getReconnectPeriod(), 3000u);
        EXPECT_EQ(config->getFirstPacketTimeout(), 1020u);
    }
}

TEST(TunnelConfig, MediaTimeoutInSecondsAndAllowedSendersAsWritten) {
    struct Case {
        const char* line;
        uint32_t seconds;
    } cases[] = {{"", 300}, {"MediaTimeout=2\n", 2}, {"MediaTimeout=0\n", 300}, {"MediaTimeout=-5\n", 300},
                 {"MediaTimeout=abc\n", 300}, {"MediaTimeout=90000\n", 300}, {"MediaTimeout=600\n", 600}};
    // MediaTimeout values 2 and 600 are kept, while 0, -5, abc and 90000 fall back to 300, as does
    // a file without the key. SipAllowedSenders comes back exactly as written, comma and space
    // included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir dir;
        std::string path = dir.Write("TevraTunnel.ini", std::string("[Bridge]\nBridges=A\n") + c.line +
                                                            "[A]\nID=1\nSipAllowedSenders=198.51.100.0/24, 203.0.113.7\n");
        THolder<IConfig> config(new ConfigImpl(path));
        EXPECT_EQ(config->getMediaTimeout(), c.seconds);
        ASSERT_TRUE(config->getBridge(0));
        EXPECT_EQ(config->getBridge(0)->getAllowedSenders(), "198.51.100.0/24, 203.0.113.7");
    }
}

TEST(TunnelConfig, LongValuesAreCutAt1023Characters) {
    TempDir dir;
    std::string path = dir.Write("TevraTunnel.ini", "[Bridge]\nBridges=A\n[A]\nID=1\nPassword=" + kLong + "\n");
    THolder<IConfig> config(new ConfigImpl(path));
    ASSERT_TRUE(config->getBridge(0));
    // Only the first 1023 of the 1500 characters come back.
    EXPECT_EQ(config->getBridge(0)->getPassword(), kLong.substr(0, 1023));
}

// getConfig(path) reads a file and makes it the current configuration; getConfig() with no
// argument returns that same holder.
TEST(TunnelConfig, GetConfigKeepsTheLastConfigurationRead) {
    TempDir dir;
    std::string first = dir.Write("one.ini", "[Bridge]\nListenPort=1\n");
    std::string second = dir.Write("two.ini", "[Bridge]\nListenPort=2\n");
    THolder<IConfig> one = tunnel::getConfig(first);
    EXPECT_EQ(tunnel::getConfig(), one);
    THolder<IConfig> two = tunnel::getConfig(second);
    EXPECT_EQ(tunnel::getConfig(), two);
    EXPECT_EQ(Listen(*tunnel::getConfig()), "0.0.0.0:2");
    EXPECT_EQ(Listen(*one), "0.0.0.0:1");  // a configuration handed out stays as it was read
}

// With default 77, an absent or empty value gives the default, and leading spaces and a plus sign
// are skipped. Reading stops at the first non-digit, and letters alone give 0. -1 wraps to
// 4294967295. Values past the 32-bit signed range are held at 2147483647, or at 2147483648 for
// negatives once read as unsigned.
TEST(TunnelConfig, NumbersReadAsTheConfigurationFileAlwaysHad) {
    struct Case {
        std::optional<std::string> text;
        uint32_t expected;
    } cases[] = {
        {std::nullopt, 77}, {"", 77},       {"0", 0},          {"  42", 42},         {"+8", 8},
        {"12ab", 12},       {"abc", 0},     {"-1", 4294967295u}, {"99999999999", 2147483647u},
        {"-99999999999", 2147483648u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)"));
        EXPECT_EQ(tunnel::ProfileNumber(c.text, 77), c.expected);
    }
}
