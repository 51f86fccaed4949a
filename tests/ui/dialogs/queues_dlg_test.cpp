// The queues window: rows built from queue records, waiting times, the
// refresh that keeps no stale rows, closing rules and always-on-top.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <mutex>
#include <thread>

#include "app/phone/PresenceCollector.h"
#include "support/Pictures.h"
#include "tests/app/phone/PresenceScript.h"
#include "ui/dialogs/QueueRows.h"
#include "ui/dialogs/QueueSource.h"
#include "ui/dialogs/QueuesDlg.h"
#include "ui/widgets/ReportCtrl.h"

namespace {

// Ticks are milliseconds: 60000 make one minute.
constexpr uint32_t kMinute = 60000;

TEST(QueueRows, WaitingTimeIsWholeHoursAndMinutes) {
    struct Case {
        uint32_t since, now;
        const char* text;
    };
    // Elapsed time is shown as hours:minutes, with seconds dropped: 59 s gives "0:00" and 65
    // minutes give "1:05". In the wrap case, since is 2^32 - 60000 and now is 120000; the
    // difference modulo 2^32 is 180000 ms, which is "0:03". Hours are not capped, so 25 hours show
    // as "25:00".
    const Case cases[] = {
        {1000, 1000 + 65 * kMinute, "1:05"},
        {1000, 1000 + 59 * 1000, "0:00"},
        {0, 60 * kMinute - 1, "0:59"},
        {0xFFFFFFFFu - kMinute + 1, 2 * kMinute, "0:03"},  // the tick count wrapped
        {0, 25 * 60 * kMinute, "25:00"},
    };
    for (const Case& c : cases) EXPECT_EQ(QueueWaitText(c.since, c.now), c.text) << c.since << " " << c.now;
}

// Builds a call record in field order: name, number, other party, listed, active, state, since.
// listed and active default to true.
QueueCallInfo Agent(const std::string& name, const std::string& number, int32_t state, uint32_t since,
                    const std::string& other = "", bool listed = true, bool active = true) {
    return {name, number, other, listed, active, state, since};
}

// Each queue gets a heading row with image -1, even queue 801, which has no calls. The heading is
// followed by its listed, active calls, so Hidden and Idle are dropped. The party "Queue Call"
// becomes the given label. State 1 gets the waiting image and an empty party even when a number is
// given. States 4 and 5 get the served image.
TEST(QueueRows, QueueHeadingsThenListedCallsWithTheirParty) {
    QueueSnapshot snapshot;
    snapshot.nowTick = 10 * 60 * kMinute;
    snapshot.queues = {
        {"800", {Agent("Alice", "201", 5, snapshot.nowTick - 65 * kMinute, "Queue Call"),
                 Agent("Bob", "202", 1, snapshot.nowTick - 2 * kMinute, "0301234"),
                 Agent("Carl", "203", 4, snapshot.nowTick, "0305555"),
                 Agent("Hidden", "204", 5, 0, "", false, true), Agent("Idle", "205", 5, 0, "", true, false)}},
        {"801", {}},
    };
    const std::vector<QueueRow> rows = BuildQueueRows(snapshot, "Warteschlange");
    const std::vector<QueueRow> expected = {
        {true, "Queue: 800", "", -1},
        {false, "Alice 201 (1:05)", "Warteschlange", kQueueImageServed},
        {false, "Bob 202 (0:02)", "", kQueueImageWaiting},
        {false, "Carl 203 (0:00)", "0305555", kQueueImageServed},
        {true, "Queue: 801", "", -1},
    };
    EXPECT_EQ(rows, expected);
    // An empty snapshot gives no rows at all.
    EXPECT_TRUE(BuildQueueRows({}, "x").empty());
}

// A queue source the test changes between refreshes.
struct FakeQueues {
    // The lock guards the snapshot and the read count, because the source is also called from the
    // dialog's own refreshes.
    std::mutex lock;
    QueueSnapshot snapshot;
    int reads = 0;
    // Each call counts one read and returns the snapshot taken under the lock.
    QueueSource Source() {
        return [this] {
            std::lock_guard guard(lock);
            ++reads;
            return snapshot;
        };
    }
    void Set(std::vector<QueueInfo> queues) {
        std::lock_guard guard(lock);
        snapshot.queues = std::move(queues);
    }
};

// Collects the texts of one column, top row first.
QStringList Column(CReportCtrl* list, int column) {
    QStringList texts;
    for (int row = 0; row < list->GetItemCount(); ++row) texts << list->GetItemText(row, column);
    return texts;
}

TEST(QueuesDlg, RefreshRewritesRowsAndDropsCallsThatLeft) {
    FakeQueues queues;
    queues.snapshot.nowTick = 5 * 60 * kMinute;
    CQueuesDlg dialog(nullptr, queues.Source(), nullptr);
    EXPECT_EQ(dialog.List()->GetItemCount(), 0) << "no queues, no rows";

    const uint32_t now = queues.snapshot.nowTick;
    queues.Set({{"Sales", {Agent("Alice Smith", "201", 5, now - 3 * kMinute, "Queue Call"),
                           Agent("Bob Jones", "202", 1, now - 47 * kMinute)}},
                {"Support", {Agent("Carol White", "203", 3, now - 65 * kMinute, "0301234567")}}});
    dialog.Refresh();
    EXPECT_EQ(Column(dialog.List(), 0), QStringList({"Queue: Sales", "Alice Smith 201 (0:03)", "Bob Jones 202 (0:47)",
                                                     "Queue: Support", "Carol White 203 (1:05)"}));
    // The dialog supplies its own label "Queue call", which replaces the record's "Queue Call".
    EXPECT_EQ(Column(dialog.List(), 1), QStringList({"", "Queue call", "", "", "0301234567"}));
    // Heading rows have blue text and a grey background across every column. Call rows are white.
    EXPECT_EQ(dialog.List()->GetItemTextColor(0, 0), QColor(60, 120, 220));
    EXPECT_EQ(dialog.List()->GetItemBkColor(0, 1), QColor(220, 220, 220));
    EXPECT_EQ(dialog.List()->GetItemBkColor(1, 0), QColor(Qt::white));
    EXPECT_EQ(dialog.List()->GetItemImage(1, 0), kQueueImageServed);
    EXPECT_EQ(dialog.List()->GetItemImage(2, 0), kQueueImageWaiting);
    // The list is not sortable, so sorting cannot separate calls from their queue heading.
    EXPECT_FALSE(dialog.List()->IsSortable());
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    tevra::test::SavePicture(dialog, "queues-dialog");

    // A queue row takes the place of a call row: its colours change with it.
    queues.Set({{"Sales", {}}, {"Support", {Agent("Carol White", "203", 3, now - 65 * kMinute, "0301234567")}}});
    dialog.Refresh();
    EXPECT_EQ(Column(dialog.List(), 0), QStringList({"Queue: Sales", "Queue: Support", "Carol White 203 (1:05)"}));
    EXPECT_EQ(dialog.List()->GetItemBkColor(1, 0), QColor(220, 220, 220));
    EXPECT_EQ(dialog.List()->GetItemImage(1, 0), -1);
    // An empty queue list clears every row.
    queues.Set({});
    dialog.Refresh();
    EXPECT_EQ(dialog.List()->GetItemCount(), 0);
}

// Escape neither hides the window nor asks to close it. close() only emits closeRequested and the
// window stays visible. Ctrl+Q on the list emits the request as well.
TEST(QueuesDlg, EscapeKeepsItOpenWhileCtrlQAndTheCloseButtonAskTheOwner) {
    FakeQueues queues;
    CQueuesDlg dialog(nullptr, queues.Source(), nullptr);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QSignalSpy closing(&dialog, &CQueuesDlg::closeRequested);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(closing.count(), 0);
    dialog.close();
    EXPECT_TRUE(dialog.isVisible()) << "the owner ends it";
    EXPECT_EQ(closing.count(), 1);
    dialog.activateWindow();
    QTest::keyClick(dialog.List(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(closing.count(), 2);
}

// In Qt, changing window flags hides a shown widget, so the isVisible checks confirm the window is
// shown again after each change.
TEST(QueuesDlg, AlwaysOnTopFollowsTheCheckBox) {
    FakeQueues queues;
    CQueuesDlg dialog(nullptr, queues.Source(), nullptr);
    EXPECT_FALSE(dialog.IsAlwaysOnTop());
    EXPECT_FALSE(dialog.OnTopBox()->isChecked());
    dialog.show();
    // SetAlwaysOnTop sets the stays-on-top flag and checks the box. Clicking the box undoes both.
    dialog.SetAlwaysOnTop(true);
    EXPECT_TRUE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dialog.OnTopBox()->isChecked());
    EXPECT_TRUE(dialog.isVisible());
    dialog.OnTopBox()->click();
    EXPECT_FALSE(dialog.IsAlwaysOnTop());
    EXPECT_FALSE(dialog.OnTopBox()->isChecked());
    EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(dialog.isVisible());
}

// 200 refresh requests come from another thread. The list still changes only on the window thread,
// and the source is read fewer than ten times, so requests still waiting are merged into one.
TEST(QueuesDlg, RefreshRequestsFromOtherThreadsRunOnTheWindowThread) {
    FakeQueues queues;
    CQueuesDlg dialog(nullptr, queues.Source(), nullptr);
    queues.Set({{"Sales", {}}});
    std::thread presence([&] {
        for (int i = 0; i < 200; ++i) dialog.RequestRefresh();
    });
    presence.join();
    // QTRY processes events while waiting, up to 10 s, which lets the queued refresh run.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.List()->GetItemCount(), 1, 10000);
    std::lock_guard guard(queues.lock);
    EXPECT_LT(queues.reads, 10) << "pending requests are merged";
}

// Refresh is never called here. The shown dialog picks up the new queue through its own periodic
// reread, within a 20 s limit.
TEST(QueuesDlg, WhileShownItRereadsTheQueuesEverySecond) {
    FakeQueues queues;
    CQueuesDlg dialog(nullptr, queues.Source(), nullptr);
    dialog.show();
    queues.Set({{"Sales", {}}});
    QTRY_COMPARE_WITH_TIMEOUT(dialog.List()->GetItemCount(), 1, 20000);
}

}  // namespace

namespace {

// The collector's own records, read the way the dialog reads them.
TEST(QueueSource, AgentsOfTheCollectorBecomeCallRows) {
    // The collector's tick is fixed at 1000 ms.
    class Collector : public CPresenceCollector {
    public:
        Collector() { SetTickSource([] { return 1000u; }); }
    } collector;
    phone_test::Play(collector, {"Dn5 + dn=800 type=queu name=Sales", "Dn1 + dn=201 type=extn name=Ann away=8",
                                 "Cn1 + dn=800 action=Talking call=k1 contact=201qa.7@pbx other-dn=555",
                                 "Cn3 + dn=201 action=Talking call=k1 other-dn=800"});
    // The queue times are updated while the tick is 1000. The snapshot taken at 1000 + 65 minutes
    // therefore shows "1:05".
    collector.UpdateQueueTimes();
    const QueueSnapshot snapshot = TakeQueueSnapshot(collector, [] { return 1000u + 65 * kMinute; });
    const std::vector<QueueRow> expected = {
        {true, "Queue: 800", "", -1},
        {false, "Ann 201 (1:05)", "Queue call", kQueueImageServed},
    };
    EXPECT_EQ(BuildQueueRows(snapshot, "Queue call"), expected);
}

}  // namespace
