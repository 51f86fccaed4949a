// The report list control on the offscreen platform: header clicks, rows
// moving whole when sorted, the in-place editor's keys and clicks, masks and
// colours.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>

#include "support/Pictures.h"
#include "ui/widgets/ReportCtrl.h"

namespace {

// The fixture is a shown two-column list whose Number texts mix decimal, hex and fractional
// values, so that clicks hit real header and cell geometry.
class ReportCtrlTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each ';' piece is "title,width,align". Here the trailing 2 right-aligns Number, which
        // the editor alignment check relies on.
        list.SetColumnHeader("Name,150;Number,100,2");
        list.SetDateOrder(DateOrder::MonthDayYear);
        list.resize(300, 200);
        for (const auto& [name, number] : std::vector<std::pair<QString, QString>>{
                 {"Carol", "10"}, {"alice", "9"}, {"Bob", "1F"}, {"Dave", "2.5"}}) {
            // Inserting at GetItemCount appends, so the rows keep the listed order: Carol, alice,
            // Bob, Dave at rows 0 to 3.
            const int row = list.InsertItem(list.GetItemCount(), name);
            list.SetItemText(row, 1, number);
        }
        list.show();
        // Clicks computed from geometry need an exposed window, so the test stops here if the
        // offscreen platform never exposes it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    }

    // Collects one column's texts from top to bottom, so an order after a sort can be compared as
    // a whole list.
    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < list.GetItemCount(); ++row) texts << list.GetItemText(row, column);
        return texts;
    }
    void ClickHeader(int column) {
        QHeaderView* header = list.horizontalHeader();
        // Ten pixels inside the section's left edge, at half the header height, lands on the
        // section itself rather than on a border between sections.
        const QPoint at(header->sectionViewportPosition(column) + 10, header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    void ClickCell(int row, int column) {
        // Clicks the centre of the cell's visual rectangle, so the view's own hit-testing chooses
        // the row and the column.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, column)).center());
    }
    // Keys go where the user's would: to the editor while a cell is edited.
    void Key(int key) {
        // IsEditing is checked on every call, so once a key ends the edit, the next key goes to
        // the list.
        QWidget* target = list.IsEditing() ? static_cast<QWidget*>(list.GetEditor()) : &list;
        QTest::keyClick(target, static_cast<Qt::Key>(key));
    }

    CReportCtrl list;
};

// A first click on a column sorts it ascending, a second click reverses it, and clicking another
// column starts ascending again; each click emits one sorted(column, ascending) signal.
TEST_F(ReportCtrlTest, HeaderClicksSortAscendingThenReverse) {
    QSignalSpy sorted(&list, &CReportCtrl::sorted);
    ClickHeader(1);
    // "9", "10" and "1F" all read as hex (9, 16, 31). "2.5" is not hex, so against "9" both read
    // as decimals and 2.5 < 9.
    EXPECT_EQ(Column(1), QStringList({"2.5", "9", "10", "1F"}));
    ClickHeader(1);
    EXPECT_EQ(Column(1), QStringList({"1F", "10", "9", "2.5"}));
    ClickHeader(0);
    // Case-sensitive: capitals first.
    EXPECT_EQ(Column(0), QStringList({"Bob", "Carol", "Dave", "alice"}));
    ASSERT_EQ(sorted.count(), 3);
    EXPECT_EQ(sorted[0], QVariantList({1, true}));
    EXPECT_EQ(sorted[1], QVariantList({1, false}));
    EXPECT_EQ(sorted[2], QVariantList({0, true}));
}

// Sorting by Name moves Carol from row 0 to row 1, after Bob. Her data, image, colour,
// second-column text, selection and focus must all move with her.
TEST_F(ReportCtrlTest, RowsMoveWholeWithDataImagesColoursAndSelection) {
    list.SetImageList({QIcon(), QIcon()});
    list.SetItemData(0, 0xC0FFEE);  // Carol
    list.SetItemImage(0, 1, 1);
    list.SetItemTextColor(0, 1, Qt::red);
    list.selectRow(0);
    // Asserting here stops the test before indexOf could look up rows that were never sorted.
    ASSERT_TRUE(list.SortItems(0, true));
    const int carol = static_cast<int>(Column(0).indexOf("Carol"));
    EXPECT_EQ(carol, 1);
    EXPECT_EQ(list.GetItemData(carol), 0xC0FFEEu);
    EXPECT_EQ(list.GetItemImage(carol, 1), 1);
    EXPECT_EQ(list.GetItemTextColor(carol, 1), QColor(Qt::red));
    EXPECT_EQ(list.GetItemText(carol, 1), "10");
    // selectRow(0) made Carol both selected and current. Both bits must follow the row, and the
    // count of 1 shows no other row picked up the selection.
    EXPECT_EQ(list.GetItemState(carol) & (kReportSelected | kReportFocused), kReportSelected | kReportFocused);
    EXPECT_EQ(list.GetItemCount(kReportSelected), 1);
}

// Inserting a row or saving an edit resets GetSortColumn to -1, so the next click on the
// previously sorted column sorts ascending instead of reversing.
TEST_F(ReportCtrlTest, InsertingOrEditingForgetsTheSortSoTheNextClickSortsAscending) {
    ClickHeader(0);
    list.InsertItem(0, "Eve");
    EXPECT_EQ(list.GetSortColumn(), -1);
    // Without the reset this click would reverse the order and put "alice", a lowercase name,
    // first.
    ClickHeader(0);
    EXPECT_TRUE(list.IsSortAscending());
    EXPECT_EQ(Column(0).first(), "Bob");

    list.SetEditable(true);
    ASSERT_TRUE(list.StartEdit(0, 0));
    list.GetEditor()->setText("Aaron");
    // Saving a changed cell clears the sort state, just as an insert does.
    EXPECT_TRUE(list.EndEdit(true));
    EXPECT_EQ(list.GetSortColumn(), -1);
}

// Rows whose text equals the separator keep their positions, and each run between them sorts on
// its own.
TEST_F(ReportCtrlTest, SeparatorRowsStayWhileGroupsSort) {
    list.DeleteAllItems();
    for (const char* text : {"Group", "c", "a", "b", "Group", "z", "x"}) list.InsertItem(list.GetItemCount(), text);
    list.SetSortSeparator("Group");
    ASSERT_TRUE(list.SortItems(0, true));
    EXPECT_EQ(Column(0), QStringList({"Group", "a", "b", "c", "Group", "x", "z"}));
}

// With sorting off, SortItems returns false both for a real column and for column 5, past the end.
// The order stays as inserted and no sorted signal fires.
TEST_F(ReportCtrlTest, NotSortableRefusesAndHeaderClicksDoNothing) {
    QSignalSpy sorted(&list, &CReportCtrl::sorted);
    list.SetSortable(false);
    ClickHeader(0);
    EXPECT_FALSE(list.SortItems(0, true));
    EXPECT_FALSE(list.SortItems(5, true));
    EXPECT_EQ(Column(0).first(), "Carol");
    EXPECT_EQ(sorted.count(), 0);
}

// Escape leaves the cell as it was. Return saves, and cellEdited(row, column) fires only when the
// text actually changed.
TEST_F(ReportCtrlTest, EscapeDiscardsAndEnterSavesWithOneNotice) {
    list.SetEditable(true);
    QSignalSpy edited(&list, &CReportCtrl::cellEdited);
    ASSERT_TRUE(list.StartEdit(2, 1));
    QTest::keyClicks(list.GetEditor(), "77");
    Key(Qt::Key_Escape);
    EXPECT_FALSE(list.IsEditing());
    EXPECT_EQ(list.GetItemText(2, 1), "1F");
    EXPECT_EQ(edited.count(), 0);

    ASSERT_TRUE(list.StartEdit(2, 1));
    Key(Qt::Key_Return);  // unchanged: no notice
    EXPECT_EQ(edited.count(), 0);
    ASSERT_TRUE(list.StartEdit(2, 1));
    QTest::keyClicks(list.GetEditor(), "77");
    Key(Qt::Key_Return);
    EXPECT_FALSE(list.IsEditing());
    EXPECT_EQ(list.GetItemText(2, 1), "77");
    ASSERT_EQ(edited.count(), 1);
    EXPECT_EQ(edited[0], QVariantList({2, 1}));
    // The editor takes the column's alignment, and the fixture's format right-aligns Number.
    EXPECT_EQ(list.GetEditor()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
}

// Tab from the last column wraps to column 0 of the same row. Up and Down save and move one row,
// and at the first or last row the editor stays put.
TEST_F(ReportCtrlTest, TabAndArrowsMoveTheEditorAndSave) {
    list.SetEditable(true);
    QSignalSpy edited(&list, &CReportCtrl::cellEdited);
    ASSERT_TRUE(list.StartEdit(1, 1));
    // Typed text replaces the selected cell text, so "0" replaces "9". Tab saves it, and that is
    // the only change, hence one cellEdited.
    QTest::keyClicks(list.GetEditor(), "0");
    Key(Qt::Key_Tab);  // last column: back to the first, same row
    EXPECT_EQ(std::make_pair(list.GetEditRow(), list.GetEditColumn()), std::make_pair(1, 0));
    EXPECT_EQ(list.GetItemText(1, 1), "0");  // typing replaces the selected text
    EXPECT_EQ(list.GetEditor()->text(), "alice");
    Key(Qt::Key_Up);
    EXPECT_EQ(std::make_pair(list.GetEditRow(), list.GetEditColumn()), std::make_pair(0, 0));
    Key(Qt::Key_Up);  // first row: stays
    EXPECT_EQ(list.GetEditRow(), 0);
    for (int i = 0; i < 5; ++i) Key(Qt::Key_Down);
    EXPECT_EQ(list.GetEditRow(), 3);
    EXPECT_EQ(edited.count(), 1);
    // Moving the editor moves the row selection with it, so after the downward moves only row 3 is
    // selected.
    EXPECT_EQ(list.GetItemCount(kReportSelected), 1);
    EXPECT_TRUE(list.GetItemState(3) & kReportSelected);
}

// A click on an already selected row edits the clicked cell, but only once editing is enabled. A
// click on an unselected row only selects it.
TEST_F(ReportCtrlTest, SecondClickOnTheSelectedRowEditsTheClickedCell) {
    ClickCell(1, 1);
    ClickCell(1, 1);
    EXPECT_FALSE(list.IsEditing()) << "editing is off";

    list.SetEditable(true);
    ClickCell(2, 0);
    EXPECT_FALSE(list.IsEditing()) << "a first click only selects";
    EXPECT_TRUE(list.GetItemState(2) & kReportSelected);
    ClickCell(2, 1);
    ASSERT_TRUE(list.IsEditing());
    EXPECT_EQ(std::make_pair(list.GetEditRow(), list.GetEditColumn()), std::make_pair(2, 1));
    QTest::keyClicks(list.GetEditor(), "X");
    // A click elsewhere saves the edit and does not start another.
    ClickCell(0, 0);
    EXPECT_FALSE(list.IsEditing());
    // The click on row 0 saved "X" into row 2 before it moved the selection.
    EXPECT_EQ(list.GetItemText(2, 1), "X");
}

// Deleting another row (row 3) first saves the pending edit, so row 1 keeps "Alicia". Deleting the
// edited row itself with true drops its edit, and the following row, Bob, becomes selected.
TEST_F(ReportCtrlTest, DeletingSavesOtherRowsEditsAndDiscardsItsOwn) {
    list.SetEditable(true);
    ASSERT_TRUE(list.StartEdit(1, 0));
    list.GetEditor()->setText("Alicia");
    list.DeleteItem(3);
    EXPECT_EQ(list.GetItemText(1, 0), "Alicia");
    ASSERT_TRUE(list.StartEdit(1, 0));
    list.GetEditor()->setText("gone");
    list.DeleteItem(1, true);
    EXPECT_FALSE(list.IsEditing());
    EXPECT_EQ(Column(0), QStringList({"Carol", "Bob"}));
    EXPECT_TRUE(list.GetItemState(1) & kReportSelected) << "the following row is selected";
}

// Rows 0 and 2 are selected, so the masks split the four rows 2 and 2. A masked DeleteAllItems
// removes only the matching rows and returns their count; unmasked, it removes the rest.
TEST_F(ReportCtrlTest, MasksCountAndDeleteSelectedRows) {
    list.selectRow(0);
    list.selectionModel()->select(list.model()->index(2, 0),
                                  QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(list.GetItemCount(kReportSelected), 2);
    EXPECT_EQ(list.GetItemCount(kReportNotSelected), 2);
    EXPECT_EQ(list.GetItemCount(kReportAnyRow), 4);
    EXPECT_EQ(list.DeleteAllItems(kReportSelected), 2);
    EXPECT_EQ(Column(0), QStringList({"alice", "Dave"}));
    EXPECT_EQ(list.DeleteAllItems(), 2);
    EXPECT_EQ(list.GetItemCount(), 0);
}

// -1 for the row means every row, and -1 for the column means every column. An invalid QColor
// restores the default colour.
TEST_F(ReportCtrlTest, ColoursSetACellARowAColumnOrEverything) {
    const QColor defaultText = list.GetItemTextColor(0, 0);
    list.SetItemBkColor(1, -1, Qt::yellow);  // row 1
    list.SetItemTextColor(-1, 1, Qt::blue);  // column 1
    EXPECT_EQ(list.GetItemBkColor(1, 0), QColor(Qt::yellow));
    EXPECT_EQ(list.GetItemBkColor(1, 1), QColor(Qt::yellow));
    EXPECT_NE(list.GetItemBkColor(0, 0), QColor(Qt::yellow));
    for (int row = 0; row < 4; ++row) EXPECT_EQ(list.GetItemTextColor(row, 1), QColor(Qt::blue));
    EXPECT_EQ(list.GetItemTextColor(0, 0), defaultText);
    list.SetItemTextColor(-1, -1, QColor());  // back to the default everywhere
    EXPECT_EQ(list.GetItemTextColor(2, 1), defaultText);
}

// StartEdit refuses row 9 and column 2, both outside the 4 by 2 list. A new header ends the edit
// and clears all rows. The ";" format yields no column and is refused, after which InsertItem
// returns -1.
TEST_F(ReportCtrlTest, NewColumnsReplaceRowsAndAnEditor) {
    list.SetEditable(true);
    ASSERT_TRUE(list.StartEdit(0, 0));
    EXPECT_FALSE(list.StartEdit(9, 0));
    EXPECT_FALSE(list.StartEdit(0, 2));
    EXPECT_TRUE(list.SetColumnHeader("A,80,1;B,60,2;C"));
    EXPECT_FALSE(list.IsEditing());
    EXPECT_EQ(list.GetItemCount(), 0);
    EXPECT_EQ(list.columnCount(), 3);
    EXPECT_EQ(list.columnWidth(0), 80);
    EXPECT_EQ(list.GetColumnAlign(0), ReportAlign::Center);
    EXPECT_EQ(list.GetColumnAlign(1), ReportAlign::Right);
    EXPECT_FALSE(list.SetColumnHeader(";"));
    EXPECT_EQ(list.InsertItem(0, "no columns"), -1);
}

}  // namespace
