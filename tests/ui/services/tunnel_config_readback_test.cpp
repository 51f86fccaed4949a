// What the softphone writes into TevraTunnel.ini, read back by the tunnel
// service's own configuration reader.
#include <gtest/gtest.h>

#include "app/ConnectionProfile.h"
#include "tests/ini/TempDir.h"
#include "tunnel/config/ConfigImpl.h"
#include "ui/services/TunnelConfigFile.h"

namespace {

// The file already lists a bridge Central with ID 7. After BringInLine, the service's reader finds
// it at index 0 and the softphone's section at index 1.
TEST(TunnelConfigReadBack, TheServiceSeesTheSoftphonesBridgeBesideItsOwn) {
    TempDir dir;
    std::string path = dir.Write("TevraTunnel.ini", "[Bridge]\nBridges=Central\n[Central]\nTunnelAddr=10.9.9.9\nID=7\n");
    ConnectionProfile profile;
    profile.ProfileName = "Office";
    profile.BridgeRemoteHost = "pbx.example.org";
    profile.BridgeRemotePort = 5090;
    profile.BridgeRemoteID = 4711;
    profile.BridgeRemotePassword = "pass word";
    profile.BridgePort = 5080;
    ASSERT_TRUE(tunnelcfg::BringInLine(path, profile).has_value());

    tunnel::ConfigImpl config(path);
    uint32_t address = 0;
    uint16_t port = 0;
    config.getListenAddress(address, port);
    // The file had no ListenPort, so 6090 is the one BringInLine wrote.
    EXPECT_EQ(port, 6090);
    ASSERT_EQ(config.bridgeCount(), 2u);
    EXPECT_EQ(config.getBridge(0)->getID(), 7u);

    auto ours = config.getBridge(1);
    EXPECT_EQ(ours->getID(), 4711u);
    EXPECT_EQ(ours->getName(), "Office");
    EXPECT_EQ(ours->getPassword(), "pass word");
    std::string tunnelAddress;
    ours->getTunnelAddress(tunnelAddress, port);
    EXPECT_EQ(tunnelAddress, "pbx.example.org");
    EXPECT_EQ(port, 5090);
    // The profile's local BridgePort appears as SIP interface 0, named after the softphone's own
    // section.
    auto sip = ours->getSipIface(0);
    ASSERT_TRUE(sip);
    sip->getAddress(address, port);
    EXPECT_EQ(port, 5080);
    EXPECT_EQ(sip->getName(), "TevraVoipClient");
}

}  // namespace
