/*
 * Checks how the settings object loads, merges, saves and deletes connection profiles, which are
 * stored as numbered Connection sections in the per-user or machine-wide ini file. Each test
 * writes ini text through the fixture, builds settings through Start, and reads values back either
 * from the object or straight from the saved file. Codec lists are merged against an available
 * list: the stored order is kept, unknown names are dropped and the rest are appended. Profile
 * indices past the end give an unnamed or the first profile rather than throwing.
 */
#include <gtest/gtest.h>

#include "tests/app/SettingsFixture.h"

namespace {

using Profiles = SettingsFixture;
using Names = std::vector<std::string>;

// Builds one Connection section per index with ProfileName p<index>; {0, 2} gives Connection0
// named p0 and Connection2 named p2, with a gap at 1.
std::string NamedSections(std::initializer_list<int> indices) {
    std::string text;
    for (int i : indices) text += "[Connection" + std::to_string(i) + "]\nProfileName=p" + std::to_string(i) + "\n";
    return text;
}

// Profile names in load order, so whole lists can be compared at once.
Names ProfileNames(const CPhoneSettings& s) {
    Names names;
    for (const auto& p : s.profiles) names.push_back(p.ProfileName);
    return names;
}

TEST_F(Profiles, LoadStopsAtTheFirstSectionWithoutAName) {
    // Index 3 is absent, so loading stops after p2 and Connection4 is never read.
    WriteUser(NamedSections({0, 1, 2, 4}));
    EXPECT_EQ(ProfileNames(*Start()), (Names{"p0", "p1", "p2"}));
    // An empty ProfileName counts as no name: Connection0 stops the load at once, Connection2 is
    // never reached, and a single "default" profile stands in for the empty list.
    WriteUser("[Connection0]\nProfileName=\n[Connection1]\nProfileName=\n" + NamedSections({2}));
    EXPECT_EQ(ProfileNames(*Start()), (Names{"default"}));
}

TEST_F(Profiles, AbsentKeysGiveDefaults) {
    // The section holds only a name, so every other field takes its default, and codecs default to
    // the full available list in its order.
    WriteUser("[Connection0]\nProfileName=x\n");
    ConnectionProfile p = Start()->GetProfile(0);
    EXPECT_EQ(p.SIPServer, "");
    EXPECT_EQ(p.SIPPortSrv, 5060);
    EXPECT_EQ(p.SIPPortLocal, 5070);
    EXPECT_EQ(p.RTPPortFirst, 42000);
    EXPECT_EQ(p.RTPPortLast, 42019);
    EXPECT_EQ(p.TAPIPort, 4300);
    EXPECT_EQ(p.STUNServer, kDefaultStunServer);
    EXPECT_EQ(p.AuthMode, 0);
    EXPECT_TRUE(p.useLocalIP);
    EXPECT_FALSE(p.useTCP);
    EXPECT_FALSE(p.UseBridge);
    EXPECT_EQ(p.BridgePort, 5080);
    EXPECT_EQ(p.BridgeRemotePort, 5090);
    EXPECT_EQ(p.BridgeRemoteID, 123456);
    EXPECT_EQ(p.BridgeRemotePassword, kDefaultBridgePassword);
    EXPECT_TRUE(p.dtmfSupportRfc && p.dtmfSupportInband && p.dtmfSupportSipinfo);
    EXPECT_EQ(p.dtmfPayload, 101);
    EXPECT_EQ(p.codecs, (Names{"PCMU", "PCMA", "GSM"}));
}

// One merge input: stored is the semicolon list from the file, and expected is the result against
// the available PCMU, PCMA, GSM.
struct MergeCase {
    const char* name;
    const char* stored;
    Names expected;
};

// gtest prints the case by its name in failure messages.
void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }

class CodecMerge : public ::testing::TestWithParam<MergeCase> {};

// Stored names stay first and in their own order when available, unknown ones are dropped, and
// available names not listed are appended in available order, so "GSM;G729;PCMA" drops G729 and
// appends PCMU. Duplicates are kept, words are trimmed of blanks and tabs, empty words vanish, and
// "pcma" does not match PCMA.
TEST_P(CodecMerge, KeepsUserOrderDropsGoneAppendsNew) {
    EXPECT_EQ(MergeCodecList(GetParam().stored, {"PCMU", "PCMA", "GSM"}), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CodecMerge,
    ::testing::Values(MergeCase{"Empty", "", {"PCMU", "PCMA", "GSM"}},
                      MergeCase{"ReversedWithUnknown", "GSM;G729;PCMA", {"GSM", "PCMA", "PCMU"}},
                      MergeCase{"TwiceListedTwice", "PCMA;PCMA", {"PCMA", "PCMA", "PCMU", "GSM"}},
                      MergeCase{"BlanksTrimmedOnBothSides", " GSM ;\tPCMU", {"GSM", "PCMU", "PCMA"}},
                      MergeCase{"EmptyWordsDropped", ";;PCMA;;", {"PCMA", "PCMU", "GSM"}},
                      MergeCase{"CaseMatters", "pcma", {"PCMU", "PCMA", "GSM"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Profiles, CodecListsMergeWithTheFrameworkAndOnlyTheFirstFillsOffered) {
    // The catalog's names carry blanks, and the offered codecs still come out trimmed.
    FixedCodecCatalog padded{{" PCMU", "PCMA ", "GSM"}};
    WriteUser("[Connection0]\nProfileName=a\ncodecs=GSM;PCMA;iLBC\n[Connection1]\nProfileName=b\ncodecs=\n");
    CPhoneSettings s;
    s.SetCodecCatalog(&padded);
    s.Load(Locations());
    EXPECT_EQ(s.offeredCodecs, (Names{"PCMU", "PCMA", "GSM"}));
    // iLBC is not available and is dropped, and PCMU is appended; the empty codecs value of the
    // second profile gives the whole list.
    EXPECT_EQ(s.profiles[0].codecs, (Names{"GSM", "PCMA", "PCMU"}));
    EXPECT_EQ(s.profiles[1].codecs, (Names{"PCMU", "PCMA", "GSM"}));
    s.Save();
    // Saved as the merged list, joined by semicolons without blanks.
    EXPECT_EQ(UserValue("Connection0", "codecs"), "GSM;PCMA;PCMU");
}

TEST_F(Profiles, WithoutTheCodecFrameworkStoredNamesSurviveASave) {
    WriteUser("[Connection0]\nProfileName=a\ncodecs=GSM; PCMA\n");
    CPhoneSettings s;
    s.Load(Locations());
    // With no catalog set on this object, stored names are only trimmed: nothing is added or
    // removed, and the save writes them back joined.
    EXPECT_EQ(s.profiles[0].codecs, (Names{"GSM", "PCMA"}));
    s.Save();
    EXPECT_EQ(UserValue("Connection0", "codecs"), "GSM;PCMA");
}

TEST_F(Profiles, SaveWritesEveryKeyInOrderAndLoadReadsThemBack) {
    auto s = Start();
    ConnectionProfile p;
    p.ProfileName = "office";
    p.SIPServer = "pbx.example";
    p.SIPPortSrv = 5062;
    p.SIPPortLocal = 5072;
    p.SetAuthExt("201");
    p.SetAuthPin("9999");
    p.SetAuthAccount("acc");
    p.SetAuthId("aid");
    p.SetAuthPwd("pw");
    p.RTPPortFirst = 40000;
    p.RTPPortLast = 40010;
    p.TAPIPort = 4400;
    p.SetSTUNServer("");
    p.AuthMode = 1;
    p.useLocalIP = false;
    p.useTCP = true;
    p.UseBridge = true;
    p.SetBridgeHost("127.0.0.1");
    p.BridgePort = 6080;
    p.SetBridgeRemoteHost("remote");
    p.BridgeRemotePort = 6090;
    p.BridgeRemoteID = 7;
    p.SetBridgeRemotePassword("secret");
    p.dtmfSupportRfc = false;
    p.dtmfSupportInband = false;
    p.dtmfSupportSipinfo = false;
    p.dtmfPayload = 96;
    p.codecs = {"GSM"};
    s->profiles.push_back(p);
    // Index 1 is the appended profile, so the next start's active profile is "office".
    s->ActiveProfile = 1;
    s->Save();

    std::string file = TempDir::Read(UserIni());
    size_t section = file.find("[Connection1]");
    ASSERT_NE(section, std::string::npos);
    std::string keys;
    // Walks the lines after the Connection1 header until one starting with '[', appending the text
    // before each '=' plus a comma; "SIPPortSrv=5062" adds "SIPPortSrv,".
    for (size_t at = file.find('\n', section) + 1; at < file.size() && file[at] != '['; at = file.find('\n', at) + 1) {
        keys += file.substr(at, file.find('=', at) - at) + ",";
    }
    // Save's key order is fixed and does not follow the order of the setter calls, so AuthId comes
    // before AuthAccount.
    EXPECT_EQ(keys,
              "ProfileName,SIPServer,SIPPortSrv,SIPPortLocal,AuthExt,AuthPin,AuthId,AuthAccount,AuthPwd,RTPPortFirst,"
              "RTPPortLast,TAPIPort,STUNServer,AuthMode,useLocalIP,useTCP,UseBridge,BridgeHost,BridgePort,"
              "BridgeRemoteHost,BridgeRemotePort,BridgeRemoteID,BridgeRemotePassword,dtmfSupportRfc,"
              "dtmfSupportInband,dtmfSupportSipinfo,dtmfPayload,codecs,");

    auto next = Start();
    ASSERT_EQ(next->profiles.size(), 2u);
    ConnectionProfile q = next->GetActiveProfile();
    EXPECT_EQ(q.GetProfileName(), "office");
    EXPECT_EQ(q.GetSIPServer(), "pbx.example");
    EXPECT_EQ(q.SIPPortSrv, 5062);
    EXPECT_EQ(q.SIPPortLocal, 5072);
    // The five auth values are joined in getter order, so a value landing in the wrong field
    // changes the string.
    EXPECT_EQ(q.GetAuthExt() + q.GetAuthPin() + q.GetAuthAccount() + q.GetAuthId() + q.GetAuthPwd(), "2019999accaidpw");
    EXPECT_EQ(q.RTPPortFirst, 40000);
    EXPECT_EQ(q.RTPPortLast, 40010);
    EXPECT_EQ(q.TAPIPort, 4400);
    EXPECT_EQ(q.GetSTUNServer(), "");  // stored empty stays empty
    EXPECT_EQ(q.AuthMode, 1);
    EXPECT_FALSE(q.useLocalIP);
    EXPECT_TRUE(q.useTCP);
    EXPECT_TRUE(q.UseBridge);
    EXPECT_EQ(q.GetBridgeHost(), "127.0.0.1");
    EXPECT_EQ(q.BridgePort, 6080);
    EXPECT_EQ(q.GetBridgeRemoteHost(), "remote");
    EXPECT_EQ(q.BridgeRemotePort, 6090);
    EXPECT_EQ(q.BridgeRemoteID, 7);
    EXPECT_EQ(q.GetBridgeRemotePassword(), "secret");
    EXPECT_FALSE(q.dtmfSupportRfc || q.dtmfSupportInband || q.dtmfSupportSipinfo);
    EXPECT_EQ(q.dtmfPayload, 96);
    // The saved "GSM" reloads with the other available codecs appended after it.
    EXPECT_EQ(q.codecs, (Names{"GSM", "PCMU", "PCMA"}));
}

// Number of profiles written before the deletion and kept after it.
struct DeleteCase {
    const char* name;
    int before;
    int after;
    bool firstRun;  // the profiles come from the machine-wide file
};

void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class ProfileDeletion : public SettingsFixture, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(ProfileDeletion, DeletedProfilesDoNotComeBack) {
    const DeleteCase& c = GetParam();
    std::string text;
    // Each section also holds SIPServer=s<index>.
    for (int i = 0; i < c.before; ++i) text += NamedSections({i}) + "SIPServer=s" + std::to_string(i) + "\n";
    // firstRun puts the profiles only in the machine-wide file, and the deletion must still hold
    // once saves go to the per-user file.
    c.firstRun ? WriteMachine(text) : WriteUser(text);
    {
        auto s = Start();
        ASSERT_EQ(static_cast<int>(s->profiles.size()), c.before);
        // Shrinking the list drops the trailing profiles before the save.
        s->profiles.resize(static_cast<size_t>(c.after));
        s->Save();
    }
    // Each dropped section's name reads back empty, so the next load stops at index after; with 13
    // profiles this covers the two-digit sections Connection10 to Connection12.
    for (int i = c.after; i < c.before; ++i) {
        EXPECT_EQ(UserValue("Connection" + std::to_string(i), "ProfileName"), "") << i;
    }
    EXPECT_EQ(static_cast<int>(Start()->profiles.size()), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProfileDeletion,
                         ::testing::Values(DeleteCase{"TwoOfFive", 5, 3, false},
                                           DeleteCase{"TwelveOfThirteen", 13, 1, false},
                                           DeleteCase{"OnFirstRun", 3, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Profiles, AddedProfilesAfterAFirstRunSaveAreDeletableToo) {
    // Growing to three profiles after a first run and shrinking back to one over two saves still
    // reloads one profile.
    WriteMachine(NamedSections({0}));
    {
        auto s = Start();
        s->profiles.push_back(s->GetProfile(0));
        s->profiles.push_back(s->GetProfile(0));
        s->Save();
        s->profiles.resize(1);
        s->Save();
    }
    EXPECT_EQ(Start()->profiles.size(), 1u);
}

TEST_F(Profiles, StaleActiveIndexNeverThrows) {
    WriteUser(NamedSections({0, 1}));
    auto s = Start();
    // With an index past the end, GetActiveProfile falls back to profile 0, GetProfile gives an
    // unnamed profile, and UpdateActiveProfile refuses and leaves the list alone.
    s->ActiveProfile = 5;
    EXPECT_EQ(s->GetActiveProfile().ProfileName, "p0");
    EXPECT_EQ(s->GetProfile(7).ProfileName, "");
    ConnectionProfile changed = s->GetProfile(1);
    changed.ProfileName = "renamed";
    EXPECT_FALSE(s->UpdateActiveProfile(changed));
    EXPECT_EQ(ProfileNames(*s), (Names{"p0", "p1"}));
    // With a valid index the update replaces that profile in place.
    s->ActiveProfile = 1;
    EXPECT_TRUE(s->UpdateActiveProfile(changed));
    EXPECT_EQ(ProfileNames(*s), (Names{"p0", "renamed"}));

    CPhoneSettings empty;  // never loaded: no profiles at all
    // Even with no profiles loaded, an unnamed profile comes back instead of an exception.
    EXPECT_EQ(empty.GetActiveProfile().ProfileName, "");
}

}  // namespace
