// The Speed dials dialog: rows from the list, Add, Remove, Close and Cancel.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/core/SpeedDialList.h"
#include "support/Pictures.h"
#include "ui/dialogs/SpeedDialsDlg.h"
#include "ui/widgets/ReportCtrl.h"

namespace {

using Entries = std::vector<SpeedDialList::Entry>;

// The list has four entries, the last one fully empty, so the tests can see empty rows shown and
// written back.
class SpeedDialsDlgTest : public ::testing::Test {
protected:
    SpeedDialsDlgTest() {
        list.SetEntries({{"Reception", "200"}, {"Support hotline", "0800 123 456"}, {"Anna Berg", "217"}, {"", ""}});
        dialog = std::make_unique<CSpeedDialsDlg>(nullptr, &list, nullptr);
    }
    // Collects one column's cell text for every row, top to bottom.
    QStringList Column(int column) const {
        QStringList texts;
        for (int row = 0; row < dialog->List()->GetItemCount(); ++row) texts << dialog->List()->GetItemText(row, column);
        return texts;
    }
    // Clears the selection first, then selects whole rows, so Remove acts on exactly the given
    // rows.
    void Select(std::initializer_list<int> rows) {
        dialog->List()->clearSelection();
        for (int row : rows)
            dialog->List()->selectionModel()->select(dialog->List()->model()->index(row, 0),
                                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }

    // list is declared before dialog, so it is built first and destroyed last while the dialog
    // holds its address.
    SpeedDialList list{"/nonexistent"};
    std::unique_ptr<CSpeedDialsDlg> dialog;
};

// Row 1's image is index 0, and the two columns are 180 and 170 wide. An editor is opened on row
// 1's number cell before the picture is saved, so the picture shows an edit in progress.
TEST_F(SpeedDialsDlgTest, ShowsEveryEntryInOrderWithItsImage) {
    EXPECT_EQ(Column(0), QStringList({"Reception", "Support hotline", "Anna Berg", ""}));
    EXPECT_EQ(Column(1), QStringList({"200", "0800 123 456", "217", ""}));
    EXPECT_EQ(dialog->List()->GetItemImage(1, 0), 0);
    EXPECT_TRUE(dialog->List()->IsEditable());
    EXPECT_EQ(dialog->List()->columnWidth(0), 180);
    EXPECT_EQ(dialog->List()->columnWidth(1), 170);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    dialog->List()->selectRow(1);
    dialog->List()->StartEdit(1, 1);
    tevra::test::SavePicture(*dialog, "speed-dials-dialog");
}

TEST_F(SpeedDialsDlgTest, CloseTakesTheRowsInTheirOrderIncludingAnOpenEdit) {
    // Add appends a "New Speed Dial" row, and removing rows 0 and 2 drops Reception and Anna Berg.
    // Close accepts the dialog and writes the rows in table order, taking the text still in the
    // open editor ("555") as that cell's value.
    QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
    EXPECT_EQ(Column(0).last(), "New Speed Dial");
    Select({0, 2});
    QTest::mouseClick(dialog->RemoveButton(), Qt::LeftButton);
    EXPECT_EQ(Column(0), QStringList({"Support hotline", "", "New Speed Dial"}));
    ASSERT_TRUE(dialog->List()->StartEdit(2, 1));
    dialog->List()->GetEditor()->setText("555");
    QTest::mouseClick(dialog->CloseButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(list.GetEntries(), Entries({{"Support hotline", "0800 123 456"}, {"", ""}, {"New Speed Dial", "555"}}));
}

// After an Add and a Remove, Cancel rejects the dialog and the list compares equal to its earlier
// entries.
TEST_F(SpeedDialsDlgTest, CancelAfterAddingAndRemovingLeavesTheListAlone) {
    const Entries before = list.GetEntries();
    QTest::mouseClick(dialog->AddButton(), Qt::LeftButton);
    Select({1});
    QTest::mouseClick(dialog->RemoveButton(), Qt::LeftButton);
    QTest::mouseClick(dialog->CancelButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(list.GetEntries(), before);
}

// Return commits the editor's text to the cell only; the dialog stays open and the list keeps
// "Reception" until Close.
TEST_F(SpeedDialsDlgTest, EnterInTheEditorSavesTheCellAndKeepsTheDialogOpen) {
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    ASSERT_TRUE(dialog->List()->StartEdit(0, 0));
    dialog->List()->GetEditor()->setText("Front desk");
    QTest::keyClick(dialog->List()->GetEditor(), Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(Column(0).first(), "Front desk");
    EXPECT_EQ(list.GetEntries().front().name, "Reception") << "only Close writes the list";
}

}  // namespace
