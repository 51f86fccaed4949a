// The connection settings pages without widgets: what each page shows of a
// profile and what storing it changes, the tunnel status line, the values
// Reconnect writes and the codec order buttons.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ui/dialogs/NetPageValues.h"

using ::testing::ElementsAre;

namespace {

// The profile keeps a lowercase "gsm" between two other codecs, so the tunnel test can see the
// entry move to the front and come back as "GSM".
ConnectionProfile Profile() {
    ConnectionProfile p;
    p.SIPServer = "pbx.example";
    p.codecs = {"PCMU", "gsm", "PCMA"};
    return p;
}

// The tunnel is on and every field is filled; each test changes only the field it is about.
TunnelPageValues TunnelOn() {
    TunnelPageValues v;
    v.useTunnel = true;
    v.host = "localhost";
    v.port = "5081";
    v.remoteHost = "tunnel.example";
    v.remotePort = "5090";
    v.id = "123456";
    v.password = "pw";
    return v;
}

}  // namespace

// With the tunnel on, storing sets UseBridge and useLocalIP and moves the gsm entry, whatever its
// case, to the front as "GSM". Example: {"PCMU","gsm","PCMA"} becomes {"GSM","PCMU","PCMA"}.
TEST(TunnelPageTest, TurningTheTunnelOnPutsGsmFirstAndTurnsStunOff) {
    ConnectionProfile p = Profile();
    p.useLocalIP = false;
    StoreNetPage(TunnelOn(), p);
    EXPECT_TRUE(p.UseBridge);
    EXPECT_TRUE(p.useLocalIP);
    EXPECT_THAT(p.codecs, ElementsAre("GSM", "PCMU", "PCMA"));

    // A list with no GSM entry stays as it is, because turning the tunnel on does not add one.
    ConnectionProfile without = Profile();
    without.codecs = {"PCMU", "PCMA"};
    StoreNetPage(TunnelOn(), without);
    EXPECT_THAT(without.codecs, ElementsAre("PCMU", "PCMA"));

    // With the tunnel off, the lowercase "gsm" keeps its place and useLocalIP stays false, so
    // neither is touched.
    ConnectionProfile off = Profile();
    TunnelPageValues v = TunnelOn();
    v.useTunnel = false;
    off.useLocalIP = false;
    StoreNetPage(v, off);
    EXPECT_THAT(off.codecs, ElementsAre("PCMU", "gsm", "PCMA"));
    EXPECT_FALSE(off.useLocalIP);
}

// The assertions show how GeneralPageValues' three fields map: the STUN switch, the STUN server
// and TCP. STUN on clears UseBridge, STUN off leaves UseBridge as it was, and useLocalIP always
// ends up as the opposite of the STUN switch.
TEST(GeneralPageTest, TurningStunOnTurnsTheTunnelOff) {
    struct Case {
        bool useStun;
        bool bridgeBefore;
        bool bridgeAfter;
    } cases[] = {{true, true, false}, {false, true, true}, {true, false, false}};
    for (const Case& c : cases) {
        ConnectionProfile p = Profile();
        p.UseBridge = c.bridgeBefore;
        StoreNetPage(GeneralPageValues{c.useStun, "stun.example", true}, p);
        EXPECT_EQ(p.UseBridge, c.bridgeAfter);
        EXPECT_EQ(p.useLocalIP, !c.useStun);
        EXPECT_TRUE(p.useTCP);
        EXPECT_EQ(p.STUNServer, "stun.example");
    }
}

TEST(TunnelPageTest, OnlyTheRemoteHostLocalhostBecomesTheLoopbackAddress) {
    struct Case {
        std::string host, remote;
        std::string storedHost, storedRemote;
    } cases[] = {
        {"localhost", "LocalHost", "localhost", "127.0.0.1"},
        {"LOCALHOST", "localhost", "LOCALHOST", "127.0.0.1"},
        {"10.1.1.1", "localhost.example", "10.1.1.1", "localhost.example"},
    };
    for (const Case& c : cases) {
        ConnectionProfile p = Profile();
        TunnelPageValues v = TunnelOn();
        v.host = c.host;
        v.remoteHost = c.remote;
        StoreNetPage(v, p);
        EXPECT_EQ(p.BridgeHost, c.storedHost);
        EXPECT_EQ(p.BridgeRemoteHost, c.storedRemote);
    }
}

// Filling from empty hosts and zero numbers shows "localhost", the SIP server and empty text.
// Storing that back keeps both numbers at 0, since empty text stores 0, and writes the SIP server
// into BridgeRemoteHost.
TEST(TunnelPageTest, FillShowsFallbacksAndEmptyZeroesAndStoreGivesThemBack) {
    ConnectionProfile p = Profile();
    p.BridgeHost = "";
    p.BridgeRemoteHost = "";
    p.BridgePort = 0;
    p.BridgeRemoteID = 0;
    // FillNetPage returns a variant; if it does not hold the tunnel alternative, std::get throws
    // and the test fails.
    auto shown = std::get<TunnelPageValues>(FillNetPage(NetPage::Tunnel, p));
    EXPECT_EQ(shown.host, "localhost");
    EXPECT_EQ(shown.remoteHost, "pbx.example") << "the SIP server stands in for an empty remote host";
    EXPECT_EQ(shown.port, "");
    EXPECT_EQ(shown.id, "");
    StoreNetPage(shown, p);
    EXPECT_EQ(p.BridgeRemoteHost, "pbx.example");
    EXPECT_EQ(p.BridgeRemoteID, 0);
    EXPECT_EQ(p.BridgePort, 0);

    // A fill followed by a store with nothing edited leaves a nonzero remote ID unchanged, so the
    // number survives its text form.
    p.BridgeRemoteID = 987654;
    StoreNetPage(FillNetPage(NetPage::Tunnel, p), p);
    EXPECT_EQ(p.BridgeRemoteID, 987654);
}

// Leading digits are read after leading spaces, and text with no digits gives 0. Values beyond
// int32 clamp: " 42x" gives 42, "abc" gives 0, "99999999999" gives INT32_MAX.
TEST(NumberFieldsTest, TextThatIsNoNumberStoresZero) {
    struct Case {
        std::string text;
        int32_t value;
    } cases[] = {{"5070", 5070}, {"", 0}, {"abc", 0}, {" 42x", 42}, {"99999999999", INT32_MAX}};
    for (const Case& c : cases) {
        ConnectionProfile p = Profile();
        // The same text goes into all four port fields; only SIPPortLocal and TAPIPort are
        // checked.
        StoreNetPage(PortsPageValues{c.text, c.text, c.text, c.text}, p);
        EXPECT_EQ(p.SIPPortLocal, c.value) << c.text;
        EXPECT_EQ(p.TAPIPort, c.value) << c.text;
        // The DTMF payload text is parsed like the ports. After the store, both DTMF support flags
        // are checked to be false.
        StoreNetPage(DtmfPageValues{false, c.text, true, false}, p);
        EXPECT_EQ(p.dtmfPayload, c.value) << c.text;
        EXPECT_FALSE(p.dtmfSupportRfc);
        EXPECT_FALSE(p.dtmfSupportSipinfo);
    }
}

// connected == 1 gives "Connected" whatever the service state. Otherwise svcRunning 1 gives
// "Disconnected", 0 gives "Turned Off", and any other value, such as -1, gives "Unknown".
TEST(TunnelStatusTest, ConnectedWinsThenTheServiceState) {
    struct Case {
        int connected, svcRunning;
        std::string english;
    } cases[] = {
        {1, 1, "Connected"}, {1, -1, "Connected"}, {0, 1, "Disconnected"},
        {0, 0, "Turned Off"}, {0, -1, "Unknown"},  {-1, -1, "Unknown"},
    };
    for (const Case& c : cases) {
        TunnelInfo info;
        info.connected = c.connected;
        info.svcRunning = c.svcRunning;
        // Only the english member is compared, so no translated text is checked here.
        EXPECT_EQ(TunnelStatusText(info).english, c.english) << c.connected << "/" << c.svcRunning;
    }
}

// Numeric fields are rewritten from their parsed values: "50x81" gives "50", "" gives "0" and
// "0042" gives "42". Text fields are copied as they are, and the entry's name is
// "ReconnectionTest".
TEST(ReconnectValuesTest, NumbersAreWrittenAsNumbersAndLineBreaksAreRefused) {
    TunnelPageValues v = TunnelOn();
    v.port = "50x81";
    v.remotePort = "";
    v.id = "0042";
    auto written = ReconnectValues(v);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->name, "ReconnectionTest");
    EXPECT_EQ(written->listenIp, "localhost");
    EXPECT_EQ(written->tunnelAddr, "tunnel.example");
    EXPECT_EQ(written->sipProxyPort, "50");
    EXPECT_EQ(written->tunnelPort, "0");
    EXPECT_EQ(written->id, "42");
    EXPECT_EQ(written->password, "pw");

    // Through a pointer to member, host, remoteHost and password each get a line feed, a carriage
    // return and an embedded NUL in turn, and every such value must make ReconnectValues return
    // nothing.
    for (std::string TunnelPageValues::*field :
         {&TunnelPageValues::host, &TunnelPageValues::remoteHost, &TunnelPageValues::password}) {
        // The length constructor keeps the NUL and the "y" after it; a plain literal would end the
        // string at the NUL.
        for (const std::string& bad : {std::string("x\ny"), std::string("x\rPassword=evil"), std::string("x\0y", 3)}) {
            TunnelPageValues b = TunnelOn();
            b.*field = bad;
            EXPECT_FALSE(ReconnectValues(b)) << ::testing::PrintToString(b.*field);
        }
    }
}

// MoveCodec swaps the selected entry with the one at selected + delta and returns the new
// selection. A move past either end, or with no selection (-1), changes nothing and returns the
// selection as given. Example: selection 1 with delta -1 gives {"B","A","C"} and returns 0.
TEST(CodecOrderTest, UpAndDownMoveTheSelectionWithinTheList) {
    struct Case {
        int selected, delta;
        int after;
        std::vector<std::string> order;
    } cases[] = {
        {1, -1, 0, {"B", "A", "C"}}, {0, -1, 0, {"A", "B", "C"}}, {2, +1, 2, {"A", "B", "C"}},
        {0, +1, 1, {"B", "A", "C"}}, {-1, +1, -1, {"A", "B", "C"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> codecs{"A", "B", "C"};
        EXPECT_EQ(MoveCodec(codecs, c.selected, c.delta), c.after);
        EXPECT_EQ(codecs, c.order);
    }
    // Up needs an index above 0. Down needs an index from 0 to count - 2, so index 2 of 3 cannot
    // move down.
    EXPECT_FALSE(CanMoveCodecUp(-1));
    EXPECT_FALSE(CanMoveCodecUp(0));
    EXPECT_TRUE(CanMoveCodecUp(1));
    EXPECT_FALSE(CanMoveCodecDown(-1, 3));
    EXPECT_FALSE(CanMoveCodecDown(2, 3));
    EXPECT_TRUE(CanMoveCodecDown(1, 3));
}
