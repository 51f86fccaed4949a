// The About box shows the program's version and closes with OK.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/core/AppHelpers.h"
#include "support/Pictures.h"
#include "ui/dialogs/CAboutDlg.h"

TEST(AboutDlg, ShowsTheVersionAndClosesWithOk) {
    CAboutDlg dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "About");
    EXPECT_EQ(dialog.VersionLabel()->text().toStdString(), GetVersionString());
    // Without this check, an empty version string would let the label check above pass with both
    // sides empty.
    EXPECT_FALSE(GetVersionString().empty());
    EXPECT_EQ(dialog.OkButton()->text(), "OK");
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_FALSE(tevra::test::SavePicture(dialog, "about").isEmpty());
    // A click on OK should both hide the dialog and leave Accepted as its result.
    QTest::mouseClick(dialog.OkButton(), Qt::LeftButton);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
