// The softphone's presence lists: forwarding, deferred work, speed dials,
// the display list and the bounded wait for the window.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "PhoneFakes.h"
#include "PresenceScript.h"
#include "app/core/IWindowServices.h"
#include "app/core/ISpeedDialList.h"
#include "app/core/VeVoduvStatus.h"
#include "app/phone/PhonePresence.h"

using phone_test::Play;

namespace {

// Every member is guarded by one mutex, because the presence object may read the list from a
// thread other than the test's.
class FakeSpeedDials : public ISpeedDialList {
public:
    void Load(const std::string& fileName) override {
        std::lock_guard guard(lock);
        loads.push_back(fileName);
    }
    bool GetEntry(int index, std::string& name, std::string& number) const override {
        std::lock_guard guard(lock);
        // Out-of-range and refused indices return false and leave name and number untouched.
        if (index < 0 || index >= static_cast<int>(entries.size()) || refused.count(index)) return false;
        name = entries[static_cast<size_t>(index)].first;
        number = entries[static_cast<size_t>(index)].second;
        return true;
    }
    int GetCount() const override {
        std::lock_guard guard(lock);
        return static_cast<int>(entries.size());
    }
    mutable std::mutex lock;
    std::vector<std::pair<std::string, std::string>> entries;
    std::set<int> refused;
    std::vector<std::string> loads;
};

class FakeWindow : public IWindowServices {
public:
    // The fake GUI's status points at this window's status, so tests set registration state
    // through window.status.
    explicit FakeWindow(phone_test::Journal& journal) : journal_(journal), gui(journal) { gui.status = &status; }

    int RunModal() override { return 0; }
    void PostExitCommand() override {}
    void PostRestore() override {}
    void PostDialNumber(const std::string&) override {}
    void PostLayoutRequest() override {
        journal_.Add("window layout");
        // When appliesLayout is false, applied stays 0 while the settings ask for 2 columns. The
        // last test uses this to model a window that never lays out.
        if (appliesLayout) applied = columns;
    }
    int GetAppliedColumnCount() const override { return applied.load(); }
    void PostWrongVersionNotice() override { journal_.Add("window wrong version"); }
    void PostClose() override {}
    void PostQueuesRefresh() override {}
    void PostRestartNotice() override {}
    void GetViewFilter(bool& lines, bool& extensions, bool& speedDials) const override {
        lines = showLines;
        extensions = showExtensions;
        speedDials = showSpeedDials;
    }
    void UpdateScrollRange(int count) override { journal_.Add("window scroll " + std::to_string(count)); }
    void RefreshContactLists() override {
        journal_.Add("window refill");
        // duringRefill lets a test run code from inside the window's callbacks, for example to
        // probe which locks are held at that moment.
        if (duringRefill) duringRefill();
    }
    IPhoneGui* GetPhoneGui() override { return &gui; }
    void UpdateOwnPresence(const PresenceEntry& entry) override {
        journal_.Add("window own " + entry.id + " away=" + std::to_string(entry.isAway));
        if (duringRefill) duringRefill();
    }
    void OnCallPresence(const PresenceCallEntry& call) override {
        journal_.Add("window call " + call.id + " state=" + std::to_string(call.stateCode));
    }
    ISpeedDialList& GetSpeedDialList() override { return speedDials; }

    bool showLines = true, showExtensions = true, showSpeedDials = true;
    bool appliesLayout = true;
    int columns = 2;
    std::atomic<int> applied{0};
    std::function<void()> duringRefill;
    FakeSpeedDials speedDials;

private:
    phone_test::Journal& journal_;

public:
    phone_test::FakeGui gui;
    VeVoduvStatus status;
};

class PhonePresenceTest : public ::testing::Test {
protected:
    // presence is declared last, so journal, window, view and slept already exist when its
    // environment lambdas capture this.
    PhonePresenceTest() : window(journal), presence(Env()) {}

    CPhonePresence::Environment Env() {
        CPhonePresence::Environment e;
        e.window = [this] { return &window; };
        e.postEvent = [this](int event, uint32_t argument) {
            journal.Add("event " + std::to_string(event) + " " + std::to_string(argument));
            return true;
        };
        // Settings are read on every call, so a test can change view between rebuilds.
        e.settings = [this] { return view; };
        e.layoutWaitMs = 50;
        // Instead of sleeping, waits are added up in slept, so the bounded layout wait can be
        // measured without delay.
        e.sleep = [this](unsigned ms) { slept += ms; };
        return e;
    }

    // The records listed, as key -> id.
    std::map<std::string, std::string> Rebuild() {
        presence.RefreshLists();
        return presence.GetDisplayList();
    }

    phone_test::Journal journal;
    FakeWindow window;
    PresenceViewSettings view{true, 2};
    unsigned slept = 0;
    CPhonePresence presence;
};

// Dn1 and Dn6 share dn 201. The expected lists show the later record, Dn6, under key 1201. The
// queue and porb records never appear in any display list.
const std::vector<std::string> kDirectory = {
    "Dn1 + dn=201 type=extn name=Ann", "Dn2 + dn=202 type=extn", "Dn3 + dn=9001 type=line",
    "Dn4 + dn=800 type=queu",          "Dn5 + dn=700 type=porb", "Dn6 + dn=201 type=extn name=Twin",
};

TEST_F(PhonePresenceTest, DisplayListFollowsModeRegistrationAndViewFilter) {
    Play(presence, kDirectory);
    window.speedDials.entries = {{"Pizza", "200"}};
    struct Case {
        const char* name;
        bool soft;
        bool registered;
        bool lines, extensions, speedDials;
        std::map<std::string, std::string> expected;
    };
    const Case cases[] = {
        {"soft phone, registered", true, true, true, true, true,
         {{"1201", "Dn6"}, {"1202", "Dn2"}, {"39001", "Dn3"}, {"4200", "Sd0"}}},
        {"soft phone, not registered: speed dials only", true, false, true, true, true, {{"4200", "Sd0"}}},
        {"desk phone, not registered", false, false, true, true, true,
         {{"1201", "Dn6"}, {"1202", "Dn2"}, {"39001", "Dn3"}, {"4200", "Sd0"}}},
        {"lines hidden", false, false, false, true, true, {{"1201", "Dn6"}, {"1202", "Dn2"}, {"4200", "Sd0"}}},
        {"extensions hidden", false, false, true, false, true, {{"39001", "Dn3"}, {"4200", "Sd0"}}},
        {"speed dials hidden", false, false, true, true, false,
         {{"1201", "Dn6"}, {"1202", "Dn2"}, {"39001", "Dn3"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.softPhoneMode = c.soft;
        window.status.SetState(c.registered ? kPhoneRegistered : kPhoneConnecting);
        window.showLines = c.lines;
        window.showExtensions = c.extensions;
        window.showSpeedDials = c.speedDials;
        journal.Clear();
        EXPECT_EQ(Rebuild(), c.expected);
        // Every rebuild tells the window three things in this order: layout, a scroll range equal
        // to the listed count, then refill.
        EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"window layout", "window scroll " +
                                                                   std::to_string(c.expected.size()),
                                                               "window refill"}));
    }
}

TEST_F(PhonePresenceTest, SpeedDialsAreReloadedOnlyWhileShownAndRefusedEntriesSkipped) {
    window.speedDials.entries = {{"Pizza", "200"}, {"Bad", "666"}, {"Taxi", "300"}};
    // Refused entries keep their index positions, so the list skips Sd1 but still names the third
    // entry Sd2.
    window.speedDials.refused = {1};
    view.softPhoneMode = false;
    EXPECT_EQ(Rebuild(), (std::map<std::string, std::string>{{"4200", "Sd0"}, {"4300", "Sd2"}}));
    EXPECT_EQ(window.speedDials.loads, std::vector<std::string>{"speeddials.ini"});
    {
        // Records are read only while the record lock is held.
        auto lock = presence.LockRecords();
        EXPECT_EQ(presence.GetExtension("Sd0").name, "Pizza");
        EXPECT_EQ(presence.GetExtension("Sd0").typeCode, kPresenceTypeSpeedDial);
    }
    // An edited list replaces the old records.
    window.speedDials.entries = {{"Taxi", "300"}};
    window.speedDials.refused.clear();
    EXPECT_EQ(Rebuild(), (std::map<std::string, std::string>{{"4300", "Sd0"}}));

    // Once speed dials are hidden, the file is not reloaded, so loads stays at 2. The old Sd0
    // record also stays in the map, even though it is no longer listed.
    window.showSpeedDials = false;
    EXPECT_TRUE(Rebuild().empty());
    EXPECT_EQ(window.speedDials.loads.size(), 2u);
    auto lock = presence.LockRecords();
    EXPECT_EQ(presence.GetExtensionMap().count("Sd0"), 1u);
}

TEST_F(PhonePresenceTest, OwnRecordsAreForwardedAsCopiesOutsideTheRecordLock) {
    // The window reads the records from another thread while it is told.
    window.duringRefill = [this] {
        auto reader = std::async(std::launch::async, [this] { return presence.GetEntryFlag("201"); });
        EXPECT_EQ(reader.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    };
    Play(presence, {"Dn1 + dn=201 type=extn away=2", "Cn1 + dn=201 action=Ringing", "Cn1 -", "Dn1 -"});
    // away=2 reaches the window as away=1, and Ringing as state 4. The two removals add no window
    // entries.
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"window own Dn1 away=1", "window call Cn1 state=4"}));
    journal.Clear();
    presence.RefreshLists();
    EXPECT_TRUE(journal.Has("window refill"));
}

TEST_F(PhonePresenceTest, ClearAndNotifyOnlyPostWork) {
    Play(presence, {"Dn1 + dn=201 type=extn"});
    journal.Clear();
    // Clear and Refresh only post events 2 and 1, each with argument 0. The extension record
    // survives until Reset empties the map.
    presence.Clear();
    presence.Refresh();
    {
        auto lock = presence.LockRecords();
        EXPECT_EQ(presence.GetExtensionMap().size(), 1u);
    }
    EXPECT_EQ(journal.Entries(), (std::vector<std::string>{"event 2 0", "event 1 0"}));
    presence.Reset();
    auto lock = presence.LockRecords();
    EXPECT_TRUE(presence.GetExtensionMap().empty());
}

TEST_F(PhonePresenceTest, WrongVersionNoticeIsShownOnce) {
    // A single unrecognised record does not yet bring up the notice.
    Play(presence, {"Zz1 + dn=1"});
    presence.Notify();
    EXPECT_FALSE(journal.Has("window wrong version"));
    Play(presence, {"Zz2 + dn=2"});
    presence.Notify();
    Play(presence, {"Zz3 + dn=3", "Zz4 + dn=4"});
    presence.Notify();
    // Four unrecognised records over three Notify calls bring up the notice exactly once.
    EXPECT_EQ(journal.With("window wrong").size(), 1u);
    EXPECT_GE(presence.OtherIdCount(), 10000u);
}

TEST_F(PhonePresenceTest, AWindowThatNeverLaysOutDelaysTheRebuildOnlyBriefly) {
    window.appliesLayout = false;
    Play(presence, {"Dn1 + dn=201 type=extn"});
    view.softPhoneMode = false;
    EXPECT_EQ(Rebuild(), (std::map<std::string, std::string>{{"1201", "Dn1"}}));
    // With the window never applying its layout, the rebuild sleeps exactly layoutWaitMs in total
    // and then refills anyway.
    EXPECT_EQ(slept, 50u);
    EXPECT_TRUE(journal.Has("window refill"));
}

}  // namespace
