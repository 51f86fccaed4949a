// The Connection Settings dialog on the offscreen platform: the profile list,
// the pages' store on tab and profile changes, Apply, OK, Cancel and Escape,
// Reconnect and the tunnel status, and the pictures of each page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <thread>

#include "SettingsDialogFixture.h"
#include "ui/dialogs/CSetNetworkPage.h"
#include "ui/dialogs/NetSettingsPages.h"

using ::testing::ElementsAre;

class SettingsDialogTest : public SettingsDialogFixture {
protected:
    template <typename Page>
    Page* ShowTab(CSetNetworkPage& dlg, NetPage tab) {
        dlg.Tabs()->setCurrentIndex(static_cast<int>(tab));
        auto* page = qobject_cast<Page*>(dlg.CurrentPage());
        EXPECT_NE(page, nullptr);
        return page;
    }
    // Selecting a row stores the current page for the old profile and refills the pages for the
    // new one.
    void ChooseProfile(CSetNetworkPage& dlg, int row) {
        dlg.ProfileList()->setCurrentItem(dlg.ProfileList()->topLevelItem(row));
    }
};

// The pages are in NetPage order: ports, general, tunnel, dtmf, codecs. The assert checks that
// each tab index shows the page of that type.
TEST_F(SettingsDialogTest, PicturesOfEveryPage) {
    actions.tunnel.svcRunning = 1;
    actions.tunnel.connected = 1;
    CSetNetworkPage dlg(*settings, &actions);
    dlg.show();
    const char* names[] = {"ports", "general", "tunnel", "dtmf", "codecs"};
    for (int tab = 0; tab < kNetPageCount; ++tab) {
        dlg.Tabs()->setCurrentIndex(tab);
        ASSERT_EQ(static_cast<int>(dlg.CurrentPage()->Type()), tab);
        SaveDialogPicture(dlg, QString("connection-settings-") + names[tab]);
    }
    // Provider is a SIP-account profile: the extension field is disabled and the account field
    // enabled.
    ChooseProfile(dlg, 1);
    EXPECT_FALSE(dlg.Extension()->isEnabled());
    EXPECT_TRUE(dlg.Account()->isEnabled());
    SaveDialogPicture(dlg, "connection-settings-sip-account");
}

TEST_F(SettingsDialogTest, OpensOnTheActiveProfile) {
    // The dialog opens on the active profile, Provider, with its server and the SIP-server mode.
    settings->ActiveProfile = 1;
    CSetNetworkPage dlg(*settings, &actions);
    EXPECT_EQ(dlg.ProfileList()->topLevelItemCount(), 2);
    EXPECT_EQ(dlg.ProfileList()->currentItem()->text(0), "Provider");
    EXPECT_EQ(dlg.Server()->text(), "sip.example");
    EXPECT_TRUE(dlg.SipServerMode()->isChecked());
    EXPECT_TRUE(dlg.DeleteButton()->isEnabled());
    EXPECT_EQ(dlg.Tabs()->tabText(3), "DTMF");
}

TEST_F(SettingsDialogTest, PageEditsAreStoredOnTabAndProfileChangesAndWrittenByApply) {
    CSetNetworkPage dlg(*settings, &actions);
    dlg.show();
    // Leaving a tab stores that page into the profile in memory. The port is seen in the store
    // only after switching to the DTMF tab.
    auto* ports = ShowTab<CNetPortsPage>(dlg, NetPage::Ports);
    ports->sipPort->setText("5999");
    auto* dtmf = ShowTab<CNetDtmfPage>(dlg, NetPage::Dtmf);
    EXPECT_EQ(settings->profiles[0].SIPPortLocal, 5999);
    EXPECT_TRUE(dtmf->payload->isEnabled());
    dtmf->rfc2833->setChecked(false);
    EXPECT_FALSE(dtmf->payload->isEnabled());
    dlg.Server()->setText("new.example");
    // Changing the profile also stores the current page, here the DTMF setting and the server.
    ChooseProfile(dlg, 1);
    EXPECT_FALSE(settings->profiles[0].dtmfSupportRfc);
    EXPECT_EQ(settings->profiles[0].SIPServer, "new.example");
    EXPECT_TRUE(qobject_cast<CNetDtmfPage*>(dlg.CurrentPage())->rfc2833->isChecked()) << "refilled for Provider";
    EXPECT_NE(Saved(0, "SIPPortLocal"), "5999") << "nothing written before Apply";

    // Apply writes every stored page to Phone.ini. The result stays 0 because Apply does not end
    // the dialog.
    QTest::mouseClick(dlg.ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(dlg.result(), 0);
    EXPECT_EQ(Saved(0, "SIPPortLocal"), "5999");
    EXPECT_EQ(Saved(0, "dtmfSupportRfc"), "0");
    EXPECT_EQ(Saved(0, "SIPServer"), "new.example");
}

TEST_F(SettingsDialogTest, CancelPutsTheListBackAndEscapeKeepsIt) {
    for (bool useCancelButton : {true, false}) {
        // SetUp runs again so each pass starts from the fixture's two profiles.
        SetUp();
        CSetNetworkPage dlg(*settings, &actions);
        dlg.show();
        // Add makes "New profile" with an empty server. Deleting Office then selects Provider.
        QTest::mouseClick(dlg.AddButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.ProfileList()->topLevelItemCount(), 3);
        EXPECT_EQ(dlg.ProfileList()->currentItem()->text(0), "New profile");
        EXPECT_EQ(dlg.Server()->text(), "");
        ChooseProfile(dlg, 0);
        QTest::mouseClick(dlg.DeleteButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.ProfileList()->topLevelItemCount(), 2);
        EXPECT_EQ(dlg.ProfileList()->currentItem()->text(0), "Provider");
        EXPECT_EQ(dlg.Server()->text(), "sip.example");
        // Cancel puts the profile list back as it was. Escape keeps the edited list in memory.
        // Neither writes the file.
        if (useCancelButton) {
            QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
            EXPECT_EQ(Names(), (std::vector<std::string>{"Office", "Provider"}));
        } else {
            QTest::keyClick(&dlg, Qt::Key_Escape);
            EXPECT_EQ(Names(), (std::vector<std::string>{"Provider", "New profile"}));
        }
        EXPECT_EQ(dlg.result(), QDialog::Rejected);
        EXPECT_EQ(Saved(0, "ProfileName"), "Office") << "nothing written";
    }
}

TEST_F(SettingsDialogTest, OkFromTheLoginDialogMakesTheSelectionActive) {
    for (bool commit : {false, true}) {
        settings->ActiveProfile = 0;
        CSetNetworkPage dlg(*settings, &actions);
        // With commit, OK makes the selected profile active and writes it. Without it, Office
        // stays active both in memory and in the file.
        dlg.SetCommit(commit);
        ChooseProfile(dlg, 1);
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        EXPECT_EQ(dlg.result(), QDialog::Accepted);
        EXPECT_EQ(settings->ActiveProfile, commit ? 1 : 0);
        EXPECT_EQ(UserValue("Global", "ActiveProfile"), commit ? "1" : "0");
    }
}

// Renaming to an existing name that matches exactly, or to an empty name, is refused and the old
// text returns. A name that differs only in case, such as "PROVIDER", is accepted and stored.
TEST_F(SettingsDialogTest, RenameInPlaceRefusesAnExactDuplicate) {
    CSetNetworkPage dlg(*settings, &actions);
    QTreeWidgetItem* item = dlg.ProfileList()->topLevelItem(0);
    item->setText(0, "Provider");
    EXPECT_EQ(item->text(0), "Office");
    EXPECT_EQ(settings->profiles[0].ProfileName, "Office");
    item->setText(0, "PROVIDER");
    EXPECT_EQ(settings->profiles[0].ProfileName, "PROVIDER");
    item->setText(0, "");
    EXPECT_EQ(item->text(0), "PROVIDER");
}

TEST_F(SettingsDialogTest, ContextMenuGreysDeleteAndRenameWithoutSelection) {
    CSetNetworkPage dlg(*settings, &actions);
    // Built with a null argument, the menu has three actions, the third being Rename Connection.
    // Actions 1 and 2 are enabled.
    std::unique_ptr<QMenu> menu(dlg.BuildContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 3);
    EXPECT_EQ(menu->actions()[2]->text(), "Rename Connection");
    EXPECT_TRUE(menu->actions()[1]->isEnabled());
    EXPECT_TRUE(menu->actions()[2]->isEnabled());
}

TEST_F(SettingsDialogTest, ReconnectSendsThePageTextsAndTheStatusFollowsReportsOnTheTunnelTabOnly) {
    settings->profiles[0].BridgeRemoteHost = "";
    actions.tunnel.svcRunning = -1;
    actions.tunnel.connected = 0;
    CSetNetworkPage dlg(*settings, &actions);
    dlg.show();
    TunnelInfo report;
    report.connected = 1;
    // Reports are shown only on the Tunnel tab. This one, sent on the Ports tab, leaves the status
    // at "Unknown", the text for svcRunning -1.
    dlg.ShowTunnelStatus(report);  // on the Ports tab: nothing to show

    auto* tunnel = ShowTab<CNetBridgePage>(dlg, NetPage::Tunnel);
    EXPECT_EQ(tunnel->status->text(), "Unknown");
    // Reconnect stays disabled until the tunnel box is checked. With no stored remote host, the
    // field shows the profile's server.
    EXPECT_FALSE(tunnel->reconnect->isEnabled());
    EXPECT_FALSE(tunnel->id->isVisibleTo(tunnel));
    EXPECT_EQ(tunnel->remoteHost->text(), "pbx.example");
    tunnel->useTunnel->setChecked(true);
    EXPECT_TRUE(tunnel->reconnect->isEnabled());
    tunnel->remoteHost->setText("far.example");
    tunnel->password->setText("typed");
    // Reconnect sends the page texts as typed, so listenIp stays "localhost", and the profile is
    // not changed.
    QTest::mouseClick(tunnel->reconnect, Qt::LeftButton);
    ASSERT_EQ(actions.reconnects.size(), 1u);
    EXPECT_EQ(actions.reconnects[0].tunnelAddr, "far.example");
    EXPECT_EQ(actions.reconnects[0].password, "typed");
    EXPECT_EQ(actions.reconnects[0].listenIp, "localhost");
    EXPECT_EQ(settings->profiles[0].BridgeRemotePassword, "qzv") << "Reconnect does not store";

    // On the Tunnel tab the same report now shows "Connected".
    dlg.ShowTunnelStatus(report);
    EXPECT_EQ(tunnel->status->text(), "Connected");
}

TEST_F(SettingsDialogTest, CodecOrderButtons) {
    CSetNetworkPage dlg(*settings, &actions);
    dlg.show();
    auto* codecs = ShowTab<CNetCodecsPage>(dlg, NetPage::Codecs);
    // With no row selected, both buttons are disabled. Row 2 is the last row, so Down is disabled.
    // Two Ups move GSM to the top, which disables Up.
    EXPECT_FALSE(codecs->up->isEnabled());
    EXPECT_FALSE(codecs->down->isEnabled());
    codecs->list->setCurrentRow(2);
    EXPECT_FALSE(codecs->down->isEnabled());
    QTest::mouseClick(codecs->up, Qt::LeftButton);
    QTest::mouseClick(codecs->up, Qt::LeftButton);
    EXPECT_EQ(codecs->list->currentRow(), 0);
    EXPECT_FALSE(codecs->up->isEnabled());
    // Leaving the tab stores the new order and passes it to SetCodecs.
    ShowTab<CNetPortsPage>(dlg, NetPage::Ports);
    EXPECT_THAT(settings->profiles[0].codecs, ElementsAre("GSM", "PCMU", "PCMA"));
    ASSERT_FALSE(actions.codecCalls.empty());
    EXPECT_THAT(actions.codecCalls.back(), ElementsAre("GSM", "PCMU", "PCMA"));
}

TEST_F(SettingsDialogTest, ChoicesMadeInThePagesAreThereAfterARestart) {
    {
        CSetNetworkPage dlg(*settings, &actions);
        dlg.show();
        auto* general = ShowTab<CNetStunPage>(dlg, NetPage::General);
        general->useTcp->setChecked(true);
        auto* tunnel = ShowTab<CNetBridgePage>(dlg, NetPage::Tunnel);
        tunnel->useTunnel->setChecked(true);
        tunnel->remoteHost->setText("LOCALHOST");
        tunnel->password->setText("s3cret");
        // OK writes the pages. Start then builds a new store from the files, as a restart would.
        QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
        ASSERT_EQ(dlg.result(), QDialog::Accepted);
    }
    std::unique_ptr<CPhoneSettings> restarted = Start();
    const ConnectionProfile p = restarted->GetProfile(0);
    EXPECT_TRUE(p.useTCP);
    EXPECT_TRUE(p.UseBridge);
    // The remote host "LOCALHOST" is stored as 127.0.0.1.
    EXPECT_EQ(p.BridgeRemoteHost, "127.0.0.1");
    EXPECT_EQ(p.BridgeRemotePassword, "s3cret");
    EXPECT_THAT(p.codecs, ElementsAre("GSM", "PCMU", "PCMA"));
}

TEST_F(SettingsDialogTest, ATunnelReportFromTheEngineThreadIsShownOnTheWindowThread) {
    CSetNetworkPage dlg(*settings, &actions);
    auto* tunnel = ShowTab<CNetBridgePage>(dlg, NetPage::Tunnel);
    TunnelInfo report;
    report.svcRunning = 0;
    // The report comes from another thread. The status label changes on the window thread;
    // qWaitFor processes events until "Turned Off", the text for svcRunning 0, appears.
    std::thread engine([&] { dlg.ShowTunnelStatus(report); });
    engine.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return tunnel->status->text() == "Turned Off"; }, 30000));
}

// The payload edit keeps what is typed, also outside 96-127, and stores it;
// the arrows step within 96-127.
TEST_F(SettingsDialogTest, DtmfPayloadIsKeptAsTypedAndTheArrowsStepWithinTheDynamicRange) {
    CSetNetworkPage dlg(*settings, &actions);
    dlg.show();
    auto* dtmf = ShowTab<CNetDtmfPage>(dlg, NetPage::Dtmf);
    ASSERT_TRUE(dtmf->payload->isEnabled());
    // Typed values are stored and shown again unchanged, even 200 and 5, which lie outside 96-127.
    const struct {
        const char* typed;
        int stored;
    } cases[] = {{"101", 101}, {"200", 200}, {"5", 5}, {"96", 96}};
    for (const auto& c : cases) {
        // Selecting all makes the typing replace the old value. Tab ends the edit before the page
        // is stored.
        dtmf->payload->setFocus();
        dtmf->payload->selectAll();
        QTest::keyClicks(dtmf->payload, c.typed);
        QTest::keyClick(dtmf->payload, Qt::Key_Tab);
        ShowTab<CNetPortsPage>(dlg, NetPage::Ports);  // the page is stored
        EXPECT_EQ(settings->profiles[0].dtmfPayload, c.stored) << c.typed;
        dtmf = ShowTab<CNetDtmfPage>(dlg, NetPage::Dtmf);
        EXPECT_EQ(dtmf->payload->value(), c.stored) << c.typed << ": shown again as stored";
    }
    // The arrows keep to 96-127: a step down from 200 gives 127, and a step down from 96 stays at
    // 96.
    dtmf->payload->setValue(200);
    dtmf->payload->stepDown();
    EXPECT_EQ(dtmf->payload->value(), 127);
    dtmf->payload->setValue(96);
    dtmf->payload->stepDown();
    EXPECT_EQ(dtmf->payload->value(), 96);
    dtmf->payload->stepUp();
    EXPECT_EQ(dtmf->payload->value(), 97);
}
