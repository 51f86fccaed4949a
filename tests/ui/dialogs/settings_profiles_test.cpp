// The connection settings' profile handling without widgets: names of new
// profiles, their defaults, the server text, rename and delete rules, and
// what OK, Apply, Cancel and Escape leave in memory and in Phone.ini.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "SettingsDialogFixture.h"
#include "ui/dialogs/ConnectionSettingsModel.h"

using ::testing::ElementsAre;

// Candidates are tried in the order "New profile", "New profile 1", "New profile 2", and so on,
// and the first one not in the list wins. Gaps are reused: {"New profile", "New profile 2"} gives
// "New profile 1".
TEST(NewProfileNameTest, TakesTheFirstFreeNameInCounterOrder) {
    struct Case {
        std::vector<std::string> existing;
        std::string expected;
    } cases[] = {
        {{}, "New profile"},
        {{"Office"}, "New profile"},
        {{"New profile"}, "New profile 1"},
        {{"New profile", "New profile 1"}, "New profile 2"},
        {{"New profile 1"}, "New profile"},
        {{"New profile", "New profile 2"}, "New profile 1"},
        {{"new profile"}, "New profile"},  // exact comparison
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConnectionSettingsModel::NewProfileName(c.existing), c.expected)
            << ::testing::PrintToString(c.existing);
    }
}

// The split is at the last colon: the text before it is the server and the text after it is the
// port. Empty or non-numeric port text gives 0, so "a:b:5080" becomes server "a:b" with port 5080.
// With no colon the whole text is the server and SIPPortSrv keeps its earlier 7777.
TEST(ServerAddressTest, TheTextAfterTheLastColonIsThePort) {
    struct Case {
        std::string text;
        std::string server;
        int32_t port;
    } cases[] = {
        {"10.0.0.5:5070", "10.0.0.5", 5070},
        {"pbx.example", "pbx.example", 7777},  // port left alone
        {"host:abc", "host", 0},
        {"a:b:5080", "a:b", 5080},
        {"host:", "host", 0},
    };
    for (const Case& c : cases) {
        ConnectionProfile p;
        p.SIPPortSrv = 7777;
        p.SetServerAddress(c.text);
        EXPECT_EQ(p.SIPServer, c.server) << c.text;
        EXPECT_EQ(p.SIPPortSrv, c.port) << c.text;
    }
}

// The later tests show the fixture's settings start with two profiles, "Office" at index 0 and
// "Provider" at index 1, with profile 0 active.
class ProfilesModelTest : public SettingsDialogFixture {
protected:
    std::unique_ptr<ConnectionSettingsModel> model;
    void SetUp() override {
        SettingsDialogFixture::SetUp();
        // The model works on the fixture's settings and records engine calls in actions; Begin
        // runs before any test touches it.
        model = std::make_unique<ConnectionSettingsModel>(*settings, &actions);
        model->Begin();
    }
    // Passing the shown form back unchanged stands for a user who edited none of the visible
    // fields.
    ProfileForm Shown() const { return model->ShownForm(); }
    // A std::monostate stands for no open settings page, so no page values are stored along with
    // the form.
    NetPageValues NoPage() const { return std::monostate{}; }
};

// Add appends the new profile after the two existing ones at index 2 and selects it, while
// ActiveProfile stays 0. Profile 0's password does not carry over, so the new profile gets
// defaults and is not a copy of the selected one.
TEST_F(ProfilesModelTest, AddAppendsAProfileWithTheDefaultsWithoutMakingItActive) {
    settings->profiles[0].BridgeRemotePassword = "secret";
    int index = model->Add(Shown(), NoPage());
    EXPECT_EQ(index, 2);
    EXPECT_EQ(model->Selection(), 2);
    EXPECT_EQ(settings->ActiveProfile, 0);
    const ConnectionProfile& p = settings->profiles[2];
    EXPECT_EQ(p.ProfileName, "New profile");
    EXPECT_EQ(p.BridgePort, 5081);
    EXPECT_EQ(p.BridgeHost, "127.0.0.1");
    EXPECT_TRUE(p.useLocalIP);
    EXPECT_FALSE(p.useTCP);
    EXPECT_FALSE(p.UseBridge);
    EXPECT_EQ(p.BridgeRemotePassword, "");
    EXPECT_EQ(p.SIPPortSrv, 5060);
    EXPECT_EQ(p.SIPPortLocal, 5070);
    EXPECT_EQ(p.RTPPortFirst, 42000);
    EXPECT_EQ(p.RTPPortLast, 42019);
    EXPECT_EQ(p.BridgeRemoteID, 123456);
    EXPECT_EQ(p.AuthMode, 0);
    EXPECT_EQ(p.STUNServer, kDefaultStunServer);
    EXPECT_THAT(p.codecs, ElementsAre("PCMU", "PCMA", "GSM"));
}

TEST_F(ProfilesModelTest, TheVisibleFieldsAreStoredBeforeAnotherProfileIsShown) {
    ProfileForm form = Shown();
    form.server = "10.0.0.5:5070";
    form.port = "5060";
    form.phoneSystem = false;
    form.account = "acct";
    model->Select(1, form, NoPage());
    EXPECT_EQ(settings->profiles[0].SIPServer, "10.0.0.5");
    EXPECT_EQ(settings->profiles[0].SIPPortSrv, 5060);
    EXPECT_EQ(settings->profiles[0].AuthMode, 1);
    EXPECT_EQ(settings->profiles[0].AuthAccount, "acct");
    EXPECT_EQ(settings->profiles[0].AuthExt, "201");  // the other mode's fields are kept
    EXPECT_EQ(Shown().server, "sip.example");
    EXPECT_FALSE(Shown().phoneSystem);
}

// Empty names and exact copies of another profile's name are refused. A name that differs only in
// case ("provider") is accepted, and so is the profile's own name ("Office"). The name is reset
// before each case so every case starts from "Office".
TEST_F(ProfilesModelTest, RenameRefusesEmptyAndExactDuplicateNames) {
    struct Case {
        std::string name;
        bool accepted;
    } cases[] = {{"", false}, {"Provider", false}, {"provider", true}, {"Office", true}, {"Home", true}};
    for (const Case& c : cases) {
        settings->profiles[0].ProfileName = "Office";
        EXPECT_EQ(model->Rename(0, c.name), c.accepted) << c.name;
        EXPECT_EQ(settings->profiles[0].ProfileName, c.accepted ? c.name : "Office") << c.name;
    }
}

TEST_F(ProfilesModelTest, DeleteSelectsTheProfileInItsPlaceAndMakesItActive) {
    // After the two Adds the list is Office, Provider, New profile, New profile 1. Delete selects,
    // and makes active, the profile that moved into the removed place, or the one before it when
    // the last was removed.
    for (int i = 0; i < 2; ++i) model->Add(Shown(), NoPage());  // Office, Provider, New profile, New profile 1
    struct Case {
        int selected;
        int expected;
        std::vector<std::string> after;
    } cases[] = {
        {3, 2, {"Office", "Provider", "New profile"}},  // the last: the one before it
        {0, 0, {"Provider", "New profile"}},            // another: the one that moved up
    };
    for (const Case& c : cases) {
        model->Select(c.selected, Shown(), NoPage());
        ASSERT_TRUE(model->Delete());
        EXPECT_EQ(model->Selection(), c.expected);
        EXPECT_EQ(settings->ActiveProfile, c.expected);
        EXPECT_EQ(Names(), c.after);
    }
    // Selection 0 is now Provider, so this leaves only "New profile". A further Delete is refused
    // and the Delete button is disabled.
    model->Delete();
    EXPECT_EQ(Names(), std::vector<std::string>{"New profile"});
    EXPECT_FALSE(model->Delete()) << "the only profile stays";
    EXPECT_FALSE(model->DeleteEnabled());
}

TEST_F(ProfilesModelTest, CancelRestoresTheListButEscapeKeepsTheChangesInMemoryOnly) {
    // After the Add and the delete of Office, memory holds Provider and New profile. The Phone.ini
    // text is captured to show that neither Escape nor Cancel writes the file.
    model->Add(Shown(), NoPage());
    model->Select(0, Shown(), NoPage());
    model->Delete();
    ASSERT_EQ(Names(), (std::vector<std::string>{"Provider", "New profile"}));
    const std::string before = TempDir::Read(UserIni());

    // Escape: the dialog may close, the store keeps the edits unwritten.
    EXPECT_TRUE(model->EscapeCloses());
    EXPECT_EQ(TempDir::Read(UserIni()), before);

    // Cancel brings back Office and Provider in memory. ActiveProfile is not reset and keeps the 0
    // that Delete set.
    model->Cancel();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Office", "Provider"}));
    EXPECT_EQ(settings->ActiveProfile, 0) << "Cancel keeps the index Delete set";
    EXPECT_EQ(TempDir::Read(UserIni()), before);
}

// Apply writes to Phone.ini (profile 0's AuthExt becomes "305") and becomes the point Cancel
// returns to. The applied Add survives, and the later rename to "Home" is undone in memory while
// the file still has "New profile".
TEST_F(ProfilesModelTest, ApplyWritesAndMovesTheCancelPoint) {
    ProfileForm form = Shown();
    form.extension = "305";
    model->Apply(form, NoPage());
    EXPECT_EQ(Saved(0, "AuthExt"), "305");
    model->Add(Shown(), NoPage());
    model->Apply(Shown(), NoPage());
    model->Rename(2, "Home");
    model->Cancel();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Office", "Provider", "New profile"}));
    EXPECT_EQ(Saved(2, "ProfileName"), "New profile");
}

// Each case is {commit, stale active index, expected}. Without commit, Ok keeps ActiveProfile at 0
// although profile 1 is selected. With commit, the selection becomes active. An active index with
// no profile (5) also gives way to the selection. Either way the value is written to
// Global/ActiveProfile.
TEST_F(ProfilesModelTest, OkMakesTheSelectionActiveOnlyWhenCommittingOrTheActiveIndexIsGone) {
    struct Case {
        bool commit;
        int staleActive;  // -1: keep 0
        int expectedActive;
    } cases[] = {{false, -1, 0}, {true, -1, 1}, {false, 5, 1}};
    for (const Case& c : cases) {
        settings->ActiveProfile = 0;
        ConnectionSettingsModel m(*settings, &actions);
        m.SetCommit(c.commit);
        m.Begin();
        m.Select(1, m.ShownForm(), NoPage());
        // The stale index is set after Begin and Select, so only Ok sees it.
        if (c.staleActive >= 0) settings->ActiveProfile = c.staleActive;
        m.Ok(m.ShownForm(), NoPage());
        EXPECT_EQ(settings->ActiveProfile, c.expectedActive) << c.commit;
        EXPECT_EQ(UserValue("Global", "ActiveProfile"), std::to_string(c.expectedActive));
    }
}

// Storing the codec page of the active profile 0 sends the order to the engine once. After profile
// 1 is selected, its new order is kept in the profile but makes no second engine call.
TEST_F(ProfilesModelTest, OnlyTheActiveProfilesCodecOrderReachesTheEngine) {
    model->StorePage(CodecsPageValues{{"GSM", "PCMU", "PCMA"}});
    ASSERT_EQ(actions.codecCalls.size(), 1u);
    EXPECT_THAT(actions.codecCalls[0], ElementsAre("GSM", "PCMU", "PCMA"));

    model->Select(1, Shown(), NoPage());
    model->StorePage(CodecsPageValues{{"GSM", "PCMA", "PCMU"}});
    EXPECT_EQ(actions.codecCalls.size(), 1u) << "an inactive profile's order went to the engine";
    EXPECT_THAT(settings->profiles[1].codecs, ElementsAre("GSM", "PCMA", "PCMU"));
}

// The order reaches the engine when the page is stored; Cancel takes it back,
// Apply makes it the order Cancel goes back to.
TEST_F(ProfilesModelTest, CancelGivesTheEngineBackTheStoredCodecOrder) {
    // Profile 0's stored order is kept so it can be compared with what Cancel sends back to the
    // engine.
    const std::vector<std::string> stored = settings->profiles[0].codecs;
    model->Cancel();
    EXPECT_TRUE(actions.codecCalls.empty()) << "nothing was sent, nothing to take back";

    // Once an order has been sent, Cancel sends the stored order as a second call and restores the
    // profile's list.
    model->StorePage(CodecsPageValues{{"GSM", "PCMU", "PCMA"}});
    model->Cancel();
    ASSERT_EQ(actions.codecCalls.size(), 2u);
    EXPECT_EQ(actions.codecCalls[1], stored);
    EXPECT_EQ(settings->profiles[0].codecs, stored);

    // After Apply the new order is the cancel point. Cancel then sends nothing, the call count
    // stays 3 and PCMA, GSM, PCMU remain.
    model->StorePage(CodecsPageValues{{"PCMA", "GSM", "PCMU"}});
    model->Apply(Shown(), NoPage());
    model->Cancel();
    EXPECT_EQ(actions.codecCalls.size(), 3u) << "an applied order stays";
    EXPECT_THAT(settings->profiles[0].codecs, ElementsAre("PCMA", "GSM", "PCMU"));
}

// On the store with two profiles, DeleteProfile(7) returns -1 and SetProfile at index 2, one past
// the end, returns false; the list size stays 2.
TEST_F(ProfilesModelTest, StoreDeleteProfileRefusesAnIndexPastTheEnd) {
    EXPECT_EQ(settings->DeleteProfile(7), -1);
    EXPECT_EQ(settings->profiles.size(), 2u);
    EXPECT_FALSE(settings->SetProfile(2, ConnectionProfile()));
    EXPECT_EQ(settings->profiles.size(), 2u);
}
