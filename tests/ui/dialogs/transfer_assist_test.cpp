// The transfer assistant against the phone model on a fake engine: blind and
// attended transfers, the step-2 button before the answer, cancelling, the
// extension filter, and a picture.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "support/Pictures.h"
#include "tests/ui/dialogs/LineEngineFixture.h"
#include "ui/dialogs/CTransferAssistDlg.h"

namespace {

class TransferAssistTest : public LineEngineTest {
protected:
    std::unique_ptr<PhoneGuiTransferLines> lines;

    void SetUp() override {
        LineEngineTest::SetUp();
        // The window's line buttons select on the model; each wait lets the
        // engine's reports in.
        lines = std::make_unique<PhoneGuiTransferLines>(
            *gui, [this](int line) { gui->SelectLine(line); }, [this] { Deliver(); });
        Call(0, kWindowCallConnected, "201");
        trace.Clear();
    }

    // Begin runs before show; in both modes with a free line, the first action is "HoldCall 0 1".
    // Focus goes to the extension field so typed keys and Return or Escape reach it.
    std::unique_ptr<CTransferAssistDlg> Open(TransferAssistant::Mode mode) {
        auto dialog = std::make_unique<CTransferAssistDlg>(nullptr, *lines, mode);
        dialog->Begin();
        dialog->show();
        dialog->ExtensionEdit()->setFocus();
        return dialog;
    }
    // On hook, ended and ended locally all count as no call on the line.
    bool Idle(int line) {
        const int s = State(line);
        return s == kWindowCallOnHook || s == kWindowCallEnded || s == kWindowCallEndedLocally;
    }
    void Type(CTransferAssistDlg& dialog, const QString& text) { QTest::keyClicks(dialog.ExtensionEdit(), text); }
    void Press(CTransferAssistDlg& dialog, Qt::Key key) { QTest::keyClick(dialog.ExtensionEdit(), key); }
};

}  // namespace

TEST_F(TransferAssistTest, BlindTransferHoldsTheCallThenTransfersItOnEnter) {
    auto dialog = Open(TransferAssistant::Mode::kBlind);
    EXPECT_EQ(dialog->windowTitle(), "Blind Transfer");
    EXPECT_EQ(dialog->Prompt()->text(), "Enter Extension to transfer to");
    EXPECT_EQ(dialog->ActionButton()->text(), "Transfer");
    EXPECT_EQ(State(0), kWindowCallOnHold);
    EXPECT_TRUE(gui->IsTransferMode());

    Type(*dialog, "305");
    Press(*dialog, Qt::Key_Return);
    Deliver();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"HoldCall 0 1", "BlindTransfer 0 305"}));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_TRUE(Idle(0));
}

TEST_F(TransferAssistTest, AttendedTransferCallsOnAFreeLineAndJoinsOnlyOnceAnswered) {
    auto dialog = Open(TransferAssistant::Mode::kAttended);
    EXPECT_EQ(dialog->windowTitle(), "Attended Transfer");
    EXPECT_EQ(dialog->ActionButton()->text(), "Call");
    EXPECT_EQ(dialog->Assistant().SecondLine(), 1);
    EXPECT_EQ(gui->GetCurrentLine(), 1);

    Type(*dialog, "305");
    QTest::mouseClick(dialog->ActionButton(), Qt::LeftButton);
    EXPECT_EQ(dialog->Assistant().Step(), 2);
    EXPECT_EQ(dialog->Prompt()->text(), "When you are ready press 'Transfer'");
    EXPECT_EQ(dialog->ActionButton()->text(), "Transfer");
    EXPECT_EQ(State(0), kWindowCallOnHold);
    EXPECT_EQ(State(1), kWindowCallRingingOut);

    // Not answered yet: the button changes nothing.
    const auto before = Actions();
    QTest::mouseClick(dialog->ActionButton(), Qt::LeftButton);
    EXPECT_EQ(Actions(), before);
    EXPECT_TRUE(dialog->isVisible());

    Call(1, kWindowCallConnected, "305");
    QTest::mouseClick(dialog->ActionButton(), Qt::LeftButton);
    Deliver();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"HoldCall 0 1", "MakeCall 1 305", "HoldCall 1 1",
                                                   "AttendedTransfer 1 0"}));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(Idle(0));
    EXPECT_TRUE(Idle(1));
}

TEST_F(TransferAssistTest, EscapeInStepTwoHangsUpTheConsultationAndRetrievesTheCall) {
    auto dialog = Open(TransferAssistant::Mode::kAttended);
    Type(*dialog, "305");
    Press(*dialog, Qt::Key_Return);
    Call(1, kWindowCallConnected, "305");
    trace.Clear();

    Press(*dialog, Qt::Key_Escape);
    Deliver();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"HangUp 1", "HoldCall 0 0"}));
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(State(0), kWindowCallConnected);
    EXPECT_EQ(gui->GetCurrentLine(), 0);
}

// Closing a blind transfer sends HoldCall 0 0 after the first hold and leaves transfer mode, so
// the call is connected again.
TEST_F(TransferAssistTest, CancellingABlindTransferTakesTheCallOffHold) {
    auto dialog = Open(TransferAssistant::Mode::kBlind);
    dialog->close();
    Deliver();
    EXPECT_EQ(Actions(), (std::vector<std::string>{"HoldCall 0 1", "HoldCall 0 0"}));
    EXPECT_FALSE(gui->IsTransferMode());
    EXPECT_EQ(State(0), kWindowCallConnected);
}

TEST_F(TransferAssistTest, AttendedWithoutAFreeLineNeverTransfers) {
    Call(1, kWindowCallOnHold, "202");
    Call(2, kWindowCallOnHold, "203");
    trace.Clear();
    auto dialog = Open(TransferAssistant::Mode::kAttended);
    EXPECT_EQ(dialog->Assistant().SecondLine(), -1);
    Type(*dialog, "305");
    Press(*dialog, Qt::Key_Return);
    Press(*dialog, Qt::Key_Return);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(Actions().empty());
    Press(*dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(State(0), kWindowCallConnected);
}

// Digits, "a", "*" and "#" are kept; "-", space, brackets, "!" and "+" are dropped as they are
// typed.
TEST_F(TransferAssistTest, ExtensionKeepsOnlyDialCharactersAsTheyAreTyped) {
    auto dialog = Open(TransferAssistant::Mode::kBlind);
    Type(*dialog, "3-0 5(a)*#!");
    EXPECT_EQ(dialog->ExtensionEdit()->text(), "305a*#");
    // Typed in the middle, the caret stays where the user was typing.
    dialog->ExtensionEdit()->setCursorPosition(2);
    // With the caret at 2, "+9" inserts only "9" after "30" and leaves the caret just after it, at
    // 3.
    Type(*dialog, "+9");
    EXPECT_EQ(dialog->ExtensionEdit()->text(), "3095a*#");
    EXPECT_EQ(dialog->ExtensionEdit()->cursorPosition(), 3);
}

// The attended picture is taken after Enter, so it shows step 2. A non-empty result from
// SavePicture counts as a saved picture.
TEST_F(TransferAssistTest, Pictures) {
    auto blind = Open(TransferAssistant::Mode::kBlind);
    Type(*blind, "305");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(blind.get()));
    EXPECT_FALSE(tevra::test::SavePicture(*blind, "transfer-assistant-blind").isEmpty());
    blind->close();

    auto attended = Open(TransferAssistant::Mode::kAttended);
    Type(*attended, "305");
    Press(*attended, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(attended.get()));
    EXPECT_FALSE(tevra::test::SavePicture(*attended, "transfer-assistant-attended").isEmpty());
    attended->close();
}
