/*
 * Checks the global options of the settings object: defaults with no file, per-key parsing rules
 * on load, the first-run hand-over from the machine-wide file to the per-user file, saving with
 * private file modes, setters that write at once, the command-line placeholder, other stored
 * encodings, local address lookup and the default folder locations. Values that fail a load rule
 * fall back to their defaults instead of failing the load. Most tests write ini text through the
 * fixture and build settings through Start, while the last one sets the XDG variables and calls
 * Load with no arguments.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "platform/NetworkInfo.h"
#include "tests/app/SettingsFixture.h"

namespace {

using Settings = SettingsFixture;

// Every option starts at its default, and the language and skin paths resolve under the data
// folder.
TEST_F(Settings, NoFileAtAllGivesEveryDefault) {
    auto s = Start();
    EXPECT_FALSE(s->autoLogin);
    EXPECT_EQ(s->autoPopup, 1);
    EXPECT_TRUE(s->showMenuBar);
    EXPECT_TRUE(s->firstTime);
    EXPECT_FALSE(s->SuppressEarlySounds);
    EXPECT_FALSE(s->useIIS);
    EXPECT_EQ(s->infoColumns, 1);
    EXPECT_TRUE(s->showSpeedDials);
    EXPECT_TRUE(s->showExtensions);
    EXPECT_FALSE(s->showLines);
    EXPECT_FALSE(s->showQueues);
    EXPECT_EQ(s->LoggingLevel, 1);
    EXPECT_FALSE(s->NotifyTAPI);
    EXPECT_FALSE(s->NotifyEXEC);
    EXPECT_EQ(s->ExecCmdStr, "path/your.exe");
    EXPECT_EQ(s->ExecCmdParams, "-yourparam %callid%");
    EXPECT_EQ(s->Language, "strings_en.ini");
    EXPECT_EQ(s->Skin, "basic.cjstyles");
    EXPECT_EQ(s->Volume, -2000);
    EXPECT_EQ(s->registrationTime, 120);
    EXPECT_EQ(s->registrationRetryTime, 900);
    EXPECT_TRUE(s->SoftPhoneMode);
    EXPECT_EQ(s->micDeviceGuid, "");
    EXPECT_FALSE(s->minidump);
    // With no file at all, the list holds one "default" profile at index 0.
    ASSERT_EQ(s->profiles.size(), 1u);
    EXPECT_EQ(s->profiles[0].ProfileName, "default");
    EXPECT_EQ(s->ActiveProfile, 0);
    // readIniPath names the machine file even though none exists.
    EXPECT_EQ(s->readIniPath, MachineIni());
    EXPECT_EQ(s->userIniPath, UserIni());
    EXPECT_EQ(s->GetLanguageFilePath(), dir.File("data/strings_en.ini"));
    EXPECT_EQ(s->GetSkinPath(), dir.File("data/styles/basic.cjstyles"));
    // The per-user folder is created with owner-only access, mode 0700.
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("user").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// global holds the lines placed under Global, and check receives the loaded settings.
struct LoadRule {
    const char* name;
    std::string global;  // lines of section Global
    std::function<void(const CPhoneSettings&)> check;
};

void PrintTo(const LoadRule& rule, std::ostream* os) { *os << rule.name; }

class SettingsLoadRule : public SettingsFixture, public ::testing::WithParamInterface<LoadRule> {};

TEST_P(SettingsLoadRule, Applies) {
    // Two profiles are written, so ActiveProfile 1 is in range and 3 is past the end.
    WriteUser("[Global]\n" + GetParam().global + "\n[Connection0]\nProfileName=a\n[Connection1]\nProfileName=b\n");
    GetParam().check(*Start());
}

// infoColumns 7 and -1 become 1 while 0 and 4 are kept; "00" is not taken as 0 and gives the
// default 1; "Volume= -350dB" skips the blank and stops at 'd'; 99999999999 clamps to INT32_MAX;
// non-numeric text and active indices outside the list give defaults; showQueues is never read; an
// empty text stays empty; and a Language value with parent-folder steps is refused, keeping the
// default.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsLoadRule,
    ::testing::Values(
        LoadRule{"InfoColumns7Is1", "infoColumns=7", [](auto& s) { EXPECT_EQ(s.infoColumns, 1); }},
        LoadRule{"InfoColumnsNegativeIs1", "infoColumns=-1", [](auto& s) { EXPECT_EQ(s.infoColumns, 1); }},
        LoadRule{"InfoColumns4Kept", "infoColumns=4", [](auto& s) { EXPECT_EQ(s.infoColumns, 4); }},
        LoadRule{"InfoColumns0Kept", "infoColumns=0", [](auto& s) { EXPECT_EQ(s.infoColumns, 0); }},
        LoadRule{"AutoPopup2", "autoPopup=2", [](auto& s) { EXPECT_EQ(s.autoPopup, 2); }},
        LoadRule{"AutoPopup0", "autoPopup=0", [](auto& s) { EXPECT_EQ(s.autoPopup, 0); }},
        LoadRule{"LoggingLevelZero", "LoggingLevel=0", [](auto& s) { EXPECT_EQ(s.LoggingLevel, 0); }},
        LoadRule{"LoggingLevelDoubleZeroIsDefault", "LoggingLevel=00", [](auto& s) { EXPECT_EQ(s.LoggingLevel, 1); }},
        LoadRule{"IntStopsAtFirstNonDigit", "Volume= -350dB", [](auto& s) { EXPECT_EQ(s.Volume, -350); }},
        LoadRule{"NonNumericIsDefault", "registrationTime=soon", [](auto& s) { EXPECT_EQ(s.registrationTime, 120); }},
        LoadRule{"HugeNumberClamped", "registrationRetryTime=99999999999",
                 [](auto& s) { EXPECT_EQ(s.registrationRetryTime, INT32_MAX); }},
        LoadRule{"ActiveProfilePastEndIs0", "ActiveProfile=3", [](auto& s) { EXPECT_EQ(s.ActiveProfile, 0); }},
        LoadRule{"ActiveProfileNegativeIs0", "ActiveProfile=-1", [](auto& s) { EXPECT_EQ(s.ActiveProfile, 0); }},
        LoadRule{"ActiveProfileInRange", "ActiveProfile=1", [](auto& s) { EXPECT_EQ(s.ActiveProfile, 1); }},
        LoadRule{"ShowQueuesNotRead", "showQueues=1", [](auto& s) { EXPECT_FALSE(s.showQueues); }},
        LoadRule{"EmptyTextIsEmptyNotDefault", "ExecCmdStr=", [](auto& s) { EXPECT_EQ(s.ExecCmdStr, ""); }},
        LoadRule{"SoftPhoneModeOff", "SoftPhoneMode=0", [](auto& s) { EXPECT_FALSE(s.SoftPhoneMode); }},
        LoadRule{"MinidumpSetting", "minidump=1", [](auto& s) { EXPECT_TRUE(s.minidump); }},
        LoadRule{"LanguagePathRefused", "Language=../../etc/passwd",
                 [](auto& s) { EXPECT_EQ(s.Language, "strings_en.ini"); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Settings, InstallationHandsOverTheMachineLanguageOnce) {
    // Installation=1 in the machine file makes its Language win over the per-user one, and the
    // flag is written back to the machine file as "0".
    WriteMachine("[Global]\nInstallation=1\nLanguage=strings_de.ini\n");
    WriteUser("[Global]\nLanguage=strings_fr.ini\n");
    auto s = Start();
    EXPECT_EQ(s->Language, "strings_de.ini");
    EXPECT_EQ(platform::IniReadValue(MachineIni(), "Global", "Installation"), "0");
    // This run's texts still come from the file the per-user settings named.
    EXPECT_EQ(s->GetLanguageFilePath(), dir.File("data/strings_fr.ini"));
    // A per-user file exists, so this run reads it and not the machine file.
    EXPECT_EQ(s->readIniPath, UserIni());
}

TEST_F(Settings, FirstRunReadsMachineFileAndEndingBeforeSaveKeepsItsProfiles) {
    // There is no per-user file yet, so everything comes from the machine file.
    WriteMachine("[Global]\nautoLogin=1\nActiveProfile=1\n[Connection0]\nProfileName=hq\n[Connection1]\nProfileName=branch\n");
    {
        auto s = Start();
        EXPECT_EQ(s->readIniPath, MachineIni());
        EXPECT_TRUE(s->autoLogin);
        ASSERT_EQ(s->profiles.size(), 2u);
        EXPECT_EQ(s->ActiveProfile, 1);
        EXPECT_TRUE(s->SetFirstTime(false));  // the only write of a run that ends early
    }
    auto next = Start();
    // The next start finds a per-user file, and the single SetFirstTime write carried the machine
    // file's profiles and autoLogin over with it.
    EXPECT_EQ(next->readIniPath, UserIni());
    EXPECT_FALSE(next->firstTime);
    ASSERT_EQ(next->profiles.size(), 2u);
    EXPECT_EQ(next->profiles[1].ProfileName, "branch");
    EXPECT_TRUE(next->autoLogin);
}

// Save writes every option, profile fields such as AuthPin included, and the next Start reads them
// all back.
TEST_F(Settings, SaveWritesEveryOptionPrivatelyAndTheNextStartReadsThemBack) {
    auto s = Start();
    s->autoLogin = true;
    s->autoPopup = 2;
    s->Volume = -1234;
    s->SoftPhoneMode = false;
    s->micDeviceGuid = "{mic}";
    s->ExecCmdParams = "-x %CALLID%";
    s->LoggingLevel = 3;
    s->registrationTime = 60;
    s->profiles[0].AuthPin = "4321";
    EXPECT_TRUE(s->Save());
    struct stat info {};
    ASSERT_EQ(::stat(UserIni().c_str(), &info), 0);
    // The saved per-user file is owner read-write only, 0600.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(UserValue("Global", "SoftPhoneMode"), "0");
    EXPECT_EQ(UserValue("Global", "Language"), std::nullopt);  // its setter writes it, Save does not

    auto next = Start();
    EXPECT_TRUE(next->autoLogin);
    EXPECT_EQ(next->autoPopup, 2);
    EXPECT_EQ(next->Volume, -1234);
    EXPECT_FALSE(next->SoftPhoneMode);
    EXPECT_EQ(next->micDeviceGuid, "{mic}");
    // The uppercase placeholder is stored and read back unchanged.
    EXPECT_EQ(next->ExecCmdParams, "-x %CALLID%");
    EXPECT_EQ(next->LoggingLevel, 3);
    EXPECT_EQ(next->registrationTime, 60);
    EXPECT_EQ(next->profiles[0].AuthPin, "4321");
}

TEST_F(Settings, SaveKeepsOtherKeysWhenOneValueHoldsALineBreak) {
    auto s = Start();
    s->ExecCmdParams = "-x\n[Connection0]\nSIPServer=evil";
    s->autoLogin = true;
    s->Save();
    // The other keys are written, the value holding line breaks is left out entirely, and its text
    // never shows up as a SIPServer key in Connection0.
    EXPECT_EQ(UserValue("Global", "autoLogin"), "1");
    EXPECT_EQ(UserValue("Connection0", "SIPServer"), "");
    EXPECT_EQ(UserValue("Global", "ExecCmdParams"), std::nullopt);
}

TEST_F(Settings, ExistingPerUserFileIsMadePrivate) {
    WriteUser("[Global]\n");
    ::chmod(UserIni().c_str(), 0644);
    // Starting alone tightens an existing 0644 per-user file to 0600.
    Start();
    struct stat info {};
    ASSERT_EQ(::stat(UserIni().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Setters differ in order: some write the file first and set the field only if the write works,
// others set the field first and then report the write.
TEST_F(Settings, SettersWriteAndSetInTheirOrder) {
    auto s = Start();
    EXPECT_TRUE(s->SetShowLines(true));
    EXPECT_TRUE(s->showLines);
    EXPECT_EQ(UserValue("Global", "showLines"), "1");
    // The setter takes 7, a value a load turns into 1, and refuses 9, keeping 7 both in memory and
    // in the file.
    EXPECT_TRUE(s->SetInfoColumns(7));
    EXPECT_EQ(s->infoColumns, 7);
    EXPECT_FALSE(s->SetInfoColumns(9));
    EXPECT_EQ(s->infoColumns, 7);
    EXPECT_EQ(UserValue("Global", "infoColumns"), "7");
    s->SetSkin("dark.style");
    EXPECT_EQ(UserValue("Global", "Skin"), "dark.style");
    s->SetAutoLogin(true);
    // SetAutoLogin changes only the field; nothing is written until Save.
    EXPECT_EQ(UserValue("Global", "autoLogin"), std::nullopt);

    // An unwritable Phone.ini: write-first setters keep the old value.
    std::filesystem::remove(UserIni());
    // A directory at the file's path makes every write fail.
    std::filesystem::create_directory(UserIni());
    EXPECT_FALSE(s->SetShowSpeedDials(false));
    EXPECT_TRUE(s->showSpeedDials);
    EXPECT_FALSE(s->SetFirstTime(false));
    EXPECT_TRUE(s->firstTime);
    EXPECT_FALSE(s->SetInfoColumns(2));
    EXPECT_EQ(s->infoColumns, 7);
    EXPECT_FALSE(s->SetNotifyTAPI(true));  // set-first setters keep the new one
    EXPECT_TRUE(s->NotifyTAPI);
    s->SetExecCmdStr("/usr/bin/true");
    EXPECT_EQ(s->ExecCmdStr, "/usr/bin/true");
    EXPECT_TRUE(s->Save());  // reports success as callers expect
}

// At most one placeholder is replaced: the only "%callid%" in "-yourparam %callid%", the leading
// "%CALLID%" in "%CALLID% and %callid%" with the lowercase one left as it is, and only the first
// of two lowercase ones. The mixed-case "%CallId%" is left as it is.
TEST_F(Settings, ExecCmdParamsPlaceholder) {
    struct Case {
        const char* params;
        const char* expected;
    } cases[] = {
        {"-yourparam %callid%", "-yourparam 42"},
        {"%CALLID% and %callid%", "42 and %callid%"},
        {"a %callid% b %callid%", "a 42 b %callid%"},
        {"-p %CallId%", "-p %CallId%"},
        {"none", "none"},
    };
    // One settings object is reused, and only ExecCmdParams changes between cases.
    CPhoneSettings s;
    for (const Case& c : cases) {
        s.ExecCmdParams = c.params;
        EXPECT_EQ(s.GetExecCmdParams("42"), c.expected) << c.params;
    }
}

// Produces the bytes a UTF-16 little-endian file with a byte order mark holds: the mark FF FE,
// then each 16-bit unit low byte first, so u'A' becomes 0x41 0x00.
std::string Utf16LeWithBom(const std::u16string& text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

struct StoredForm {
    const char* name;
    std::string bytes;  // the per-user Phone.ini as written by another editor
};

void PrintTo(const StoredForm& form, std::ostream* os) { *os << form.name; }

class SettingsStoredForm : public SettingsFixture, public ::testing::WithParamInterface<StoredForm> {};

// One set of settings in the forms a hand-edited or older Phone.ini takes;
// every form reads back the same keys and profiles.
TEST_P(SettingsStoredForm, ReadsBackUnchanged) {
    WriteUser(GetParam().bytes);
    auto s = Start();
    // The per-user file exists, so it is the one read.
    EXPECT_EQ(s->readIniPath, UserIni());
    EXPECT_TRUE(s->autoLogin);
    EXPECT_EQ(s->Volume, -1500);
    // Non-ASCII text from either form comes back as UTF-8 bytes.
    EXPECT_EQ(s->ExecCmdStr, "/opt/caf\xC3\xA9 tools/notify");
    // The outer quotes are stripped and the inner ones kept.
    EXPECT_EQ(s->ExecCmdParams, "-t \"a b\" %callid%");
    EXPECT_EQ(s->ActiveProfile, 1);
    ASSERT_EQ(s->profiles.size(), 2u);
    EXPECT_EQ(s->profiles[0].ProfileName, "B\xC3\xBCro \xE2\x82\xAC");
    EXPECT_EQ(s->profiles[0].SIPServer, "pbx.example");
    EXPECT_EQ(s->profiles[0].SIPPortSrv, 5062);
    // Only the first '=' splits key from value, and ';' stays part of a plain value.
    EXPECT_EQ(s->profiles[0].AuthPwd, "p=w;rd");
    EXPECT_EQ(s->profiles[1].ProfileName, "Home");
    EXPECT_EQ(s->profiles[1].AuthExt, "201");
    // The stored PCMA;PCMU gets GSM appended from the available list.
    EXPECT_EQ(s->profiles[1].codecs, (std::vector<std::string>{"PCMA", "PCMU", "GSM"}));
    EXPECT_EQ(s->GetActiveProfile().ProfileName, "Home");
}

// The same settings as UTF-16LE with a byte order mark and CRLF endings, and as plain text with
// each value in double or single quotes.
INSTANTIATE_TEST_SUITE_P(
    Forms, SettingsStoredForm,
    ::testing::Values(
        StoredForm{"Utf16LeWithBom",
                   Utf16LeWithBom(u"[Global]\r\nautoLogin=1\r\nVolume=-1500\r\n"
                                  u"ExecCmdStr=/opt/caf\u00E9 tools/notify\r\nExecCmdParams=-t \"a b\" %callid%\r\n"
                                  u"ActiveProfile=1\r\n"
                                  u"[Connection0]\r\nProfileName=B\u00FCro \u20AC\r\nSIPServer=pbx.example\r\n"
                                  u"SIPPortSrv=5062\r\nAuthPwd=p=w;rd\r\n"
                                  u"[Connection1]\r\nProfileName=Home\r\nAuthExt=201\r\ncodecs=PCMA;PCMU\r\n")},
        StoredForm{"QuotedValues",
                   "[Global]\nautoLogin=\"1\"\nVolume='-1500'\n"
                   "ExecCmdStr=\"/opt/caf\xC3\xA9 tools/notify\"\nExecCmdParams=\"-t \"a b\" %callid%\"\n"
                   "ActiveProfile=\"1\"\n"
                   "[Connection0]\nProfileName=\"B\xC3\xBCro \xE2\x82\xAC\"\nSIPServer='pbx.example'\n"
                   "SIPPortSrv=\"5062\"\nAuthPwd=\"p=w;rd\"\n"
                   "[Connection1]\nProfileName=\"Home\"\nAuthExt=\"201\"\ncodecs=\"PCMA;PCMU\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsLocalIP, FirstNonLoopbackAddressOnceAndLoopbackWithoutOne) {
    platform::FakeNetworkInfo net;
    // Rows hold index, address, mask and name; the first row is the loopback interface, so the
    // second, eth0, gives the expected address.
    net.rows = {{1, 0x7F000001, 0xFF000000, "lo"}, {2, 0xC0A80107, 0xFFFFFF00, "eth0"}, {3, 0x0A000001, 0xFF000000, "eth1"}};
    CPhoneSettings s;
    s.SetNetworkInfo(&net);
    EXPECT_EQ(s.GetLocalIP(), "192.168.1.7");
    net.rows.clear();
    EXPECT_EQ(s.GetLocalIP(), "192.168.1.7");  // computed once per process

    // A second object over the now empty table answers with the loopback address text.
    CPhoneSettings alone;
    alone.SetNetworkInfo(&net);
    EXPECT_EQ(alone.GetLocalIP(), "127.0.0.1");
}

}  // namespace

namespace {

TEST(SettingsLocationsTest, DefaultLoadUsesTheXdgFoldersAndTheProgramDataFolder) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.File("home-config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", dir.File("etc-xdg").c_str(), 1);
    // Only the machine-wide file exists, in the program's folder under XDG_CONFIG_DIRS.
    std::filesystem::create_directories(dir.File("etc-xdg/tevra"));
    dir.Write("etc-xdg/tevra/Phone.ini", "[Global]\nautoPopup=2\n");
    CPhoneSettings s;
    ASSERT_TRUE(s.Load());
    EXPECT_EQ(s.readIniPath, dir.File("etc-xdg/tevra/Phone.ini"));
    // The per-user path is built under XDG_CONFIG_HOME although no file exists there.
    EXPECT_EQ(s.userIniPath, dir.File("home-config/tevra/Phone.ini"));
    EXPECT_EQ(s.autoPopup, 2);
    // The data folder comes from the build-time directory, lexically normalised.
    EXPECT_EQ(s.dataFolder, std::filesystem::path(TEVRA_BUILD_DATA_DIR).lexically_normal().string());
    // A known key returns its text rather than the fallback "x".
    EXPECT_EQ(s.GetString("main.title", "x"), "Tevra VoIP Client");
}

}  // namespace
