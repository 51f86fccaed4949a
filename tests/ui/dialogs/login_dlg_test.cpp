// The login dialog on the offscreen platform: what it shows for each kind of
// profile, when OK may be pressed, and what OK and Cancel leave in the store
// and in Phone.ini.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "SettingsDialogFixture.h"
#include "ui/dialogs/CLoginDlg.h"
#include "ui/dialogs/CSetNetworkPage.h"

// Adds nothing of its own. The tests use the fixture's settings store, its actions object and its
// Phone.ini readers Saved and UserValue.
class LoginDlgTest : public SettingsDialogFixture {};

TEST_F(LoginDlgTest, ShowsTheActivePhoneSystemProfile) {
    // The third argument is false, so the dialog acts as the only instance and OK may write
    // Phone.ini; the test with true below shows the other case.
    CLoginDlg dlg(*settings, &actions, false);
    dlg.show();
    // The two entries are the fixture's profiles, Office and Provider. The active one, Office, is
    // selected and fills the fields.
    EXPECT_EQ(dlg.Connections()->count(), 2);
    EXPECT_EQ(dlg.Connections()->currentText(), "Office");
    EXPECT_EQ(dlg.Server()->text(), "pbx.example");
    EXPECT_EQ(dlg.Port()->text(), "5060");
    EXPECT_EQ(dlg.Extension()->text(), "201");
    EXPECT_EQ(dlg.Pin()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dlg.Headset()->isChecked());
    EXPECT_TRUE(dlg.OkButton()->isEnabled());
    SaveDialogPicture(dlg, "login-dialog");
}

TEST_F(LoginDlgTest, OkNeedsServerExtensionAndPinWithoutBlanks) {
    // OK needs at least one non-blank character in each of the three fields. Surrounding spaces
    // are allowed: " pbx " with " 2 " and " 1" enables OK, while an extension of three spaces does
    // not.
    struct Case {
        const char *server, *extension, *pin;
        bool ok;
    } cases[] = {
        {"pbx", "201", "1", true}, {"", "201", "1", false},  {"pbx", "   ", "1", false},
        {"pbx", "201", "", false}, {" pbx ", " 2 ", " 1", true},
    };
    CLoginDlg dlg(*settings, &actions, false);
    // One dialog serves every case, so the OK button must follow each edit and not only the state
    // at construction.
    for (const Case& c : cases) {
        dlg.Server()->setText(c.server);
        dlg.Extension()->setText(c.extension);
        dlg.Pin()->setText(c.pin);
        EXPECT_EQ(dlg.OkButton()->isEnabled(), c.ok) << c.server << "|" << c.extension << "|" << c.pin;
    }
}

TEST_F(LoginDlgTest, ASipAccountProfileDisablesTheFieldsAndNeedsTheWholeAccount) {
    struct Case {
        std::string account;
        bool ok;
    } cases[] = {{"acc", true}, {"", false}, {"  ", false}};
    // A new dialog is built for each case because the profile is read when the dialog is made.
    // Profile 1 is made active first so the dialog opens on it.
    for (const Case& c : cases) {
        settings->profiles[1].AuthAccount = c.account;
        settings->ActiveProfile = 1;
        CLoginDlg dlg(*settings, &actions, false);
        // For this kind of profile, server and extension are left empty and disabled. OK then
        // depends only on AuthAccount having a non-blank character: "acc" enables it, while "" and
        // "  " do not.
        EXPECT_EQ(dlg.Server()->text(), "");
        EXPECT_EQ(dlg.Extension()->text(), "");
        EXPECT_FALSE(dlg.Server()->isEnabled());
        EXPECT_FALSE(dlg.Pin()->isEnabled());
        EXPECT_EQ(dlg.OkButton()->isEnabled(), c.ok) << c.account;
    }
}

TEST_F(LoginDlgTest, OkStoresTheFieldsAndThePhoneModeAndWritesPhoneIni) {
    CLoginDlg dlg(*settings, &actions, false);
    dlg.show();
    // The ":5070" after the host is dropped from the stored server. The port comes from the port
    // field, so 5060 is stored and not 5070.
    dlg.Server()->setText("10.0.0.5:5070");
    dlg.Port()->setText("5060");
    dlg.Extension()->setText("305");
    dlg.Pin()->setText("9999");
    // Desk phone mode is stored as SoftPhoneMode false and written to Phone.ini as "0".
    dlg.DeskPhone()->setChecked(true);
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(settings->profiles[0].SIPServer, "10.0.0.5");
    EXPECT_EQ(settings->profiles[0].SIPPortSrv, 5060) << "the port field wins";
    EXPECT_FALSE(settings->SoftPhoneMode);
    // Saved reads the file, so these checks prove OK wrote the profile and did not only change
    // memory.
    EXPECT_EQ(Saved(0, "SIPServer"), "10.0.0.5");
    EXPECT_EQ(Saved(0, "AuthExt"), "305");
    EXPECT_EQ(Saved(0, "AuthPin"), "9999");
    EXPECT_EQ(UserValue("Global", "SoftPhoneMode"), "0");
}

TEST_F(LoginDlgTest, WithSeveralInstancesOkChangesMemoryButNotTheFile) {
    // The whole user file is read before and after, so any change to it fails the test.
    const std::string before = TempDir::Read(UserIni());
    // With true, meaning several instances, OK updates the profile in memory but leaves the file
    // byte for byte unchanged.
    CLoginDlg dlg(*settings, &actions, true);
    dlg.show();
    dlg.Extension()->setText("777");
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(settings->profiles[0].AuthExt, "777");
    EXPECT_EQ(TempDir::Read(UserIni()), before);
}

TEST_F(LoginDlgTest, AConnectionChosenStaysActiveAfterCancelUnwritten) {
    const std::string before = TempDir::Read(UserIni());
    CLoginDlg dlg(*settings, &actions, false);
    dlg.show();
    // Choosing a connection makes it active at once, before OK, and refills the fields; Provider
    // is a SIP-account profile, so the server field turns disabled.
    dlg.Connections()->setCurrentIndex(1);
    EXPECT_EQ(settings->ActiveProfile, 1);
    EXPECT_FALSE(dlg.Server()->isEnabled()) << "refilled for the chosen profile";
    // Escape rejects the dialog but does not undo the switch, and it writes nothing to the file.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(settings->ActiveProfile, 1);
    EXPECT_EQ(TempDir::Read(UserIni()), before);
    // An explicit Save afterwards shows that the in-memory switch is what reaches the file.
    settings->Save();
    EXPECT_EQ(UserValue("Global", "ActiveProfile"), "1");
}

TEST_F(LoginDlgTest, SettingsMakesTheProfileChosenThereActiveAndRefills) {
    // A modal run paints on Qt's worker threads, and some builds cannot check that, so the test
    // skips there.
    if (kQtPaintsUnseenByTsan) GTEST_SKIP() << "a modal run paints on Qt's worker threads";
    CLoginDlg dlg(*settings, &actions, false);
    dlg.show();
    bool sawSettings = false;
    // Clicking Settings runs the settings dialog modally. This timer fires inside that modal loop,
    // picks Provider and presses OK, which ends the loop.
    QTimer::singleShot(0, &dlg, [&] {
        auto* net = dlg.findChild<CSetNetworkPage*>();
        if (!net) return;  // the modal run below would not end; the expectation after it reports it
        sawSettings = true;
        net->ProfileList()->setCurrentItem(net->ProfileList()->topLevelItem(1));
        QTest::mouseClick(net->OkButton(), Qt::LeftButton);
    });
    // mouseClick returns only after the modal settings dialog has closed.
    QTest::mouseClick(dlg.SettingsButton(), Qt::LeftButton);
    // ASSERT stops the test here if the settings dialog was never found, so the later checks do
    // not report misleading failures.
    ASSERT_TRUE(sawSettings);
    EXPECT_EQ(settings->ActiveProfile, 1);
    // Unlike a choice in the connection list, a choice confirmed in the settings dialog is written
    // to Phone.ini at once. The login dialog then refills for Provider.
    EXPECT_EQ(UserValue("Global", "ActiveProfile"), "1");
    EXPECT_EQ(dlg.Connections()->currentIndex(), 1);
    EXPECT_FALSE(dlg.Server()->isEnabled());
}
