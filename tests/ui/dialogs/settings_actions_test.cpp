// What the connection settings hand to the running phone, through the phone
// model and the tunnel control the main window gives them: Reconnect writes
// the tunnel configuration, restarts the service and asks for the tunnel;
// the codec order reaches the engine's handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/FakeServiceControl.h"
#include "platform/IniFile.h"
#include "tests/ini/TempDir.h"
#include "tests/ui/model/PhoneGuiFixture.h"
#include "ui/dialogs/ConnectionActions.h"
#include "ui/dialogs/NetPageValues.h"
#include "ui/services/TunnelServiceControl.h"

using ::testing::ElementsAre;

// Adds a temporary folder, a fake service control and a tunnel environment built on that fake.
class ConnectionActionsTest : public PhoneGuiTest {
protected:
    TempDir dir;
    platform::FakeServiceControl service;
    tunnelsvc::Environment tunnel{service};

    void SetUp() override {
        PhoneGuiTest::SetUp();
        // The tunnel configuration is written into the temporary folder.
        tunnel.configPath = dir.File("TevraTunnel.ini");
        // Waits are recorded in the trace instead of sleeping.
        tunnel.wait = [this](std::chrono::milliseconds d) { trace.Add("wait " + std::to_string(d.count())); };
        // The stored profile has its own tunnel, which differs from the page values used below.
        Profile().UseBridge = true;
        Profile().BridgeRemoteHost = "192.0.2.7";
        Profile().BridgePort = 5080;
        service.SetState(platform::ServiceState::Running);
    }
    std::string Config(const char* section, const char* key) const {
        // "<absent>" tells a missing key apart from an empty one.
        return platform::IniReadString(tunnel.configPath, section, key, "<absent>");
    }
};

TEST_F(ConnectionActionsTest, ReconnectWritesTheCheckedPageValuesRestartsAndAsksForTheTunnel) {
    PhoneGuiConnectionActions actions(*gui, tunnel);
    TunnelPageValues page;
    page.useTunnel = true;
    page.host = "localhost";
    page.port = "5081x";
    page.remoteHost = "far.example";
    page.remotePort = "5090";
    page.id = "";
    page.password = "pw";
    auto values = ReconnectValues(page);
    ASSERT_TRUE(values);
    actions.ReconnectTunnel(*values);

    EXPECT_EQ(Config("Bridge", "ListenIP"), "127.0.0.1");
    EXPECT_EQ(Config("TevraVoipClient", "Name"), "ReconnectionTest");
    EXPECT_EQ(Config("TevraVoipClient", "TunnelAddr"), "far.example");
    EXPECT_EQ(Config("TevraVoipClient", "SipProxyPort"), "5081");
    EXPECT_EQ(Config("TevraVoipClient", "ID"), "0");
    EXPECT_EQ(Config("TevraVoipClient", "Password"), "pw");
    // The service is stopped and then started, so it reads the new configuration.
    EXPECT_THAT(service.Calls(), ::testing::Contains("stop TevraVoIPClientTunnel"));
    EXPECT_THAT(service.Calls(), ::testing::Contains("start TevraVoIPClientTunnel"));
    // Connect, then query, with the stored profile's tunnel.
    EXPECT_EQ(trace.With("h:ConfigureBridge kind=").size(), 2u);
}

TEST_F(ConnectionActionsTest, CodecOrderAndTunnelStateGoThroughThePhoneModel) {
    PhoneGuiConnectionActions actions(*gui, tunnel);
    // The codec order reaches the engine handler once, in the given order.
    actions.SetCodecs({"GSM", "PCMU"});
    EXPECT_EQ(trace.Count("h:SetCodecs GSM PCMU"), 1u);

    TunnelInfo report;
    report.svcRunning = 1;
    report.connected = 0;
    // A tunnel report given to the phone model is what GetTunnelInfo returns. A running service
    // that is not connected reads "Disconnected".
    gui->OnTunnelInfo(&report);
    TunnelInfo seen = actions.GetTunnelInfo();
    EXPECT_EQ(seen.svcRunning, 1);
    EXPECT_EQ(seen.connected, 0);
    EXPECT_STREQ(TunnelStatusText(seen).english, "Disconnected");
}
