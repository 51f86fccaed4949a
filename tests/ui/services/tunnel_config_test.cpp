/*
 * Tests BringInLine, which creates or updates the tunnel service's ini file from a connection
 * profile and returns an optional bool telling whether the file changed. They also cover
 * ListsOurBridge, which decides whether a Bridges value names the softphone's section, and
 * WritePageValues, which writes a settings page's text fields. The fixture's file sits in a
 * "tevra" subfolder that does not exist until something creates it. Value reads a key with
 * "<absent>" as its default, and Mode returns the file's permission bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "app/ConnectionProfile.h"
#include "platform/IniFile.h"
#include "tests/ini/TempDir.h"
#include "ui/services/TunnelConfigFile.h"

namespace {

// Bridge on and every tunnel field set. Tests change one field of it at a time.
ConnectionProfile TunnelProfile() {
    ConnectionProfile profile;
    profile.ProfileName = "Office";
    profile.UseBridge = true;
    profile.BridgeRemoteHost = "pbx.example.org";
    profile.BridgeRemotePort = 5090;
    profile.BridgeRemoteID = 4711;
    profile.BridgeRemotePassword = "s3cret";
    profile.BridgePort = 5080;
    return profile;
}

class TunnelConfigFile : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.File("tevra/TevraTunnel.ini");

    std::string Value(const char* section, const char* key) const {
        return platform::IniReadString(path, section, key, "<absent>");
    }
    mode_t Mode() const {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0);
        // Masking with 0777 drops the file-type bits, so 0600 means read and write for the owner
        // only.
        return info.st_mode & 0777;
    }
};

TEST_F(TunnelConfigFile, FirstWriteCreatesAPrivateFileWithDefaultsAndTheProfile) {
    auto changed = tunnelcfg::BringInLine(path, TunnelProfile());
    ASSERT_TRUE(changed.has_value());
    EXPECT_TRUE(*changed);
    EXPECT_EQ(Mode(), 0600u);

    const char* expected[][3] = {
        {"Bridge", "ListenIP", "127.0.0.1"},      {"Bridge", "ListenPort", "6090"},
        {"Bridge", "Bridges", "TevraVoipClient"}, {"TevraVoipClient", "Name", "Office"},
        {"TevraVoipClient", "TunnelAddr", "pbx.example.org"}, {"TevraVoipClient", "TunnelPort", "5090"},
        {"TevraVoipClient", "ID", "4711"},        {"TevraVoipClient", "Password", "s3cret"},
        {"TevraVoipClient", "SipProxyPort", "5080"},
    };
    for (const auto& row : expected) EXPECT_EQ(Value(row[0], row[1]), row[2]) << row[0] << "/" << row[1];
    // Written key by key in this order, listener section first.
    EXPECT_EQ(TempDir::Read(path),
              "[Bridge]\nListenIP=127.0.0.1\nListenPort=6090\nBridges=TevraVoipClient\n"
              "[TevraVoipClient]\nName=Office\nTunnelAddr=pbx.example.org\nTunnelPort=5090\nID=4711\n"
              "Password=s3cret\nSipProxyPort=5080\n");
}

// The service binds its listener to an address; "localhost", which earlier
// versions wrote, made every start of it log a Critical listen failure.
TEST_F(TunnelConfigFile, AStoredLocalhostBecomesTheLoopbackAddressTheServiceAccepts) {
    ASSERT_TRUE(tunnelcfg::BringInLine(path, TunnelProfile()).has_value());
    ASSERT_TRUE(platform::IniWriteString(path, "Bridge", "ListenIP", "LocalHost"));
    EXPECT_EQ(tunnelcfg::BringInLine(path, TunnelProfile()), std::optional<bool>(true));
    EXPECT_EQ(Value("Bridge", "ListenIP"), "127.0.0.1");
    ASSERT_TRUE(platform::IniWriteString(path, "Bridge", "ListenIP", "0.0.0.0"));
    EXPECT_EQ(tunnelcfg::BringInLine(path, TunnelProfile()), std::optional<bool>(false));
    EXPECT_EQ(Value("Bridge", "ListenIP"), "0.0.0.0");
}

// Writing the same profile again returns false and leaves the file byte for byte. Each
// single-field change returns true. Going back to the base profile returns true again, so every
// case starts from the same file.
TEST_F(TunnelConfigFile, OnlyADifferentValueCountsAsAChange) {
    ASSERT_TRUE(tunnelcfg::BringInLine(path, TunnelProfile()).has_value());
    std::string before = TempDir::Read(path);
    EXPECT_EQ(tunnelcfg::BringInLine(path, TunnelProfile()), std::optional<bool>(false));
    EXPECT_EQ(TempDir::Read(path), before);

    struct Case {
        const char* what;
        void (*change)(ConnectionProfile&);
    } cases[] = {
        {"password", [](ConnectionProfile& p) { p.BridgeRemotePassword = "other"; }},
        {"remote host", [](ConnectionProfile& p) { p.BridgeRemoteHost = "10.1.2.3"; }},
        {"remote port", [](ConnectionProfile& p) { p.BridgeRemotePort = 5091; }},
        {"bridge id", [](ConnectionProfile& p) { p.BridgeRemoteID = 1; }},
        {"name", [](ConnectionProfile& p) { p.ProfileName = "Home"; }},
        {"local SIP port", [](ConnectionProfile& p) { p.BridgePort = 5082; }},
    };
    for (const Case& c : cases) {
        ConnectionProfile changed = TunnelProfile();
        c.change(changed);
        EXPECT_EQ(tunnelcfg::BringInLine(path, changed), std::optional<bool>(true)) << c.what;
        EXPECT_EQ(tunnelcfg::BringInLine(path, TunnelProfile()), std::optional<bool>(true)) << c.what;
    }
}

// An administrator's file has its own listener, another bridge, a logger section, a leading
// comment and mode 0644. BringInLine appends the softphone's name to Bridges after a space and
// keeps every other value and the comment. It also narrows the mode to 0600.
TEST_F(TunnelConfigFile, KeepsTheListenerAndEverythingElseThatIsThere) {
    std::filesystem::create_directories(dir.File("tevra"));
    dir.Write("tevra/TevraTunnel.ini",
              "; written by the administrator\n"
              "[Bridge]\nListenIP=0.0.0.0\nListenPort=7000\nBridges=Central\n"
              "[Central]\nTunnelAddr=10.9.9.9\nID=7\n"
              "[Logger]\nLevel=5\n");
    ::chmod(path.c_str(), 0644);

    EXPECT_EQ(tunnelcfg::BringInLine(path, TunnelProfile()), std::optional<bool>(true));
    EXPECT_EQ(Mode(), 0600u);
    EXPECT_EQ(Value("Bridge", "ListenIP"), "0.0.0.0");
    EXPECT_EQ(Value("Bridge", "ListenPort"), "7000");
    EXPECT_EQ(Value("Bridge", "Bridges"), "Central TevraVoipClient");
    EXPECT_EQ(Value("Central", "TunnelAddr"), "10.9.9.9");
    EXPECT_EQ(Value("Central", "ID"), "7");
    EXPECT_EQ(Value("Logger", "Level"), "5");
    EXPECT_EQ(TempDir::Read(path).rfind("; written by the administrator\n", 0), 0u);
}

// Bridges is matched word by word, ignoring case and repeated spaces. A word that only contains
// the name, such as "OldTevraVoipClient2", does not count.
TEST(TunnelBridgeList, OurBridgeMustBeAWordOfTheList) {
    struct Case {
        const char* bridges;
        bool listed;
    } cases[] = {
        {"TevraVoipClient", true},
        {"Central  TevraVoipClient", true},
        {"tevravoipclient Central", true},
        {"", false},
        {"Central", false},
        // Only a whole name makes the service load our section.
        {"OldTevraVoipClient2", false},
    };
    for (const Case& c : cases) EXPECT_EQ(tunnelcfg::ListsOurBridge(c.bridges), c.listed) << c.bridges;
}

// The page fields are, in order: name, listen IP, tunnel address, tunnel port, ID, password and
// local SIP port. They are written as typed, while ListenPort and Bridges keep what BringInLine
// wrote.
TEST_F(TunnelConfigFile, PageValuesAreWrittenAsTypedAndLeaveTheRestAlone) {
    ASSERT_TRUE(tunnelcfg::BringInLine(path, TunnelProfile()).has_value());
    tunnelcfg::PageValues page{"Remote", "127.0.0.1", "203.0.113.5", "6000", "99", "pw two", "5085"};
    ASSERT_TRUE(tunnelcfg::WritePageValues(path, page));
    EXPECT_EQ(Value("Bridge", "ListenIP"), "127.0.0.1");
    EXPECT_EQ(Value("Bridge", "ListenPort"), "6090");
    EXPECT_EQ(Value("Bridge", "Bridges"), "TevraVoipClient");
    EXPECT_EQ(Value("TevraVoipClient", "Name"), "Remote");
    EXPECT_EQ(Value("TevraVoipClient", "TunnelAddr"), "203.0.113.5");
    EXPECT_EQ(Value("TevraVoipClient", "TunnelPort"), "6000");
    EXPECT_EQ(Value("TevraVoipClient", "ID"), "99");
    EXPECT_EQ(Value("TevraVoipClient", "Password"), "pw two");
    EXPECT_EQ(Value("TevraVoipClient", "SipProxyPort"), "5085");

    // A line break would add keys of its own: refused, file unchanged.
    std::string before = TempDir::Read(path);
    // A value holding a line break is refused as a whole, so no field of the page is written.
    page.password = "x\nID=1";
    EXPECT_FALSE(tunnelcfg::WritePageValues(path, page));
    EXPECT_EQ(TempDir::Read(path), before);
}

}  // namespace
