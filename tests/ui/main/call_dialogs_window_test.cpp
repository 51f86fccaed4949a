// The call paths' dialogs inside the real main window: the contact lists
// follow the column count and fill from the presence snapshot, a ringing
// line shows the answer popup and answering closes it, a second start's
// number is cut by characters.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QAction>

#include "app/PhoneSettings.h"
#include "app/phone/PresenceRecords.h"
#include "support/Pictures.h"
#include "tests/ui/model/PhoneGuiFakes.h"
#include "TestWindow.h"
#include "ui/main/CallDialogs.h"
#include "ui/main/CommandIds.h"
#include "ui/main/MainDlg.h"
#include "ui/model/PhoneGui.h"

namespace {

using windowtest::Drain;

class CallDialogsWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Trace trace;
    FakeHandler handler{trace};
    TracingEngine engine{trace};
    CPhoneSettings settings;
    ContactListSnapshot snapshot;
    CallDialogs dialogs{[this] { return snapshot; }};
    std::unique_ptr<CMainDlg> window;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        windowtest::UseTestFolder(settings, dir);
        settings.infoColumns = 3;
        window = std::make_unique<CMainDlg>(windowtest::Options(&settings, &engine, &dialogs));
        window->Initialize();
        window->Phone().SetEventHandler(&handler);
        window->show();
        Drain();
        PhoneStatusValue registered;
        registered.state = kPhoneRegistered;
        registered.available = true;
        window->Phone().OnPhoneStatusChanged(&registered);
        Drain();
        trace.Clear();
    }
    void TearDown() override {
        window.reset();
        Drain();
    }
    void Call(int line, int state, const std::string& remote) {
        CallItem item(line);
        item.state = state;
        item.remoteUser = remote;
        item.incoming = state == kWindowCallRingingIn;
        window->Phone().OnCallStateChanged(&item);
        Drain();
    }
};

}  // namespace

TEST_F(CallDialogsWindowTest, ContactListsFollowTheColumnCountAndTheSnapshot) {
    ASSERT_NE(dialogs.Lists(), nullptr);
    EXPECT_EQ(dialogs.Lists()->Count(), 3);
    EXPECT_EQ(window->GetAppliedColumnCount(), 3);

    for (int i = 1; i <= 7; ++i) {
        PresenceEntry e;
        e.id = "Dn20" + std::to_string(i);
        e.dn = "20" + std::to_string(i);
        e.displayName = "Person " + std::to_string(i);
        e.typeCode = kPresenceTypeExtension;
        snapshot.displayList["1" + e.dn] = e.id;
        snapshot.entries[e.id] = e;
    }
    window->RefreshContactLists();  // as the presence refresh calls it, from its thread
    Drain();
    EXPECT_EQ(dialogs.Lists()->Column(0)->topLevelItemCount(), 3);
    EXPECT_EQ(dialogs.Lists()->Column(2)->topLevelItemCount(), 2);

    settings.SetInfoColumns(2);
    window->PostLayoutRequest();
    Drain();
    EXPECT_EQ(dialogs.Lists()->Count(), 2);
    EXPECT_EQ(window->GetAppliedColumnCount(), 2);
    EXPECT_FALSE(tevra::test::SavePicture(*window, "main-window-contact-lists").isEmpty());
}

TEST_F(CallDialogsWindowTest, RingingShowsThePopupAndItsAnswerButtonAnswers) {
    Call(0, kWindowCallRingingIn, "305");
    ASSERT_NE(dialogs.Popup(), nullptr);
    ASSERT_TRUE(dialogs.Popup()->isVisible());
    EXPECT_EQ(dialogs.Popup()->CallerText(), "305");

    QTest::mouseClick(dialogs.Popup()->Button(CAnswerPopup::kCommandMakeCall), Qt::LeftButton);
    Drain();
    EXPECT_EQ(trace.Count("h:AcceptCall 0"), 1u);
    EXPECT_FALSE(dialogs.Popup()->isVisible());

    // Rung again and answered by the engine's report: the popup goes.
    Call(0, kWindowCallOnHook, "");
    Call(0, kWindowCallRingingIn, "306");
    ASSERT_TRUE(dialogs.Popup()->isVisible());
    Call(0, kWindowCallConnected, "306");
    EXPECT_FALSE(dialogs.Popup()->isVisible());

    // With the balloon as the ring action there is no popup.
    settings.autoPopup = 0;
    Call(0, kWindowCallOnHook, "");
    Call(0, kWindowCallRingingIn, "307");
    EXPECT_FALSE(dialogs.Popup()->isVisible());
}

TEST_F(CallDialogsWindowTest, ASecondStartsNumberIsDialledCutByCharacters) {
    std::string number;
    for (int i = 0; i < 300; ++i) number += "\xC3\xBC";  // two bytes each
    window->PostDialNumber(number);
    Drain();
    std::string expected;
    for (int i = 0; i < 254; ++i) expected += "\xC3\xBC";
    EXPECT_EQ(trace.Count("h:MakeCall 0 " + expected), 1u);
}

// A single click on a contact puts its number into the dial edit, replacing
// what was typed, while the line is idle or dialling; during a call it leaves
// the edit alone.
TEST_F(CallDialogsWindowTest, ClickingAContactPutsItsNumberInTheDialEdit) {
    PresenceEntry e;
    e.id = "Dn305";
    e.dn = "305";
    e.displayName = "Reception";
    e.typeCode = kPresenceTypeExtension;
    snapshot.displayList["1305"] = e.id;
    snapshot.entries[e.id] = e;
    window->RefreshContactLists();
    Drain();
    CListCtrlEx* list = dialogs.Lists()->Column(0);
    ASSERT_NE(list, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    auto click = [&] {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());
        Drain();
    };
    window->DialEdit()->setText("99");
    click();
    EXPECT_EQ(window->DialEdit()->text(), "305");
    EXPECT_TRUE(trace.With("h:MakeCall").empty()) << "a click places no call";

    Call(0, kWindowCallConnected, "201");
    ASSERT_EQ(window->DialEdit()->text(), "201");
    click();
    EXPECT_EQ(window->DialEdit()->text(), "201") << "the connected call's number stays";
}

// Prev Page and Next Page are View commands with no control on the
// toolbar, usable as far as there are pages, and move the lists on by one
// column of rows.
TEST_F(CallDialogsWindowTest, PrevAndNextPageMoveTheContactLists) {
    QAction* prev = window->Action(cmd::kPrevPage);
    QAction* next = window->Action(cmd::kNextPage);
    for (QAction* paging : {prev, next}) {
        EXPECT_TRUE(paging->isVisible());
        bool inViewMenu = false;
        for (QMenu* menu : window->findChildren<QMenu*>()) inViewMenu = inViewMenu || menu->actions().contains(paging);
        EXPECT_TRUE(inViewMenu) << paging->text().toStdString();
        for (QToolButton* control : window->ToolBar()->findChildren<QToolButton*>())
            EXPECT_FALSE(control->isVisible() && control->defaultAction() == paging) << paging->text().toStdString();
        for (QAction* shown : window->ToolBar()->actions())
            EXPECT_FALSE(shown == paging && shown->isVisible()) << paging->text().toStdString();
    }
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_FALSE(next->isEnabled()) << "no pages yet";

    for (int i = 0; i < 120; ++i) {
        PresenceEntry e;
        e.dn = std::to_string(300 + i);
        e.id = "Dn" + e.dn;
        e.typeCode = kPresenceTypeExtension;
        snapshot.displayList["1" + e.dn] = e.id;
        snapshot.entries[e.id] = e;
    }
    window->UpdateScrollRange(120);  // as the presence refresh calls them, from its thread
    window->RefreshContactLists();
    Drain();
    EXPECT_FALSE(prev->isEnabled());
    EXPECT_TRUE(next->isEnabled());
    const int rows = dialogs.Lists()->RowsPerColumn();
    next->trigger();
    Drain();
    EXPECT_EQ(dialogs.Lists()->Column(0)->Rows().front().number, std::to_string(300 + rows));
    EXPECT_TRUE(prev->isEnabled());
    prev->trigger();
    Drain();
    EXPECT_EQ(dialogs.Lists()->Column(0)->Rows().front().number, "300");
    EXPECT_FALSE(prev->isEnabled());
}
