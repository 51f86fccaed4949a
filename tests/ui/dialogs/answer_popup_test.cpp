// The incoming-call notice: the answer popup for a ringing soft-phone line,
// closed when the line is answered, a tray balloon otherwise, plain text only.
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "support/Pictures.h"
#include "tests/ui/dialogs/LineEngineFixture.h"
#include "ui/dialogs/AnswerPopup.h"
#include "ui/dialogs/RingingNotice.h"

namespace {

// The window's view as far as the popup goes: the model's calls reach it
// directly (the window queues them to its thread; here the test is that
// thread).
class NoticeView : public FakeView {
public:
    // Each notice call goes to FakeView first, so the trace still records it, and then drives the
    // real popup: a ringing notice shows it with the caller, and hiding the notice hides it.
    NoticeView(Trace& trace, CAnswerPopup& popup) : FakeView(trace), popup_(popup) {}
    void ShowRingingNotice(const ViewText& title, const std::string& caller) override {
        FakeView::ShowRingingNotice(title, caller);
        popup_.ShowCall(QString::fromStdString(caller));
    }
    void HideRingingNotice() override {
        FakeView::HideRingingNotice();
        popup_.hide();
    }

private:
    CAnswerPopup& popup_;
};

class AnswerPopupTest : public LineEngineTest {
protected:
    // Declared before popup, which takes it as parent, and popup before noticeView, which holds a
    // reference to it; members are destroyed in reverse order, so the view goes before the popup
    // and the popup before its parent.
    QWidget mainWindow;
    CAnswerPopup popup{&mainWindow};
    NoticeView noticeView{trace, popup};

    void SetUp() override {
        LineEngineTest::SetUp();
        // The same model, seeing the notice view.
        PhoneGui::Links l = MakeLinks();
        l.view = &noticeView;
        // LineEngineTest::SetUp already built and started a model on the plain view; here it is
        // replaced by one whose view is noticeView, so the handler must be attached again and the
        // start repeated.
        gui = std::make_unique<PhoneGui>(l);
        gui->SetEventHandler(&handler);
        StartAs("100");
        // Command numbers other than the three below are ignored.
        QObject::connect(&popup, &CAnswerPopup::commandChosen, [this](int command) {
            // The window's commands behind the buttons.
            if (command == CAnswerPopup::kCommandMakeCall) gui->MakeOrAcceptCall();
            else if (command == CAnswerPopup::kCommandHangUp) gui->HangUp();
            else if (command == CAnswerPopup::kCommandVoiceMail) gui->DivertToVMail();
        });
    }
    void Ring(const std::string& caller) {
        remotes[0] = caller;
        Call(0, kWindowCallRingingIn, caller, true);
    }
};

}  // namespace

TEST_F(AnswerPopupTest, RingingShowsThePopupAndAnsweringElsewhereClosesIt) {
    Ring("305");
    ASSERT_TRUE(popup.isVisible());
    EXPECT_EQ(popup.CallerText(), "305");
    EXPECT_EQ(popup.size(), QSize(200, 100));
    EXPECT_TRUE(popup.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(popup.windowFlags() & Qt::WindowStaysOnTopHint);

    gui->MakeOrAcceptCall();  // the main window's Make Call button
    // The button only queues the Connected report for AcceptCall; Deliver hands it to the model,
    // and after that the line is connected and the popup is expected to be gone.
    Deliver();
    EXPECT_EQ(State(0), kWindowCallConnected);
    EXPECT_FALSE(popup.isVisible());
}

TEST_F(AnswerPopupTest, EachButtonRunsItsCommandAndClosesThePopup) {
    struct Case {
        int command;
        std::string action;
    };
    const Case cases[] = {{CAnswerPopup::kCommandMakeCall, "AcceptCall 0"},
                          {CAnswerPopup::kCommandHangUp, "HangUp 0"},
                          {CAnswerPopup::kCommandVoiceMail, "DivertToVMail 0"}};
    for (const Case& c : cases) {
        Ring("305");
        ASSERT_TRUE(popup.isVisible()) << c.command;
        // Clearing the trace leaves only this click's handler calls for Actions to look at, and
        // the expected one only has to be among them.
        trace.Clear();
        QSignalSpy chosen(&popup, &CAnswerPopup::commandChosen);
        QTest::mouseClick(popup.Button(c.command), Qt::LeftButton);
        ASSERT_EQ(chosen.count(), 1);
        EXPECT_EQ(chosen.front().front().toInt(), c.command);
        EXPECT_FALSE(popup.isVisible()) << c.command;
        const auto actions = Actions();
        EXPECT_NE(std::find(actions.begin(), actions.end(), c.action), actions.end()) << c.action;
        Deliver();
        Call(0, kWindowCallOnHook, "");
    }
}

TEST_F(AnswerPopupTest, CallerNamesAreShownAsPlainText) {
    const std::string hostile = "<img src=x><b>Eve</b>";
    Ring(hostile);
    auto* caller = popup.findChild<QLabel*>("caller");
    ASSERT_NE(caller, nullptr);
    EXPECT_EQ(caller->textFormat(), Qt::PlainText);
    // The markup arrives as literal text, with its first characters unchanged.
    EXPECT_TRUE(caller->text().startsWith("<img"));
    for (QLabel* label : popup.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);

    // A very long name stays on the popup's one line.
    Call(0, kWindowCallOnHook, "");
    // The line was put back on hook first, so this rings anew; the label must end inside the popup
    // while CallerText still holds all 300 characters.
    Ring(std::string(300, 'W'));
    EXPECT_LE(caller->geometry().right(), popup.width());
    EXPECT_EQ(popup.CallerText().size(), 300);
}

TEST(RingingNoticeChoice, PopupOnlyForSoftPhoneCallsBalloonOtherwiseNothingForWindowToFront) {
    struct Case {
        int autoPopup;
        bool soft;
        ringing::Notice notice;
    };
    // Only setting 1 on a soft-phone line gives the popup, and 2 gives nothing either way; 0, 1
    // without a soft phone, and the unknown 7 all fall back to the balloon.
    const Case cases[] = {
        {0, true, ringing::Notice::kBalloon}, {0, false, ringing::Notice::kBalloon},
        {1, true, ringing::Notice::kPopup},   {1, false, ringing::Notice::kBalloon},
        {2, true, ringing::Notice::kNothing}, {2, false, ringing::Notice::kNothing},
        {7, true, ringing::Notice::kBalloon},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ringing::ChooseNotice(c.autoPopup, c.soft), c.notice) << c.autoPopup << " " << c.soft;
}

TEST(RingingNoticeText, BalloonTextIsFormattedSafelyAndCut) {
    // Only the first %s takes the caller; a later %s, and %n or %d, stay as literal text.
    EXPECT_EQ(ringing::BalloonText("Inbound call from %s", "305"), "Inbound call from 305");
    // A translated format is text, never a printf format.
    EXPECT_EQ(ringing::BalloonText("%n%d from %s %s", "305"), "%n%d from 305 %s");
    // "Inbound call from " is 18 characters, so 18 plus 2000 would make 2018; the result is cut to
    // 1023.
    const std::string longText = ringing::BalloonText("Inbound call from %s", std::string(2000, 'x'));
    EXPECT_EQ(longText.size(), 1023u);
    // Cut by characters, never inside one.
    std::string umlauts;
    for (int i = 0; i < 1100; ++i) umlauts += "\xC3\xBC";
    // 1100 two-byte characters, 2200 bytes, are cut to 1023 characters, which is 2046 bytes, so
    // the cut counts characters and not bytes.
    EXPECT_EQ(ringing::BalloonText("%s", umlauts).size(), 2 * 1023u);
}

TEST_F(AnswerPopupTest, Picture) {
    Ring("305 Carol Cole");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&popup));
    EXPECT_FALSE(tevra::test::SavePicture(popup, "answer-popup").isEmpty());
}
