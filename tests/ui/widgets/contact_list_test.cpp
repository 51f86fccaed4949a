// The contact lists: dealing the display list over the columns, icons, call
// rows, the layout for a column count, and what a double-click asks for.
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "app/core/ICallItem.h"
#include "app/phone/PresenceRecords.h"
#include "support/Pictures.h"
#include "ui/widgets/CListCtrlEx.h"
#include "ui/widgets/ContactListColumns.h"
#include "ui/widgets/ContactListModel.h"

using namespace contacts;

namespace {

// Builds an extension record whose id, "Dn" plus the number, is the key in entries and the value
// the display list points to. The away flag is stored as 1 or 0.
PresenceEntry Extension(const std::string& dn, const std::string& name, int level = 0, bool away = false) {
    PresenceEntry e;
    e.id = "Dn" + dn;
    e.dn = dn;
    e.displayName = name;
    e.typeCode = kPresenceTypeExtension;
    e.callLevel = level;
    e.isAway = away ? 1 : 0;
    return e;
}

// Same fields as an extension, but the id is "Sd" plus the number, so a speed dial and an
// extension with one number get separate records.
PresenceEntry SpeedDial(const std::string& dn, const std::string& name) {
    PresenceEntry e = Extension(dn, name);
    e.id = "Sd" + dn;
    e.typeCode = kPresenceTypeSpeedDial;
    return e;
}

// The display-list key is the group text followed by the number, as in "1201", and the record is
// stored under its id.
void Add(ContactListSnapshot& s, const PresenceEntry& e, const std::string& group = "1") {
    s.displayList[group + e.dn] = e.id;
    s.entries[e.id] = e;
}

// Extensions 201..20n, in display order.
ContactListSnapshot Extensions(int n) {
    ContactListSnapshot s;
    for (int i = 1; i <= n; ++i) Add(s, Extension("20" + std::to_string(i), "Person " + std::to_string(i)));
    return s;
}

std::vector<std::string> Numbers(const Column& column) {
    std::vector<std::string> out;
    for (const Row& row : column) out.push_back(row.number);
    return out;
}

// Make returns the callbacks in this order: line state, call, pickup and dial text. Calls and
// pickups both go into calls as text, so their relative order is checked.
struct FakeActions {
    int lineState = kWindowCallOnHook;
    std::vector<std::string> calls;
    std::vector<std::string> dialTexts;  // single clicks

    ContactListColumns::Actions Make() {
        return {[this] { return lineState; }, [this](const std::string& n) { calls.push_back("call " + n); },
                [this](const std::string& n, const std::string& t) { calls.push_back("pickup " + n + " " + t); },
                [this](const std::string& text) { dialTexts.push_back(text); }};
    }
};

}  // namespace

// Earlier columns get the remainder first: 7 over 3 is 2 each with one left, giving 3, 2, 2. With
// fewer entries than columns the trailing ones get 0, and with zero columns the result is empty.
TEST(ContactListDealing, SharesOfEntriesOverColumns) {
    struct Case {
        size_t entries, columns;
        std::vector<size_t> counts;
    };
    const Case cases[] = {
        {7, 3, {3, 2, 2}}, {0, 3, {0, 0, 0}}, {3, 5, {1, 1, 1, 0, 0}}, {16, 8, {2, 2, 2, 2, 2, 2, 2, 2}}, {9, 1, {9}},
        {5, 0, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(DealCounts(c.entries, c.columns), c.counts) << c.entries << "/" << c.columns;
}

// Columns are filled one after another in display order, not dealt row by row across them.
TEST(ContactListDealing, SevenEntriesOverThreeColumnsKeepDisplayOrder) {
    const auto columns = BuildColumns(Extensions(7), 3);
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(Numbers(columns[0]), (std::vector<std::string>{"201", "202", "203"}));
    EXPECT_EQ(Numbers(columns[1]), (std::vector<std::string>{"204", "205"}));
    EXPECT_EQ(Numbers(columns[2]), (std::vector<std::string>{"206", "207"}));
}

// Each parked call becomes a row right after its extension. Its number is the record's first field
// and its text reads "<third> at pos <fourth>", with the call icon and the slot number. A
// single-NUL fourth field shows as nothing. A display-list entry whose record is gone still takes
// an empty free row, making six rows in the one column.
TEST(ContactListDealing, AttachedCallsFollowTheirExtensionAndPushRowsDown) {
    ContactListSnapshot s = Extensions(3);
    PresenceEntry& second = s.entries["Dn202"];
    second.parkedCalls["17"] = PresenceCallRecord{"801", "17", "305", "2", "202", "Dn202"};
    // A missing contact tag is stored as one NUL; the row shows nothing for it.
    second.parkedCalls["9"] = PresenceCallRecord{"802", "9", "306", std::string(1, '\0'), "202", "Dn202"};
    s.displayList["1204"] = "Dn204";  // listed, but its record is gone

    const auto columns = BuildColumns(s, 1);
    ASSERT_EQ(columns[0].size(), 6u);
    EXPECT_EQ(columns[0][0], (Row{"201", "Person 1", kIconFree, 0}));
    EXPECT_EQ(columns[0][1].number, "202");
    EXPECT_EQ(columns[0][2], (Row{"801", "305 at pos 2", kIconCall, 17}));
    EXPECT_EQ(columns[0][3], (Row{"802", "306 at pos ", kIconCall, 9}));
    EXPECT_EQ(columns[0][4].number, "203");
    EXPECT_EQ(columns[0][5], (Row{"", "", kIconFree, 0}));
}

// A speed dial always gets its own icon, and without received presence an extension is unknown.
// With presence, level 0 is free, 1 off-hook, 3 and 5 busy, 4 ringing, and 10 or 42 unknown. Away
// only turns level 5 into the away icon. Presence counts as received once an extension is listed;
// speed dials alone do not count.
TEST(ContactListIcons, ByKindPresenceAwayAndCallLevel) {
    struct Case {
        PresenceEntry entry;
        bool received;
        int icon;
    };
    const Case cases[] = {
        {SpeedDial("555", "Taxi"), false, kIconSpeedDial},
        {Extension("201", "", 5), false, kIconUnknown},
        {Extension("201", "", 0), true, kIconFree},
        {Extension("201", "", 1), true, kIconOffHook},
        {Extension("201", "", 3), true, kIconBusy},
        {Extension("201", "", 4), true, kIconRinging},
        {Extension("201", "", 5), true, kIconBusy},
        {Extension("201", "", 10), true, kIconUnknown},
        {Extension("201", "", 0, true), true, kIconFree},  // away without a call level keeps the free icon
        {Extension("201", "", 5, true), true, kIconAway},
        {Extension("201", "", 10, true), true, kIconUnknown},
        {Extension("201", "", 42), true, kIconUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IconFor(c.entry, c.received), c.icon) << "level " << c.entry.callLevel << " away " << int(c.entry.isAway);

    ContactListSnapshot onlyDials;
    Add(onlyDials, SpeedDial("555", "Taxi"), "4");
    EXPECT_FALSE(PresenceReceived(onlyDials));
    Add(onlyDials, Extension("201", "A"));
    EXPECT_TRUE(PresenceReceived(onlyDials));
}

// An extension row places a call to its number when the line is on hook or dialling. A call row
// (slot 17) picks up instead: the number is the text before " at pos ", and the target is
// "<slot>@<row number>", here "17@801". A description without " at pos ", or with nothing before
// it, does nothing, as do all other line states.
TEST(ContactListDoubleClick, CallsOrPicksUpOnlyFromAnIdleOrDiallingLine) {
    const ClickedRow extension{"201", "Person 1", 0};
    const ClickedRow parked{"801", "305 at pos 2", 17};
    struct Case {
        ClickedRow row;
        int state;
        DoubleClickAction::Kind kind;
        std::string number, target;
    };
    const Case cases[] = {
        {extension, kWindowCallOnHook, DoubleClickAction::kCall, "201", ""},
        {extension, kWindowCallDialling, DoubleClickAction::kCall, "201", ""},
        {extension, kWindowCallConnected, DoubleClickAction::kNothing, "", ""},
        {extension, kWindowCallRingingIn, DoubleClickAction::kNothing, "", ""},
        {parked, kWindowCallOnHook, DoubleClickAction::kPickup, "305", "17@801"},
        {parked, kWindowCallOnHold, DoubleClickAction::kNothing, "", ""},
        {ClickedRow{"801", "nobody", 17}, kWindowCallOnHook, DoubleClickAction::kNothing, "", ""},
        {ClickedRow{"801", " at pos 2", 17}, kWindowCallOnHook, DoubleClickAction::kNothing, "", ""},
    };
    for (const Case& c : cases) {
        const DoubleClickAction a = DecideDoubleClick(c.row, c.state);
        EXPECT_EQ(a.kind, c.kind) << c.row.description << " state " << c.state;
        EXPECT_EQ(a.number, c.number);
        EXPECT_EQ(a.target, c.target);
    }
}

// On hook or dialling, a click gives the row's first-column number, for call rows too; other
// states give nothing. A 600-digit number is cut to kMaxClickedNumber characters.
TEST(ContactListClick, PutsTheRowsNumberInTheDialEditOnlyFromAnIdleOrDiallingLine) {
    const ClickedRow extension{"201", "Alice", 0};
    const ClickedRow call{"801", "305 at pos 2", 17};
    const std::string longNumber(600, '7');
    const struct {
        ClickedRow row;
        int state;
        std::optional<std::string> text;
    } cases[] = {
        {extension, kWindowCallOnHook, "201"},
        {extension, kWindowCallDialling, "201"},
        {call, kWindowCallOnHook, "801"},  // a call row's first column too
        {extension, kWindowCallRingingOut, std::nullopt},
        {extension, kWindowCallConnected, std::nullopt},
        {extension, kWindowCallOnHold, std::nullopt},
        {ClickedRow{longNumber, "", 0}, kWindowCallOnHook, std::string(kMaxClickedNumber, '7')},
    };
    for (const auto& c : cases) EXPECT_EQ(DecideClick(c.row, c.state), c.text) << c.row.number << " " << c.state;
}

// Pages move by one column of rows, so the last page is the number of columns the entries fill
// minus the columns shown, never below 0. For 40 entries at 16 rows that is 3 columns, giving last
// page 2, 1 or 0 for 1, 2 or 3 columns, and 17 entries in one column give 1. Zero rows or columns
// give 0. FirstEntryOfPage is page times rows, with negative pages held to 0.
TEST(ContactListPaging, ThePagesAreColumnsOfRowsAndTheLastShowsTheRest) {
    const struct {
        size_t entries;
        int rowsPerColumn, columns, lastPage;
    } cases[] = {
        {0, 16, 1, 0},  {16, 16, 1, 0}, {17, 16, 1, 1}, {40, 16, 1, 2},
        {40, 16, 2, 1}, {40, 16, 3, 0}, {40, 0, 1, 0},  {40, 16, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LastPage(c.entries, c.rowsPerColumn, c.columns), c.lastPage)
            << c.entries << " " << c.rowsPerColumn << " " << c.columns;
    EXPECT_EQ(FirstEntryOfPage(2, 16), 32u);
    EXPECT_EQ(FirstEntryOfPage(-1, 16), 0u);

    // From an entry on, the rest is dealt as before; past the end nothing.
    const auto columns = BuildColumns(Extensions(7), 2, 3);
    EXPECT_EQ(Numbers(columns[0]), (std::vector<std::string>{"204", "205"}));
    EXPECT_EQ(Numbers(columns[1]), (std::vector<std::string>{"206", "207"}));
    EXPECT_TRUE(BuildColumns(Extensions(7), 2, 9)[0].empty());
}

// In soft mode the width is 295 plus 205 per column: 500, 910 and 1935 for 1, 3 and 8. Hiding the
// menu bar takes 23 pixels off the height (380 to 357, 465 to 442). Column 2's left edge is 295 +
// 2 × 205 = 705, and each column is 192 by 292.
TEST(ContactListLayout, WindowAndColumnsFollowCountModeAndMenuBar) {
    struct Case {
        int columns;
        bool soft, menuBar;
        Size window;
    };
    const Case cases[] = {
        {1, true, true, {500, 380}}, {3, true, true, {910, 380}},   {8, true, false, {1935, 357}},
        {2, false, true, {420, 465}}, {2, false, false, {420, 442}},
    };
    for (const Case& c : cases) EXPECT_EQ(WindowSize(c.columns, c.soft, c.menuBar), c.window) << c.columns;
    EXPECT_EQ(ColumnRect(2, true, true), (Rect{705, 54, 192, 292}));
    EXPECT_EQ(ColumnRect(1, false, false), (Rect{215, 112, 192, 292}));

    const auto area = DeskPhoneDialArea(2, false);
    ASSERT_EQ(area.size(), 7u);
    EXPECT_EQ(area[0].id, 1088);
    EXPECT_EQ(area[0].rect, (Rect{9, 23, 399, 76}));
    EXPECT_EQ(area[2].id, 1055);
    EXPECT_EQ(area[2].rect, (Rect{11, 44, 395, 24}));
}

// The window starts at the three-column soft-mode size with a menu bar, and the columns are its
// children, driven by FakeActions.
class ContactListWidgetTest : public ::testing::Test {
protected:
    QWidget window;
    FakeActions actions;
    ContactListColumns lists{&window, actions.Make()};

    void SetUp() override { window.resize(910, 380); }

    // Double-clicks the row of a column.
    void DoubleClick(int column, int row) {
        CListCtrlEx* list = lists.Column(column);
        ASSERT_NE(list, nullptr);
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_NE(item, nullptr);
        const QPoint at = list->visualItemRect(item).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    }
};

// Layout returns the window size. The third column has control id 2002 and column 2's rectangle.
// Shrinking removes columns from the right, keeps the remaining objects (column 0 is the same
// pointer) and deletes the removed widgets. With the menu bar hidden a new column is placed 23
// pixels higher, at 31, while existing ones move only on Arrange. A count of 0 is held to one
// column and 12 to eight (295 + 8 × 205).
TEST_F(ContactListWidgetTest, ColumnsAreCreatedAndRemovedFromTheRight) {
    EXPECT_EQ(lists.Layout(3, true, true), (Size{910, 380}));
    ASSERT_EQ(lists.Count(), 3);
    EXPECT_EQ(lists.Column(2)->ControlId(), 2002);
    EXPECT_EQ(lists.Column(2)->geometry(), QRect(705, 54, 192, 292));
    CListCtrlEx* first = lists.Column(0);

    EXPECT_EQ(lists.Layout(2, true, true), (Size{705, 380}));
    EXPECT_EQ(lists.Count(), 2);
    EXPECT_EQ(lists.Column(0), first);
    EXPECT_EQ(window.findChildren<CListCtrlEx*>().size(), 2);

    // Hiding the menu bar: a new column is created higher, the old ones move
    // only when the arrangement places them.
    lists.Layout(3, true, false);
    EXPECT_EQ(lists.Column(2)->geometry().top(), 31);
    EXPECT_EQ(lists.Column(0)->geometry().top(), 54);
    lists.Arrange(true, false);
    EXPECT_EQ(lists.Column(0)->geometry().top(), 31);

    EXPECT_EQ(lists.Layout(0, true, true).width, 500);  // held to one column
    EXPECT_EQ(lists.Layout(12, true, true).width, 295 + 8 * 205);
}

// Seven extensions deal 3, 2, 2, and the parked call of 201 follows it in column 0, making four
// rows there. Filling with an empty snapshot removes every row.
TEST_F(ContactListWidgetTest, FillDealsRowsAndARefillRemovesWhatIsGone) {
    lists.Layout(3, true, true);
    ContactListSnapshot s = Extensions(7);
    s.entries["Dn201"].parkedCalls["17"] = PresenceCallRecord{"801", "17", "305", "2", "201", "Dn201"};
    lists.Fill(s);
    EXPECT_EQ(Numbers(lists.Column(0)->Rows()), (std::vector<std::string>{"201", "801", "202", "203"}));
    EXPECT_EQ(Numbers(lists.Column(2)->Rows()), (std::vector<std::string>{"206", "207"}));
    EXPECT_EQ(lists.Column(0)->Rows()[1], (Row{"801", "305 at pos 2", kIconCall, 17}));

    lists.Fill(ContactListSnapshot{});
    for (int c = 0; c < 3; ++c) EXPECT_EQ(lists.Column(c)->topLevelItemCount(), 0) << c;
}

// While connected, the double-click asks for nothing. On hook, row 2 is extension 202, because row
// 1 is 201's parked call, and row 1 picks that call up.
TEST_F(ContactListWidgetTest, DoubleClickCallsPicksUpOrDoesNothingWhileConnected) {
    lists.Layout(1, true, true);
    ContactListSnapshot s = Extensions(2);
    s.entries["Dn201"].parkedCalls["17"] = PresenceCallRecord{"801", "17", "305", "2", "201", "Dn201"};
    lists.Fill(s);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    actions.lineState = kWindowCallConnected;
    DoubleClick(0, 0);
    EXPECT_TRUE(actions.calls.empty());

    actions.lineState = kWindowCallOnHook;
    DoubleClick(0, 2);
    DoubleClick(0, 1);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"call 202", "pickup 305 17@801"}));
}

// On hook and dialling, a click puts the number in the dial edit; while connected nothing is sent,
// and no click places a call.
TEST_F(ContactListWidgetTest, SingleClickFillsTheDialEditWhileTheLineTakesANumber) {
    lists.Layout(1, true, true);
    lists.Fill(Extensions(3));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto click = [this](int row) {
        CListCtrlEx* list = lists.Column(0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(row)).center());
    };
    click(1);
    actions.lineState = kWindowCallDialling;
    click(2);
    actions.lineState = kWindowCallConnected;
    click(0);
    EXPECT_EQ(actions.dialTexts, (std::vector<std::string>{"202", "203"}));
    EXPECT_TRUE(actions.calls.empty()) << "a click places no call";
}

// Rows per column depend on the font in a 292-pixel column, hence the bounds. With 60 entries in
// two columns the last page is ceil(60 / rows) - 2, and onPagesChanged reports (page, last) after
// Fill and after each move. Page(-1) from page 0 returns false. Each Page(1) moves the first row
// on by rows entries, until it returns false at the last page, which shows the remaining 60 - last
// × rows. SetEntryCount(10) brings the page back to 0, since 10 entries need at most two columns
// of more than five rows.
TEST_F(ContactListWidgetTest, PagesMoveTheListsOnByOneColumnOfRows) {
    std::vector<std::pair<int, int>> told;
    lists.onPagesChanged = [&](int page, int last) { told.emplace_back(page, last); };
    lists.Layout(2, true, true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ContactListSnapshot s;
    for (int i = 0; i < 60; ++i) Add(s, Extension(std::to_string(300 + i), "Person"));
    lists.Fill(s);
    const int rows = lists.RowsPerColumn();
    ASSERT_GT(rows, 5);
    ASSERT_LT(rows, 30) << "a column 292 pixels high";
    const int last = (60 + rows - 1) / rows - 2;
    EXPECT_EQ(lists.LastPage(), last);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told.back(), std::make_pair(0, last));
    EXPECT_EQ(lists.Column(0)->Rows().front().number, "300") << "page 0 is the whole list dealt as always";

    EXPECT_FALSE(lists.Page(-1));
    EXPECT_TRUE(lists.Page(1));
    EXPECT_EQ(lists.Column(0)->Rows().front().number, std::to_string(300 + rows));
    EXPECT_EQ(told.back(), std::make_pair(1, last));
    while (lists.Page(1)) {
    }
    EXPECT_EQ(lists.CurrentPage(), last);
    // The last page shows the rest, and it fits the columns.
    const size_t shown = lists.Column(0)->Rows().size() + lists.Column(1)->Rows().size();
    EXPECT_EQ(shown, 60u - static_cast<size_t>(last * rows));
    EXPECT_LE(lists.Column(0)->Rows().size(), static_cast<size_t>(rows));

    // Fewer entries: the page comes back within the range; a login's
    // scroll to the top goes back to the first page.
    lists.SetEntryCount(10);
    EXPECT_EQ(lists.CurrentPage(), 0);
    lists.Fill(s);
    lists.Page(1);
    lists.ScrollToTop();
    EXPECT_EQ(lists.CurrentPage(), 0);
    EXPECT_EQ(lists.Column(0)->Rows().front().number, "300");
}

// Fills the lists with one entry for each icon kind, an outside line in group 3, a speed dial in
// group 4 and a parked call, then saves a picture. Only the returned path is checked, not the
// image.
TEST_F(ContactListWidgetTest, Picture) {
#if defined(__SANITIZE_THREAD__)
    // Painting three filled lists this size runs on Qt's own pool threads,
    // whose locking the thread checker cannot see (Qt is not instrumented);
    // the picture is for people to look at and comes from the other builds.
    GTEST_SKIP() << "picture not taken under the thread checker";
#endif
    window.resize(910, 380);
    lists.Layout(3, true, true);
    lists.SetCaptions("DN", "Description");
    ContactListSnapshot s;
    Add(s, Extension("201", "Alice Archer", 0));
    Add(s, Extension("202", "Bob Baker", 5));
    Add(s, Extension("203", "Carol Cole", 4));
    Add(s, Extension("204", "Dan Dunn", 1, false));
    Add(s, Extension("205", "Eve Ellis", 5, true));
    Add(s, Extension("206", "Frank Fox", 10));
    Add(s, Extension("10000", "Outside line", 0), "3");
    Add(s, SpeedDial("5551234", "Taxi"), "4");
    s.entries["Dn202"].parkedCalls["17"] = PresenceCallRecord{"801", "17", "305", "2", "202", "Dn202"};
    lists.Fill(s);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(tevra::test::SavePicture(window, "contact-lists").isEmpty());
}
