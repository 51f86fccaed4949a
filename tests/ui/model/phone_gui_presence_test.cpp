// The phone system's records of the user's own extension in the window.
#include "tests/ui/model/PhoneGuiFixture.h"

namespace {

// Builds the user's own extension record: the id is "Dn" plus the number, so "100" gives "Dn100",
// and the byte passed in is stored unchanged in away.
PresenceInfo Extension(const std::string& dn, uint8_t bits) {
    PresenceInfo info;
    info.id = "Dn" + dn;
    info.dn = dn;
    info.away = bits;
    return info;
}

// Builds a call record keyed "Cn" plus the number plus "-1"; CallRecord("100", "Held", "305") gets
// id "Cn100-1", the key the owner-name entries in the tests below are stored under.
PresenceInfo CallRecord(const std::string& dn, const std::string& state, const std::string& other) {
    PresenceInfo info;
    info.id = "Cn" + dn + "-1";
    info.dn = dn;
    info.state = state;
    info.other = other;
    return info;
}

}  // namespace

// Starting as extension 100 checks Available; the 0x0A record with the away flag must move the
// check to Away, take the phone status offline, show the presence text and check QueueLogin, with
// the queue log line written exactly once.
TEST_F(PhoneGuiTest, OwnRecordAwayAndInQueues) {
    StartAs("100");
    ASSERT_TRUE(view.Checked(ViewCommand::Available));
    gui->UpdateOwnPresence(Extension("100", 0x0A), /*away=*/true);
    EXPECT_TRUE(view.Checked(ViewCommand::Away));
    EXPECT_FALSE(view.Checked(ViewCommand::Available));
    EXPECT_FALSE(gui->GetPhoneStatus()->IsOnline());
    EXPECT_EQ(view.Presence(), "Away") << "the status is shown again";
    EXPECT_TRUE(view.Checked(ViewCommand::QueueLogin));
    EXPECT_FALSE(view.Checked(ViewCommand::QueueLogout));
    EXPECT_EQ(trace.Count("log:PhoneGui::SetIsInQueues() - set(true)\n"), 1u);

    // The trace is cleared so the second record is judged alone: it keeps the away flag but
    // carries another byte, so the presence must not be shown again while the queue commands swap.
    trace.Clear();
    gui->UpdateOwnPresence(Extension("100", 0x06), /*away=*/true);  // still away, out of the queues
    EXPECT_EQ(trace.Count("v:presence [Away]"), 0u) << "an agreeing away flag shows nothing again";
    EXPECT_TRUE(view.Checked(ViewCommand::QueueLogout));
    EXPECT_FALSE(view.Checked(ViewCommand::QueueLogin));
}

// Records for extension 101 belong to someone else, so neither the presence nor the call record
// may touch the view; the 255 record is the user's own but still leaves no trace.
TEST_F(PhoneGuiTest, OtherRecordsAndRecordsWithoutStatusChangeNothing) {
    StartAs("100");
    gui->UpdateOwnPresence(Extension("101", 0x0A), true);
    gui->OnCallPresence(CallRecord("101", "Ringing", "305"));
    EXPECT_TRUE(trace.Lines().empty());
    gui->UpdateOwnPresence(Extension("100", 255), false);  // no status attribute
    EXPECT_TRUE(trace.Lines().empty());
}

// Going offline checks only Away and notifies once; going back online must uncheck Away before it
// checks Available, so the order of the expected view lines is part of the test.
TEST_F(PhoneGuiTest, OnlineCommandChecksOnlyWhatChanged) {
    gui->SetOnline(false);
    EXPECT_FALSE(gui->GetPhoneStatus()->IsOnline());
    EXPECT_EQ(trace.With("v:"), (std::vector<std::string>{"check Away 1"}));
    EXPECT_EQ(trace.Count("p:Notify"), 1u);
    trace.Clear();
    gui->SetOnline(true);
    EXPECT_EQ(trace.With("v:"), (std::vector<std::string>{"check Away 0", "check Available 1"}));
}

// In presence-only mode each call record for extension 100 sets the status line and dial edit.
// Only "Ringing" raises the incoming-call notice; every other state hides it, and the lowercase
// "ringing" step shows that the match is case-sensitive.
TEST_F(PhoneGuiTest, DeskPhoneCallsDriveTheStatusLineAndNotice) {
    ASSERT_TRUE(gui->Initialize());
    LoginParams login;
    login.user = "100";
    ASSERT_TRUE(gui->Subscribe(login));
    Status(kPhonePresenceOnly);
    // The name stored under the call record's key becomes the "Anna" half of the label checked
    // after the loop.
    links.ownerNames["Cn100-1"] = "Anna";
    trace.Clear();

    struct Step {
        const char* state;
        const char* status;
        const char* dial;
        bool ringing;
    };
    const Step steps[] = {
        {"Ringing", "Ringing", "305", true},    {"Established", "Connected", "305", false},
        {"Held", "On Hold", "305", false},      {"Holding", "On Hold", "305", false},
        {"Alerting", "Dialing", "305", false},  {"Open", "On Hook", "", false},
        {"Closed", "Unknown", "", false},       {"Invalid", "Unknown", "", false},
        {"ringing", "", "305", false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.state);
        trace.Clear();
        gui->OnCallPresence(CallRecord("100", s.state, "305"));
        EXPECT_EQ(view.Status(), s.status);
        EXPECT_EQ(view.DialEdit(), s.dial);
        EXPECT_EQ(trace.Count("w:NotifyIncomingCall 305"), s.ringing ? 1u : 0u);
        EXPECT_EQ(trace.Count("v:notice main.msg.df_rng [Desk Phone is ringing] 305"), s.ringing ? 1u : 0u);
        EXPECT_EQ(trace.Count("v:hideNotice"), s.ringing ? 0u : 1u);
    }
    // Held and Holding both show On Hold above, yet the held status line ending in 0 must never
    // appear here, unlike in presence-only mode in the next test.
    EXPECT_EQ(trace.Count("v:status main.dsp.lstatus.held [On Hold] 0"), 0u);
    // The looked-up name follows the extension, so "100" and "Anna" give "100 Anna" in both the
    // model and the label.
    EXPECT_EQ(gui->GetOwnDisplayName(), "100 Anna");
    EXPECT_EQ(view.Label(), "100 Anna");
}

// In soft-phone mode a held record only looks up the owner's name and sets the label. After
// switching to presence-only, the same record sets the held status line and reuses the name it
// already has.
TEST_F(PhoneGuiTest, HeldCallRecordUsesItsOwnKeyAndSoftPhoneModeOnlyNamesTheUser) {
    StartAs("100");
    links.ownerNames["Cn100-1"] = "Anna";
    gui->OnCallPresence(CallRecord("100", "Held", "305"));
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"p:OwnerDisplayName Cn100-1", "v:label [100 Anna]"}));

    Status(kPhonePresenceOnly);
    trace.Clear();
    gui->OnCallPresence(CallRecord("100", "Held", "305"));
    EXPECT_EQ(trace.Count("v:status main.dsp.lstatus.held [On Hold] 0"), 1u);
    EXPECT_EQ(trace.Count("p:OwnerDisplayName Cn100-1"), 0u) << "the name is looked up once";
}
