// The main window's rules that need no widget: keys, the dial edit, line
// lights, texts, skins and the panel layout.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/core/ICallItem.h"
#include "ui/main/CommandIds.h"
#include "ui/main/DialText.h"
#include "ui/main/KeyRouting.h"
#include "ui/main/LineIndicator.h"
#include "ui/main/MainTexts.h"
#include "ui/main/PhoneLayout.h"
#include "ui/main/Skin.h"
#include "ui/model/PhoneGui.h"

namespace {

using K = KeyRoute::Kind;

// Each row gives a key, whether Ctrl is held, and the route RouteKey must return: a button to
// press, a command to run, or nothing with id 0. Plus and Equal both give kAddColumn, and Asterisk
// and NumberSign need no Ctrl even though a keyboard makes them with Shift.
TEST(MainWindowKeys, KeysMapToTheirButtonsAndCommands) {
    struct Row {
        int key;
        bool ctrl;
        K kind;
        int id;
    } rows[] = {
        {Qt::Key_0, false, K::Button, cmd::kDigit0},
        {Qt::Key_9, false, K::Button, cmd::kDigit9},
        {Qt::Key_Asterisk, false, K::Button, cmd::kStar},       // Shift+8 and the pad's multiply
        {Qt::Key_NumberSign, false, K::Button, cmd::kHash},     // Shift+3
        {Qt::Key_Return, false, K::Button, cmd::kMakeCall},
        {Qt::Key_Enter, false, K::Button, cmd::kMakeCall},
        {Qt::Key_Escape, false, K::Button, cmd::kHangUp},
        {Qt::Key_H, true, K::Button, cmd::kHold},
        {Qt::Key_T, true, K::Button, cmd::kTransferMode},
        {Qt::Key_I, true, K::Button, cmd::kHistory},
        {Qt::Key_E, true, K::Command, cmd::kShowExtensions},
        {Qt::Key_L, true, K::Command, cmd::kShowLines},
        {Qt::Key_S, true, K::Command, cmd::kShowSpeedDials},
        {Qt::Key_M, true, K::Command, cmd::kMute},
        {Qt::Key_P, true, K::Command, cmd::kPreferences},
        {Qt::Key_Q, true, K::Command, cmd::kShowQueues},
        {Qt::Key_Plus, true, K::Command, cmd::kAddColumn},
        {Qt::Key_Equal, true, K::Command, cmd::kAddColumn},
        {Qt::Key_Minus, true, K::Command, cmd::kRemoveColumn},
        // Not shortcuts: letters without Ctrl type, digits with Ctrl do nothing.
        {Qt::Key_H, false, K::None, 0},
        {Qt::Key_5, true, K::None, 0},
        {Qt::Key_Tab, false, K::None, 0},
    };
    // The key code and the Ctrl flag are streamed with each failure, because several rows share a
    // kind or an id and would otherwise look alike.
    for (const Row& row : rows) {
        const KeyRoute route = RouteKey(row.key, row.ctrl);
        EXPECT_EQ(route.kind, row.kind) << "key " << row.key << " ctrl " << row.ctrl;
        EXPECT_EQ(route.id, row.id) << "key " << row.key << " ctrl " << row.ctrl;
    }
}

// The pinned ids run up from the one for '0' to '9', then star and hash follow in one ascending
// run. The id just after hash has no keypad character and gives 0, which callers can test as "not
// a key".
TEST(MainWindowKeys, KeypadIdsGiveTheirCharacters) {
    EXPECT_EQ(cmd::KeypadChar(1041), '0');
    EXPECT_EQ(cmd::KeypadChar(1050), '9');
    EXPECT_EQ(cmd::KeypadChar(1051), '*');
    EXPECT_EQ(cmd::KeypadChar(1052), '#');
    EXPECT_EQ(cmd::KeypadChar(1053), 0);
}

TEST(DialEdit, DigitsGoToTheEditOnlyWhileALineTakesANumber) {
    struct Row {
        int state;
        bool transfer;
        bool active;
    } rows[] = {
        {kWindowCallOnHook, false, true},        {kWindowCallDialling, false, true},
        {kWindowCallConnected, false, false},    {kWindowCallRingingIn, false, false},
        {kWindowCallOnHold, false, false},       {kWindowCallOnHold, true, true},
        // Transfer pressed, the hold not back yet (or the far party holds
        // the call meanwhile): the digits are the target already.
        {kWindowCallConnected, true, true},      {kWindowCallHeldByOther, true, true},
        {kWindowCallHeldByOther, false, false},  {kWindowCallNone, false, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(IsDialEditActive(row.state, row.transfer), row.active) << row.state << " " << row.transfer;
}

// Each row gives the edit's text, a selection as start and end, the inserted text, the expected
// text and the collapsed caret. For "12345" with 1..4 and "9", characters 1 to 3 ("234") are
// replaced, giving "195" with the caret at 1 + 1 = 2. The reversed 4..1 must act the same, and
// 7..9 on "12" is clamped to the end, giving "123" with the caret at 3.
TEST(DialEdit, InsertReplacesTheSelectionAndPutsTheCaretAfterTheText) {
    struct Row {
        const char* text;
        int start, end;
        const char* inserted;
        const char* result;
        int caret;
    } rows[] = {
        {"123", 1, 1, "5", "1523", 2},
        {"123", 3, 3, "#", "123#", 4},
        {"12345", 1, 4, "9", "195", 2},
        {"12345", 4, 1, "9", "195", 2},  // a selection made backwards
        {"", 0, 0, "*", "*", 1},
        {"12", 7, 9, "3", "123", 3},     // a stale caret past the end
    };
    for (const Row& row : rows) {
        const DialEditState out = InsertDialText({row.text, row.start, row.end}, row.inserted);
        EXPECT_EQ(out.text, row.result) << row.text;
        EXPECT_EQ(out.selectionStart, row.caret) << row.text;
        EXPECT_EQ(out.selectionEnd, row.caret) << row.text;
    }
}

// Spaces, brackets, '+' and '-' are removed, while digits, letters, '#' and '*' stay. "+1 (555)
// 12-34 x#*" keeps 11 characters, so a caret at 18 ends at 11. In "ab-c" the caret at 2 sits
// before the hyphen, so removing the hyphen leaves it at 2.
TEST(DialEdit, FilterKeepsWhatCanBeDialledAndClampsTheCaret) {
    const DialEditState out = FilterDialEdit({"+1 (555) 12-34 x#*", 18, 18});
    EXPECT_EQ(out.text, "15551234x#*");
    EXPECT_EQ(out.selectionEnd, 11);
    EXPECT_EQ(FilterDialEdit({"ab-c", 2, 2}).text, "abc");
    EXPECT_EQ(FilterDialEdit({"ab-c", 2, 2}).selectionEnd, 2);
}

TEST(LineLights, HeldBlinksOnceASecondRingingTwiceConnectedStaysOn) {
    // Ticks are 250 ms apart.
    std::string held, ringing, active, idle;
    // Eight ticks cover two seconds. Each character records whether the light is drawn on at that
    // tick, so every string reads as an on/off pattern over time.
    for (unsigned tick = 0; tick < 8; ++tick) {
        held += LineIconFor(PhoneGui::kIconHeld, tick) == DrawnIcon::LineOn ? '1' : '0';
        ringing += LineIconFor(PhoneGui::kIconRinging, tick) == DrawnIcon::LineOn ? '1' : '0';
        active += LineIconFor(PhoneGui::kIconActive, tick) == DrawnIcon::LineOn ? '1' : '0';
        idle += LineIconFor(PhoneGui::kIconIdle, tick) == DrawnIcon::LineOn ? '1' : '0';
    }
    // Held is off for two ticks and on for two: one period every four ticks, one second. Ringing
    // changes every tick: two periods a second.
    EXPECT_EQ(held, "00110011");
    EXPECT_EQ(ringing, "01010101");
    EXPECT_EQ(active, "11111111");
    EXPECT_EQ(idle, "00000000");
}

// Every table entry needs both a lookup key and an English fallback. FormatLineCaption substitutes
// the line number for %d only, and a caption without %d comes back unchanged.
TEST(MainWindowTexts, EveryPlaceHasAKeyAndTheLineCaptionIsFilledSafely) {
    for (const MainText& text : MainTexts()) {
        EXPECT_NE(std::string(text.key), "");
        EXPECT_NE(std::string(text.english), "");
    }
    EXPECT_EQ(FormatLineCaption("Line &%d", 2), "Line &2");
    // A translated text is never a format: other conversions stay as text.
    EXPECT_EQ(FormatLineCaption("%s%n Leitung %d", 3), "%s%n Leitung 3");
    EXPECT_EQ(FormatLineCaption("Line", 1), "Line");
}

// find returns a place with id -1 when the id is absent. The keypad check below uses that to show
// the desk-phone layout has no digit keys.
TEST(PhoneLayout, DeskPhoneDisplaySpansTheColumnsAndTheKeypadIsATelephoneKeypad) {
    auto find = [](const std::vector<layout::Place>& places, int id) {
        for (const layout::Place& p : places)
            if (p.id == id) return p;
        return layout::Place{-1, 0, 0};
    };
    // The desk phone's display area keeps its height and place from the top,
    // and is as wide as the columns below it: 205 per column.
    const struct {
        int id, x, widthFor2, widthFor3;
    } stretched[] = {
        {layout::kDisplayFrame, 9, 399, 604},    {layout::kRegistrationLabel, 11, 395, 600},
        {cmd::kDialEdit, 11, 395, 600},          {layout::kStatusLine, 11, 395, 600},
        {layout::kIndicatorSet, 11, 143, 348},   {layout::kProfileName, 128, 156, 361},
        {layout::kPresence, 250, 156, 361},
    };
    // Each stretched place keeps the soft phone's y and height but takes the desk layout's x and
    // width. Widths grow by 205 per extra column, so the frame's 399 for two columns becomes 604
    // for three.
    for (const auto& s : stretched) {
        const layout::Place soft = find(layout::SoftPhonePlaces(), s.id);
        const layout::Place two = find(layout::DeskPhonePlaces(2), s.id);
        const layout::Place three = find(layout::DeskPhonePlaces(3), s.id);
        EXPECT_EQ(two.x, s.x) << s.id;
        EXPECT_EQ(two.y, soft.y) << s.id;
        EXPECT_EQ(two.height, soft.height) << s.id;
        EXPECT_EQ(two.width, s.widthFor2) << s.id;
        EXPECT_EQ(three.width, s.widthFor3) << s.id;
    }
    // The frame ends where the last column does.
    const layout::Place frame = find(layout::DeskPhonePlaces(3), layout::kDisplayFrame);
    // The frame's right edge equals the left edge of column index 2, plus one column width, plus
    // one.
    EXPECT_EQ(frame.x + frame.width, layout::ColumnX(false, 2) + layout::kColumnWidth + 1);
    EXPECT_EQ(find(layout::DeskPhonePlaces(2), cmd::kDigit0).id, -1);
    // 1 2 3 on top, * 0 # at the bottom.
    const layout::Place one = find(layout::SoftPhonePlaces(), cmd::kDigit0 + 1);
    const layout::Place three = find(layout::SoftPhonePlaces(), cmd::kDigit0 + 3);
    const layout::Place star = find(layout::SoftPhonePlaces(), cmd::kStar);
    const layout::Place zero = find(layout::SoftPhonePlaces(), cmd::kDigit0);
    EXPECT_EQ(one.y, three.y);
    EXPECT_LT(one.x, three.x);
    EXPECT_EQ(star.x, one.x);
    EXPECT_EQ(star.y, zero.y);
    EXPECT_GT(star.y, one.y);
    // Everything fits the panel.
    for (const layout::Place& p : layout::SoftPhonePlaces()) {
        EXPECT_GE(p.y, 0) << p.id;
        EXPECT_LE(p.y + std::max(p.height, 0), layout::kPanelHeight) << p.id;
        EXPECT_LE(p.x + std::max(p.width, 0), layout::kSoftPanelWidth) << p.id;
    }
}

// The folder holds three empty files. FindSkinFile returns a path that exists as given; otherwise
// the .qtstyles file of the same base name; otherwise an empty string, also for an empty path.
TEST(Skins, AMissingSkinFallsBackToTheStyleSheetOfTheSameName) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    for (const char* name : {"basic.qtstyles", "dark.qtstyles", "notes.txt"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(FindSkinFile(folder + "/dark.qtstyles"), folder + "/dark.qtstyles");
    EXPECT_EQ(FindSkinFile(folder + "/basic.cjstyles"), folder + "/basic.qtstyles");
    EXPECT_EQ(FindSkinFile(folder + "/missing.cjstyles"), "");
    EXPECT_EQ(FindSkinFile(""), "");
}

}  // namespace
