// The main window on the offscreen platform, driving the real phone model
// with a recording engine: keys and commands, hiding, texts, layout, threads.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <memory>
#include <stdexcept>
#include <thread>

#include "app/PhoneSettings.h"
#include "app/core/PhoneErrors.h"
#include "platform/Log.h"
#include "support/Pictures.h"
#include "tests/ui/model/PhoneGuiFakes.h"
#include "TestWindow.h"
#include "ui/main/CommandIds.h"
#include "platform/ProgramLauncher.h"
#include "ui/main/DialogLauncher.h"
#include "ui/main/IndicatorSet.h"
#include "ui/main/LineIndicator.h"
#include "ui/main/MainDlg.h"
#include "ui/main/MyMenuBar.h"
#include "ui/main/PhoneLayout.h"
#include "ui/main/SystemTray.h"
#include "ui/model/PhoneGui.h"

namespace {

using windowtest::Drain;

// Each test builds its window through Open, after first setting the fixture's settings, dialogs,
// launcher or tray as it needs. SetUp only points the settings at the temporary folder. TearDown
// destroys the window and then drains once more.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Trace trace;
    FakeHandler handler{trace};
    TracingEngine engine{trace};
    CPhoneSettings settings;
    std::unique_ptr<CMainDlg> window;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        windowtest::UseTestFolder(settings, dir);
    }
    void TearDown() override {
        window.reset();
        Drain();
    }

    // Both stay null unless a test sets them before Open, which passes them into the window
    // options as they are at that moment.
    IDialogLauncher* dialogs = nullptr;
    platform::IProgramLauncher* launcherForTest = nullptr;

    // The desktop's notification area, as the window asks for it.
    bool tray = true;

    // trayAvailable is nonzero when the desktop has a notification area. The window asks through a
    // lambda that reads the fixture's tray member, so a test can change tray later and make the
    // window look again. With mayShow false the window starts hidden. openUrl writes each URL into
    // the trace instead of opening it. Calling Open again replaces the previous window. The trace
    // is cleared last, so tests see only what they cause.
    void Open(bool mayShow = true, int trayAvailable = 1) {
        CMainDlg::Options options = windowtest::Options(&settings, &engine, dialogs);
        tray = trayAvailable != 0;
        options.trayAvailable = [this] { return tray; };
        options.mayShow = mayShow;
        options.openUrl = [this](const std::string& url) { trace.Add("url " + url); };
        options.launcher = launcherForTest;
        window = std::make_unique<CMainDlg>(options);
        window->Initialize();
        window->Phone().SetEventHandler(&handler);
        window->show();
        Drain();
        trace.Clear();
    }
    PhoneGui& Phone() { return window->Phone(); }
    // Hands a phone status to the model as if the engine had reported it; online unless told
    // otherwise.
    void Status(int state, bool online = true) {
        PhoneStatusValue s;
        s.state = state;
        s.available = online;
        Phone().OnPhoneStatusChanged(&s);
        Drain();
    }
    // Hands a call state for a line to the model as an engine report. Only the ringing-in state is
    // marked incoming, and the remote party defaults to "201".
    void Call(int line, int state, const std::string& remote = "201") {
        CallItem item(line);
        item.state = state;
        item.remoteUser = remote;
        item.incoming = state == kWindowCallRingingIn;
        Phone().OnCallStateChanged(&item);
        Drain();
    }
    // Clears the trace, so the engine calls caused by the registration don't appear in a test's
    // expected lines.
    void Registered() {
        Status(kPhoneRegistered);
        trace.Clear();
    }
    // Keys as the user types them: to whatever has the focus in the window.
    void Type(const std::vector<int>& keys) {
        // Each key goes to the focused widget if it belongs to this window, otherwise to the
        // window itself, so typing reaches either the dial edit or the window's key handling.
        // Draining after every key lets each one be handled before the next is sent.
        for (int key : keys) {
            QWidget* target = QApplication::focusWidget();
            if (!target || target->window() != window.get()) target = window.get();
            QTest::keyClick(target, static_cast<Qt::Key>(key));
            Drain();
        }
    }
    // Keeps only handler lines ("h:") and engine lines ("e:"), dropping dialog ("d:") and "url"
    // lines.
    std::vector<std::string> Engine() const {
        std::vector<std::string> out;
        for (const std::string& line : trace.Lines())
            if (line.rfind("h:", 0) == 0 || line.rfind("e:", 0) == 0) out.push_back(line);
        return out;
    }
    QString DialText() const { return window->DialEdit()->text(); }
};

using Lines = std::vector<std::string>;

// Dialogs that only say they were opened, and whether the tray was blocked meanwhile.
class RecordingDialogs : public IDialogLauncher {
public:
    // Records each dialog as a "d:" line in the shared trace instead of showing it.
    explicit RecordingDialogs(Trace& trace) : t_(trace) {}
    CMainDlg* window = nullptr;
    void RunAbout(CMainDlg& w) override { Add("about", w); }
    void RunHistory(CMainDlg& w, const std::vector<HistoryEntry>& h) override {
        Add("history " + std::to_string(h.size()), w);
    }
    // OpenQueues and CloseQueues set and clear open_, so QueuesOpen answers the way a real queue
    // window would, and Ctrl+Q can switch between the two.
    void OpenQueues(CMainDlg&) override {
        t_.Add("d:open queues");
        open_ = true;
    }
    bool QueuesOpen() const override { return open_; }
    void RefreshQueues() override { t_.Add("d:refresh queues"); }
    void CloseQueues() override {
        t_.Add("d:close queues");
        open_ = false;
    }

private:
    // Adds " (tray blocked)" when the tray menu is blocked while the dialog runs. The modal test
    // checks for exactly this suffix.
    void Add(const std::string& what, CMainDlg& w) {
        t_.Add("d:" + what + (w.Tray()->MenuBlocked() ? " (tray blocked)" : ""));
    }
    Trace& t_;
    bool open_ = false;
};

TEST_F(MainWindowTest, KeysDialWhileIdleAndSendTonesDuringACall) {
    struct Row {
        const char* name;
        int state;  // of line 0; 0: idle
        std::vector<int> keys;
        Lines engine;
        QString dial;  // the dial edit afterwards
    } rows[] = {
        {"digits fill the edit", 0, {Qt::Key_1, Qt::Key_2, Qt::Key_3}, {}, "123"},
        {"star and hash fill the edit", 0, {Qt::Key_Asterisk, Qt::Key_NumberSign}, {}, "*#"},
        {"letters fill the edit", 0, {Qt::Key_A}, {}, "a"},
        {"digits send tones", kWindowCallConnected, {Qt::Key_5, Qt::Key_0}, {"h:SendDtmf 0 5", "h:SendDtmf 0 0"}, ""},
        {"star and hash send tones", kWindowCallConnected, {Qt::Key_Asterisk, Qt::Key_NumberSign},
         {"h:SendDtmf 0 10", "h:SendDtmf 0 11"}, ""},
        {"letters go nowhere in a call", kWindowCallConnected, {Qt::Key_A, Qt::Key_B}, {}, ""},
        {"Enter dials the edit", 0, {Qt::Key_2, Qt::Key_0, Qt::Key_0, Qt::Key_Return},
         {"h:MakeCall 0 200"}, "200"},
        {"Enter answers a ringing line", kWindowCallRingingIn, {Qt::Key_Enter}, {"h:AcceptCall 0"}, ""},
        {"Esc hangs up", kWindowCallConnected, {Qt::Key_Escape}, {"h:HangUp 0"}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        Registered();
        if (row.state) Call(0, row.state, "300");
        window->DialEdit()->clear();
        Drain();
        trace.Clear();
        Type(row.keys);
        Lines engineCalls;
        // Tone playing and stopping, and all engine lines, are dropped, which leaves only the
        // handler's call commands to compare.
        for (const std::string& line : Engine())
            if (line.rfind("h:DoStopPlaying", 0) != 0 && line.rfind("h:DoPlay", 0) != 0 && line.rfind("e:", 0) != 0)
                engineCalls.push_back(line);  // the tones are the model's business
        EXPECT_EQ(engineCalls, row.engine);
        // The edit is checked only when idle, or during a connected call not ended with Esc. For
        // the ringing row and the Esc row its text is not part of the expectation.
        if (row.state == 0 || (row.state == kWindowCallConnected && row.keys.front() != Qt::Key_Escape)) {
            EXPECT_EQ(DialText(), row.dial);
        }
        EXPECT_TRUE(window->isVisible()) << "a key closed the window";
    }
}

// keyClicks sends the characters one by one, and insert takes the pasted path. "+1 (555)" keeps
// "1555", and inserting "-12 34" adds only "1234".
TEST_F(MainWindowTest, TypedAndPastedTextKeepsOnlyWhatCanBeDialled) {
    Open();
    Registered();
    window->DialEdit()->setFocus();
    QTest::keyClicks(window->DialEdit(), "+1 (555)");
    Drain();
    EXPECT_EQ(DialText(), "1555");
    window->DialEdit()->insert("-12 34");
    Drain();
    EXPECT_EQ(DialText(), "15551234");
}

// With "123" and the caret at 1, the 5 button gives "1523" and puts the caret after the new digit,
// at 2. In a connected call, the star and 7 buttons send tones 10 and 7 and leave the edit as it
// was.
TEST_F(MainWindowTest, KeypadButtonsInsertAtTheCaretOrSendTones) {
    Open();
    Registered();
    window->DialEdit()->setText("123");
    window->DialEdit()->setCursorPosition(1);
    window->Button(cmd::kDigit0 + 5)->click();
    Drain();
    EXPECT_EQ(DialText(), "1523");
    EXPECT_EQ(window->DialEdit()->cursorPosition(), 2);
    Call(0, kWindowCallConnected, "300");
    trace.Clear();
    const QString before = DialText();
    window->Button(cmd::kStar)->click();
    window->Button(cmd::kDigit0 + 7)->click();
    Drain();
    EXPECT_EQ(trace.With("h:SendDtmf"), (Lines{" 0 10", " 0 7"}));
    EXPECT_EQ(DialText(), before);
}

TEST_F(MainWindowTest, CommandsCheckTheirConditionThenReachTheModel) {
    struct Row {
        const char* name;
        bool registered;
        int state;  // of line 0
        std::vector<int> commands;
        Lines engine;
    } rows[] = {
        {"hold a call", true, kWindowCallConnected, {cmd::kHold}, {"h:HoldCall 0 1"}},
        {"mute a call", true, kWindowCallConnected, {cmd::kMute}, {"h:MuteCall 0 1"}},
        {"record a call", true, kWindowCallConnected, {cmd::kRecord}, {"h:RecordCall 0 1"}},
        {"hang up", true, kWindowCallConnected, {cmd::kHangUp}, {"h:HangUp 0"}},
        {"voice mail", true, kWindowCallRingingIn, {cmd::kVoiceMail}, {"h:DivertToVMail 0"}},
        {"away once, then again", true, 0, {cmd::kAway, cmd::kAway}, {"e:makeBackOfficeCall *61"}},
        {"online while online", true, 0, {cmd::kOnline}, {}},
        {"queues each time", true, 0, {cmd::kQueueLogin, cmd::kQueueLogin, cmd::kQueueLogout},
         {"e:makeBackOfficeCall *62", "e:makeBackOfficeCall *62", "e:makeBackOfficeCall *63"}},
        {"status needs a registration", false, 0, {cmd::kAway, cmd::kQueueLogin}, {}},
        {"transfer mode needs a call", true, 0, {cmd::kTransferMode}, {}},
        {"select line 2", true, 0, {cmd::kLine2}, {"h:DoPlayDialtone 1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        if (row.registered) Registered();
        if (row.state) Call(0, row.state, "300");
        trace.Clear();
        for (int id : row.commands) {
            window->Action(id)->trigger();
            Drain();
        }
        Lines calls = Engine();
        // Stop-playing calls come as side effects of the commands, so they are removed before
        // comparing.
        calls.erase(std::remove_if(calls.begin(), calls.end(),
                                   [](const std::string& l) { return l.rfind("h:DoStopPlaying", 0) == 0; }),
                    calls.end());
        EXPECT_EQ(calls, row.engine);
    }
}

// Ctrl+M mutes, and both the menu action and the panel button show as checked. Triggering the
// transfer action checks it and also puts the model in transfer mode.
TEST_F(MainWindowTest, MuteAndTransferChecksFollowThePhone) {
    Open();
    Registered();
    Call(0, kWindowCallConnected, "300");
    QTest::keyClick(window.get(), Qt::Key_M, Qt::ControlModifier);
    Drain();
    EXPECT_TRUE(window->Action(cmd::kMute)->isChecked());
    EXPECT_TRUE(window->Button(cmd::kMute)->isChecked());
    window->Action(cmd::kTransferMode)->trigger();
    Drain();
    EXPECT_TRUE(window->Action(cmd::kTransferMode)->isChecked());
    EXPECT_TRUE(Phone().IsTransferMode());
}

// The Transfer button is down exactly while the phone is in transfer mode,
// however the mode was entered or left.
TEST_F(MainWindowTest, TheTransferButtonIsDownExactlyInTransferMode) {
    Open();
    Registered();
    Call(0, kWindowCallConnected, "300");
    QAbstractButton* transfer = window->Button(cmd::kTransferMode);
    QTest::keyClick(window.get(), Qt::Key_T, Qt::ControlModifier);
    Drain();
    ASSERT_TRUE(Phone().IsTransferMode());
    EXPECT_TRUE(transfer->isChecked()) << "Ctrl+T";

    // The engine's hold report arrives while transfer mode is on, so the typed digits become the
    // target and Return makes a blind transfer rather than a new call.
    Call(0, kWindowCallOnHold, "300");  // the engine put the call on hold
    Type({Qt::Key_4, Qt::Key_0, Qt::Key_0, Qt::Key_Return});
    ASSERT_EQ(trace.With("h:BlindTransfer").size(), 1u);
    EXPECT_FALSE(Phone().IsTransferMode());
    EXPECT_FALSE(transfer->isChecked()) << "after the blind transfer with Make Call";

    // A fresh call after the previous one ended must start with the button up, with no transfer
    // state carried over.
    Call(0, kWindowCallEndedLocally, "300");
    Call(0, kWindowCallConnected, "500");
    EXPECT_FALSE(transfer->isChecked()) << "the next call";
    transfer->click();
    Drain();
    EXPECT_TRUE(transfer->isChecked());
    // HangUp is called on the model itself, not through the button, so the button must follow the
    // model and not only its own clicks.
    Phone().HangUp();  // Esc leaves transfer mode
    Drain();
    EXPECT_FALSE(Phone().IsTransferMode());
    EXPECT_FALSE(transfer->isChecked());
}

// Transfer pressed in a call, then 2, 0, 5 entered at once: wherever the
// engine's report of the hold falls among the digits (or if none comes, or
// the far party holds the call meanwhile), each digit shows in the dial edit
// as it is entered, the keypad stays usable, and Make Call transfers to the
// whole number.
TEST_F(MainWindowTest, DigitsEnteredAfterTransferAreKeptWhereverTheHoldArrives) {
    // reportAfter is the number of digits entered before the report: 0 means before any digit, 3
    // after all three, -1 never. reported is the state that report gives.
    struct Row {
        const char* name;
        int reportAfter;  // digits entered before the engine's report; -1: none comes
        int reported;     // the line state reported
    } rows[] = {
        {"hold before the first digit", 0, kWindowCallOnHold},
        {"hold after the first digit", 1, kWindowCallOnHold},
        {"hold after the second digit", 2, kWindowCallOnHold},
        {"hold after the last digit", 3, kWindowCallOnHold},
        {"no hold comes", -1, kWindowCallConnected},
        {"the far party holds meanwhile", 1, kWindowCallHeldByOther},
    };
    // Both entry paths run against every row: keyboard keys through Type, and clicks on the keypad
    // buttons.
    for (const bool typed : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (typed ? ", typed" : ", clicked"));
            Open();
            Registered();
            Call(0, kWindowCallConnected, "300");
            ASSERT_EQ(DialText(), "300");
            window->Button(cmd::kTransferMode)->click();
            Drain();
            ASSERT_TRUE(Phone().IsTransferMode());
            // The connected party's number was in the edit. Entering transfer mode must clear it,
            // so the target is not appended to "300".
            EXPECT_EQ(DialText(), "") << "the party's number is still in the edit";
            const std::string digits = "205";
            // The loop runs one step past the last digit, so a report placed after the last digit
            // is still delivered before the loop breaks.
            for (size_t i = 0; i <= digits.size(); ++i) {
                // The report comes before the digit with the same index. At index 3 there is no
                // digit left, so the loop breaks right after the report.
                if (static_cast<int>(i) == row.reportAfter) Call(0, row.reported, "300");
                if (i == digits.size()) break;
                const int id = cmd::kDigit0 + (digits[i] - '0');
                EXPECT_TRUE(window->Button(id)->isEnabled()) << "before digit " << i;
                if (typed)
                    Type({Qt::Key_0 + (digits[i] - '0')});
                else
                    window->Button(id)->click();
                Drain();
                // After digit i the edit holds the first i + 1 digits; for example "20" after the
                // second.
                EXPECT_EQ(DialText().toStdString(), digits.substr(0, i + 1));
            }
            EXPECT_TRUE(trace.With("h:SendDtmf").empty()) << "a digit went to the call as a tone";
            trace.Clear();
            window->Button(cmd::kMakeCall)->click();
            Drain();
            EXPECT_EQ(trace.With("h:BlindTransfer"), (Lines{" 0 205"}));
            EXPECT_FALSE(Phone().IsTransferMode());
        }
    }
}

// The keypad looks disabled exactly where a digit clicked would go nowhere:
// while a call rings either way, and on a held call unless a transfer target
// is being entered.
TEST_F(MainWindowTest, TheKeypadLooksDisabledWhereADigitGoesNowhere) {
    struct Row {
        const char* name;
        int state;  // of line 0, the current line
        bool transfer;
        bool enabled;
    } rows[] = {
        {"idle", kWindowCallOnHook, false, true},
        {"dialling", kWindowCallDialling, false, true},
        {"ringing out", kWindowCallRingingOut, false, false},
        {"ringing in", kWindowCallRingingIn, false, false},
        {"connected", kWindowCallConnected, false, true},
        {"on hold", kWindowCallOnHold, false, false},
        {"put on hold", kWindowCallHeldByOther, false, false},
        {"connected, transfer", kWindowCallConnected, true, true},
        {"on hold, transfer", kWindowCallOnHold, true, true},
        {"ended", kWindowCallEnded, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Open();
        Registered();
        if (row.transfer) {
            Call(0, kWindowCallConnected, "300");
            window->Button(cmd::kTransferMode)->click();
            Drain();
        }
        Call(0, row.state, "300");
        // Checks every keypad id from kDigit0 through kHash, which the loop treats as one
        // contiguous range.
        for (int id = cmd::kDigit0; id <= cmd::kHash; ++id)
            EXPECT_EQ(window->Button(id)->isEnabled(), row.enabled) << "key " << cmd::KeypadChar(id);
        // Saves a picture of the greyed keypad on a held line after the line icons are redrawn.
        if (row.state == kWindowCallOnHold && !row.transfer) {
            window->UpdateLineIcons();
            Drain();
            tevra::test::SavePicture(*window, "main-window-keypad-off-on-hold");
        }
        if (row.state == kWindowCallOnHold && row.transfer) {
            // Hang up ends transfer mode while the line stays held, so the keypad must turn off
            // again.
            window->Button(cmd::kHangUp)->click();  // leaves transfer mode: the held line takes no digit
            Drain();
            EXPECT_FALSE(window->Button(cmd::kDigit0 + 1)->isEnabled());
        }
    }
}

// An idle phone offers none of the call commands, registered or not.
TEST_F(MainWindowTest, CallCommandsAreOffOnAnIdlePhone) {
    // The seven call commands an idle phone must not offer. Of these, only the hold, transfer and
    // mute buttons are checked below.
    const int commands[] = {cmd::kHold, cmd::kTransferMode, cmd::kBlindTransfer, cmd::kAttendedTransfer,
                            cmd::kMute, cmd::kVoiceMail,    cmd::kRecord};
    Open();
    for (int id : commands) EXPECT_FALSE(window->Action(id)->isEnabled()) << "unregistered " << id;
    for (int id : {cmd::kHold, cmd::kTransferMode, cmd::kMute})
        EXPECT_FALSE(window->Button(id)->isEnabled()) << "button " << id;
    EXPECT_TRUE(window->Action(cmd::kMakeCall)->isEnabled());
    EXPECT_TRUE(window->Action(cmd::kHangUp)->isEnabled());

    // Back from desk-phone mode, the idle line still offers none.
    window->SetPhoneMode(0);
    Drain();
    window->SetPhoneMode(1);
    Drain();
    for (int id : commands) EXPECT_FALSE(window->Action(id)->isEnabled()) << "after the modes " << id;

    Registered();
    Call(0, kWindowCallConnected, "300");
    // A connected call turns these five on. Attended transfer and voice mail are not among them.
    for (int id : {cmd::kHold, cmd::kTransferMode, cmd::kBlindTransfer, cmd::kMute, cmd::kRecord})
        EXPECT_TRUE(window->Action(id)->isEnabled()) << "connected " << id;
}

// Ctrl+L flips showLines in the settings and also in the view filter. The extensions action is
// checked without draining, so its setting must change at the moment it is triggered.
TEST_F(MainWindowTest, ViewTogglesAndColumnsChangeTheSettings) {
    Open();
    const bool lines = settings.showLines;
    QTest::keyClick(window.get(), Qt::Key_L, Qt::ControlModifier);
    Drain();
    EXPECT_EQ(settings.showLines, !lines);
    bool showLines = false, showExtensions = false, showSpeedDials = false;
    window->GetViewFilter(showLines, showExtensions, showSpeedDials);
    EXPECT_EQ(showLines, !lines);
    window->Action(cmd::kShowExtensions)->trigger();
    window->GetViewFilter(showLines, showExtensions, showSpeedDials);
    EXPECT_FALSE(showExtensions);
    EXPECT_FALSE(settings.showExtensions);

    // Soft-phone mode: one column at least, eight at most.
    settings.SetInfoColumns(1);
    window->Action(cmd::kRemoveColumn)->trigger();
    EXPECT_EQ(settings.infoColumns, 1);
    for (int i = 0; i < 10; ++i) window->Action(cmd::kAddColumn)->trigger();
    EXPECT_EQ(settings.infoColumns, 8);
    // Desk-phone mode keeps two.
    window->Action(cmd::kDeskPhoneMode)->trigger();
    Drain();
    EXPECT_FALSE(settings.SoftPhoneMode);
    EXPECT_EQ(settings.infoColumns, 2);
    window->Action(cmd::kRemoveColumn)->trigger();
    EXPECT_EQ(settings.infoColumns, 2);
    // The column layout answers the presence refresh's wait.
    window->PostLayoutRequest();
    Drain();
    EXPECT_EQ(window->GetAppliedColumnCount(), 2);
}

// With a tray, close hides the window; without one, the window stays visible but minimised. Either
// way the connected call gets no handler call and stays connected.
TEST_F(MainWindowTest, CloseHidesToTheTrayOrMinimisesWithoutOne) {
    struct Row {
        int tray;
        bool visible;
        bool minimised;
    } rows[] = {{1, false, false}, {0, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tray);
        Open(true, row.tray);
        Registered();
        Call(0, kWindowCallConnected, "300");
        trace.Clear();
        window->close();
        Drain();
        EXPECT_EQ(window->isVisible(), row.visible);
        EXPECT_EQ(window->isMinimized(), row.minimised);
        EXPECT_TRUE(trace.With("h:").empty()) << "closing touched the call";
        EXPECT_EQ(Phone().GetLine(0).state, kWindowCallConnected);
        // Hide/Show brings it back.
        window->Action(cmd::kHideShow)->trigger();
        Drain();
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isMinimized());
    }
}

// A window opened with mayShow false stays hidden even when show is called. Only PostRestore shows
// it, and MayShow is true after that. Opened with no tray, the same window shows itself at once.
TEST_F(MainWindowTest, StartsHiddenUntilSomethingAsksForTheWindow) {
    Open(false);
    EXPECT_FALSE(window->isVisible());
    window->show();
    Drain();
    EXPECT_FALSE(window->isVisible());
    window->PostRestore();
    Drain();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->MayShow());
    // Without a tray to start in, the window shows itself.
    Open(false, 0);
    EXPECT_TRUE(window->isVisible());
}

// A desktop whose notification area starts after the program: the window
// showed itself and closes to the taskbar until the area appears; then the
// icon is there and the window closes into it. An area that goes again
// takes the icon with it until it is back.
TEST_F(MainWindowTest, TheTrayIconAppearsWhenTheDesktopsTrayStartsLater) {
    // Opened hidden on request but with no tray, so it shows itself. Each TrayMayHaveChanged call
    // reads the fixture's tray flag again, and the test flips that flag to act as the desktop.
    Open(false, 0);
    ASSERT_TRUE(window->isVisible());
    CSystemTray& icon = *window->Tray();
    EXPECT_FALSE(icon.IsShown());
    icon.TrayMayHaveChanged();
    EXPECT_FALSE(icon.IsShown()) << "no notification area yet";

    tray = true;
    icon.TrayMayHaveChanged();
    EXPECT_TRUE(icon.IsShown());
    EXPECT_EQ(icon.ContextMenu(), icon.Menu());
    window->close();
    Drain();
    EXPECT_FALSE(window->isVisible()) << "the window closes into the icon";
    EXPECT_FALSE(window->isMinimized());

    // Hide/Show brings the window back before the area goes away, so the next close shows the
    // minimise fallback.
    window->Action(cmd::kHideShow)->trigger();
    Drain();
    tray = false;
    icon.TrayMayHaveChanged();
    EXPECT_FALSE(icon.IsShown());
    window->close();
    Drain();
    EXPECT_TRUE(window->isVisible()) << "without an area the window is only minimised";
    EXPECT_TRUE(window->isMinimized());
    tray = true;
    icon.TrayMayHaveChanged();
    EXPECT_TRUE(icon.IsShown());
}

TEST_F(MainWindowTest, TrayDoubleClickRunsHideShowAndABlockedTrayIgnoresIt) {
    Open(true, 1);
    CSystemTray& tray = *window->Tray();
    // Hide/Show is the tray's default item, so a double-click on the visible window hides it.
    EXPECT_EQ(tray.DefaultMenuItem(), cmd::kHideShow);
    tray.OnDoubleClick();
    Drain();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(tray.ContextMenu(), tray.Menu());
    // While the menu is blocked, a double-click is ignored and ContextMenu returns null.
    // Unblocking brings back both the menu, enabled, and the double-click.
    tray.SetMenuBlocked(true);
    tray.OnDoubleClick();
    Drain();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(tray.ContextMenu(), nullptr) << "a right click pops up nothing, not a greyed menu";
    tray.SetMenuBlocked(false);
    EXPECT_EQ(tray.ContextMenu(), tray.Menu());
    EXPECT_TRUE(tray.Menu()->isEnabled());
    tray.OnDoubleClick();
    Drain();
    EXPECT_TRUE(window->isVisible());
    // The tray menu: Hide/Show, Login, -, Status, Queues, Settings, -, Exit.
    QStringList entries;
    // Separators are written as "-", so the expected list shows the menu's groups.
    for (QAction* action : tray.Menu()->actions()) entries << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(entries,
              (QStringList{"&Hide/Show", "&Login...", "-", "&Status", "&Queue", "&Settings...", "-", "&Exit"}));
    tevra::test::SavePicture(*tray.Menu(), "main-window-tray-menu");
}

TEST_F(MainWindowTest, ExitSavesShutsThePhoneDownAndEndsTheLoopOnClose) {
    Open(false);
    handler.onCall = [this] { window->PostClose(); };  // the engine stopped
    QTimer::singleShot(0, window.get(), [this] { window->PostExitCommand(); });
    EXPECT_EQ(window->RunModal(), 0);
    EXPECT_EQ(trace.With("h:"), (Lines{"Shutdown"}));
    EXPECT_TRUE(window->MayShow());
    EXPECT_TRUE(QFile::exists(dir.filePath("Phone.ini")));
    // Cleared so that no later handler call runs the lambda against a window that TearDown is
    // about to destroy.
    handler.onCall = nullptr;
}

// When the engine fails to initialise, exit must still end the loop with 0, and the handler gets
// no call at all.
TEST_F(MainWindowTest, ExitWithoutAPhoneStillEnds) {
    engine.initializeResult = false;
    Open(false);
    QTimer::singleShot(0, window.get(), [this] { window->PostExitCommand(); });
    EXPECT_EQ(window->RunModal(), 0);
    EXPECT_TRUE(trace.With("h:").empty());
}

// Hiding the menu bar moves the display frame up by the bar's height and shortens the window by
// the same amount, but the keypad keeps its place inside the panel. showMenuBar follows the bar.
// Hiding it a second time changes nothing, and showing it restores the first height.
TEST_F(MainWindowTest, HidingTheMenuBarMovesThePanelUpAndShortensTheWindow) {
    Open();
    QWidget* frame = window->Control(layout::kDisplayFrame);
    const int menuHeight = window->menuBar()->height();
    ASSERT_GT(menuHeight, 0);
    const int frameY = frame->mapTo(window.get(), QPoint(0, 0)).y();
    const int height = window->height();
    const QPoint keypad = window->Button(cmd::kDigit0)->mapTo(window->Panel(), QPoint(0, 0));

    window->menuBar()->setVisible(false);
    Drain();
    EXPECT_FALSE(settings.showMenuBar);
    EXPECT_EQ(frame->mapTo(window.get(), QPoint(0, 0)).y(), frameY - menuHeight);
    EXPECT_EQ(window->height(), height - menuHeight);
    EXPECT_EQ(window->Button(cmd::kDigit0)->mapTo(window->Panel(), QPoint(0, 0)), keypad);
    const int hiddenHeight = window->height();
    window->menuBar()->setVisible(false);  // hidden again: nothing changes
    Drain();
    EXPECT_EQ(window->height(), hiddenHeight);

    window->menuBar()->setVisible(true);
    Drain();
    EXPECT_TRUE(settings.showMenuBar);
    EXPECT_EQ(window->height(), height);
}

// In desk-phone mode the indicators switch mode and the dial edit stays, while the keypad and line
// buttons are hidden.
TEST_F(MainWindowTest, DeskPhoneModeHidesThePhoneControlsAndKeepsTheDisplay) {
    Open();
    window->SetPhoneMode(0);
    Drain();
    EXPECT_TRUE(window->Indicators()->DeskPhone());
    EXPECT_FALSE(window->Indicators()->SoftPhone());
    EXPECT_TRUE(window->DialEdit()->isVisible());
    EXPECT_FALSE(window->Button(cmd::kDigit0 + 5)->isVisible());
    EXPECT_FALSE(window->Button(cmd::kLine1)->isVisible());
    EXPECT_TRUE(window->Action(cmd::kDeskPhoneMode)->isChecked());
    // The six call commands leave the toolbar only; the Action menu shows
    // them, disabled.
    const int calls[] = {cmd::kMakeCall, cmd::kHangUp, cmd::kBlindTransfer, cmd::kVoiceMail, cmd::kHold, cmd::kRecord};
    // Each of the six call actions stays visible and listed in some menu, but is disabled and no
    // longer on the toolbar.
    for (int id : calls) {
        QAction* action = window->Action(id);
        EXPECT_FALSE(action->isEnabled()) << id;
        EXPECT_TRUE(action->isVisible()) << id;
        EXPECT_FALSE(window->ToolBar()->actions().contains(action)) << id;
        bool inMenu = false;
        for (QMenu* menu : window->findChildren<QMenu*>()) inMenu = inMenu || menu->actions().contains(action);
        EXPECT_TRUE(inMenu) << id;
    }
    // The display area spans the two columns below it.
    EXPECT_EQ(window->GetAppliedColumnCount(), 2);
    // Two columns give the dial edit 395 and the frame 399, the desk layout widths that the layout
    // rules test pins.
    EXPECT_EQ(window->DialEdit()->width(), 395);
    EXPECT_EQ(window->Control(layout::kDisplayFrame)->width(), 399);
    window->SetPresenceText({"", "", "Available"});
    window->findChild<QLabel*>("profileName")->setText("Office");
    Drain();
    tevra::test::SavePicture(*window, "main-window-desk-phone");
    // The added column takes effect once the posted layout request is handled, and the dial edit
    // widens by 205 to 600.
    window->RunCommand(cmd::kAddColumn);
    window->PostLayoutRequest();  // as the presence refresh asks for it
    Drain();
    EXPECT_EQ(window->DialEdit()->width(), 600) << "a third column";
    // The profile name shows through the wide presence text.
    {
        const QImage picture = window->grab().toImage();
        QWidget* name = window->findChild<QLabel*>("profileName");
        const QRect r(name->mapTo(window.get(), QPoint(0, 0)), name->size());
        // Counts pixels with a grey level below 100 in a 40-pixel strip centred on the name label.
        // More than 10 of them show that the name's text is drawn there and not covered by the
        // presence text.
        int dark = 0;
        for (int x = r.center().x() - 20; x < r.center().x() + 20; ++x)
            for (int y = r.top(); y <= r.bottom(); ++y)
                if (qGray(picture.pixel(x, y)) < 100) ++dark;
        EXPECT_GT(dark, 10) << "text pixels where the name is centred";
    }
    tevra::test::SavePicture(*window, "main-window-desk-phone-3");

    // Back in soft-phone mode the keypad returns, Make Call is enabled and the dial edit is 277
    // wide. The six actions are again the toolbar's first six, in the order of calls.
    window->SetPhoneMode(1);
    Drain();
    EXPECT_TRUE(window->Button(cmd::kDigit0 + 5)->isVisible());
    EXPECT_TRUE(window->Action(cmd::kMakeCall)->isEnabled());
    EXPECT_TRUE(window->Action(cmd::kSoftPhoneMode)->isChecked());
    EXPECT_EQ(window->DialEdit()->width(), 277);
    QList<QAction*> onToolBar = window->ToolBar()->actions();
    ASSERT_GE(onToolBar.size(), 6);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(onToolBar[i], window->Action(calls[i])) << "back in their places";
}

// The file translates some keys, leaves hold empty and lacks others. Empty or absent keys fall
// back to English, and the tooltip is the caption without its '&'. The product label is not taken
// from the file. ApplyTexts shows the current status line again by its key.
TEST_F(MainWindowTest, TextsComeFromTheLanguageFileAndFallBackToEnglish) {
    QFile file(dir.filePath("test_lang.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Strings]\nmain.title=Tevra Telefon\nmain.act.hgup.cpt=&Auflegen\nmain.btn.line=Leitung &%d\n"
               "main.dsp.lstatus.nc=Nicht verbunden\nmain.act.hold.cpt=\n");
    file.close();
    Open();
    // A status with a key is set first, so ApplyTexts has something to show again in the new
    // language.
    Status(kPhoneNotConnectedReason);  // status line with a key and a reason
    settings.SetLanguage("test_lang.ini");
    window->ApplyTexts();
    Drain();
    EXPECT_EQ(window->windowTitle(), "Tevra Telefon");
    EXPECT_EQ(window->Action(cmd::kHangUp)->text(), "&Auflegen");
    EXPECT_EQ(window->Action(cmd::kHangUp)->toolTip(), "Auflegen");
    EXPECT_EQ(window->Action(cmd::kHold)->text(), "H&old");       // empty in the file
    EXPECT_EQ(window->Action(cmd::kExit)->text(), "&Exit");       // absent from the file
    EXPECT_EQ(window->Button(cmd::kLine2)->text(), "Leitung &2");
    EXPECT_EQ(window->findChild<QLabel*>("productLabel")->text(), "Tevra Phone System");
    // The status line is shown again in the new language, without a code.
    EXPECT_EQ(window->StatusKey(), "main.dsp.lstatus.nc");
    EXPECT_EQ(window->findChild<QLabel*>("statusLine")->text(), "Nicht verbunden");
}

// The setters run on a thread other than the window's. The widgets are checked only after joining
// and draining, so each change may be queued for the window's thread as long as it lands there.
TEST_F(MainWindowTest, ModelChangesFromOtherThreadsLandOnTheWindow) {
    Open();
    std::thread sip([this] {
        window->SetDialEditText("4711");
        window->SetRegistrationLabel("J\xC3\xBCrgen 100");
        window->SetPresenceText({"main.dsp.pstatus.away", "Away", "Away"});
        window->ShowMessageWaiting(true);
        window->SetCommandEnabled(ViewCommand::Hold, false);
        window->SetVolumeSlider(-1200);
    });
    sip.join();
    Drain();
    EXPECT_EQ(DialText(), "4711");
    EXPECT_EQ(window->findChild<QLabel*>("registrationLabel")->text(), QString::fromUtf8("J\xC3\xBCrgen 100"));
    EXPECT_EQ(window->findChild<QLabel*>("presenceText")->text(), "Away");
    EXPECT_TRUE(window->Indicators()->MessageWaiting());
    EXPECT_FALSE(window->Button(cmd::kHold)->isEnabled());
    EXPECT_FALSE(window->Action(cmd::kHold)->isEnabled());
}

// Texts from the phone system and from callers are shown as the characters
// they are: "<b>" in a display name is not bold type.
TEST_F(MainWindowTest, TextsFromThePhoneSystemAreShownAsPlainText) {
    // The markup has to come back as the same characters through each setter. The five labels,
    // including ones not set here, must all use plain-text format.
    Open();
    const std::string markup = "201 <b>Boss</b> & <i>co</i>";
    window->SetRegistrationLabel(markup);
    window->SetStatusText({"", "", markup}, 0);
    window->SetPresenceText({"", "", markup});
    Drain();
    for (const char* name : {"registrationLabel", "statusLine", "presenceText", "profileName", "productLabel"}) {
        auto* label = window->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(window->findChild<QLabel*>("registrationLabel")->text(), QString::fromStdString(markup));
    EXPECT_EQ(window->findChild<QLabel*>("statusLine")->text(), QString::fromStdString(markup));
}

// The program for incoming calls is read and started on the window's thread,
// where Preferences changes it, whatever thread the ringing came from.
TEST_F(MainWindowTest, IncomingCallProgramStartsOnTheWindowsThreadWithTheCurrentSettings) {
    // The fake launcher records launches instead of running them. The ringing is reported from
    // another thread, and the program is then changed. Nothing is launched before Drain, and the
    // launch uses the second program, so the settings are read when the window's thread handles
    // the call. "%callid%" becomes "305", and the parameters come out as two separate arguments.
    platform::FakeProgramLauncher launcher;
    launcherForTest = &launcher;
    settings.NotifyEXEC = true;
    settings.ExecCmdStr = "/usr/bin/first-notifier";
    settings.ExecCmdParams = "--from %callid%";
    Open();
    std::thread sip([this] { window->NotifyIncomingCall("305"); });
    // Preferences storing a new program while the call rings.
    settings.ExecCmdStr = "/usr/bin/second-notifier";
    sip.join();
    EXPECT_TRUE(launcher.launched.empty()) << "nothing runs before the window's thread handles it";
    Drain();
    ASSERT_EQ(launcher.launched.size(), 1u);
    EXPECT_EQ(launcher.launched[0].program, "/usr/bin/second-notifier");
    EXPECT_EQ(launcher.launched[0].arguments, (std::vector<std::string>{"--from", "305"}));
}

// The recording dialogs are set in the fixture before Open, so the window gets them. About and
// History each run with the tray blocked, and the block is lifted afterwards. WithTrayBlocked must
// lift it even when its function throws. Ctrl+Q opens the queues when closed and closes them when
// open.
TEST_F(MainWindowTest, ModalDialogsBlockTheTrayAndCtrlQTogglesTheQueues) {
    RecordingDialogs recording(trace);
    dialogs = &recording;
    Open();
    window->AddHistoryEntry(HistoryEntry("100", "200", 5, 1000, false));
    Drain();
    window->Action(cmd::kAbout)->trigger();
    window->Button(cmd::kHistory)->click();
    Drain();
    EXPECT_EQ(trace.With("d:"), (Lines{"about (tray blocked)", "history 1 (tray blocked)"}));
    EXPECT_FALSE(window->Tray()->MenuBlocked());
    // A dialog that fails still leaves the tray usable.
    EXPECT_THROW(window->WithTrayBlocked([]() -> int { throw std::runtime_error("dialog failed"); }),
                 std::runtime_error);
    EXPECT_FALSE(window->Tray()->MenuBlocked());

    trace.Clear();
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    Drain();
    EXPECT_TRUE(recording.QueuesOpen());
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    Drain();
    EXPECT_FALSE(recording.QueuesOpen());
    EXPECT_EQ(trace.With("d:"), (Lines{"open queues", "close queues"}));
    dialogs = nullptr;
    // The window is destroyed while recording still exists, because the window was given a pointer
    // to it.
    window.reset();
}

TEST_F(MainWindowTest, LineLightsAreOffUntilRegisteredThenFollowTheLines) {
    Open();
    Call(0, kWindowCallConnected, "300");
    window->UpdateLineIcons();
    EXPECT_EQ(window->LineIndicator(0)->Icon(), DrawnIcon::LineOff);
    Registered();
    Call(0, kWindowCallConnected, "300");
    window->UpdateLineIcons();
    EXPECT_EQ(window->LineIndicator(0)->Icon(), DrawnIcon::LineOn);
    EXPECT_EQ(window->LineIndicator(1)->Icon(), DrawnIcon::LineOff);
}

// An idle window must sleep: its 250 ms timer runs only while a light
// blinks, and a line's light follows its call without it.
TEST_F(MainWindowTest, TheBlinkTimerRunsOnlyWhileALineBlinks) {
    Open();
    EXPECT_FALSE(window->Blinking());
    Registered();
    Call(0, kWindowCallConnected, "300");
    EXPECT_EQ(window->LineIndicator(0)->Icon(), DrawnIcon::LineOn);
    EXPECT_FALSE(window->Blinking());
    Call(1, kWindowCallRingingIn, "301");
    EXPECT_TRUE(window->Blinking());
    Call(1, kWindowCallOnHold, "301");
    EXPECT_TRUE(window->Blinking());
    Call(1, kWindowCallOnHook, "301");
    EXPECT_FALSE(window->Blinking());
    EXPECT_EQ(window->LineIndicator(1)->Icon(), DrawnIcon::LineOff);
    EXPECT_EQ(window->LineIndicator(0)->Icon(), DrawnIcon::LineOn);
    Call(0, kWindowCallOnHook, "300");
    EXPECT_EQ(window->LineIndicator(0)->Icon(), DrawnIcon::LineOff);
}

// Pictures of a call with a second line held and messages waiting, first in the default skin, then
// in the dark skin loaded from the share folder beside the binary.
TEST_F(MainWindowTest, PictureOfTheSoftPhoneDuringACall) {
    Open();
    Registered();
    Phone().SetMessageWaiting(2, 0);
    window->SetRegistrationLabel("Anna Berg (100)");
    Call(0, kWindowCallConnected, "201");
    Call(1, kWindowCallOnHold, "202");
    window->UpdateLineIcons();
    Drain();
    EXPECT_FALSE(tevra::test::SavePicture(*window, "main-window-soft-phone").isEmpty());
    settings.Skin = "dark.qtstyles";
    settings.dataFolder = QCoreApplication::applicationDirPath().toStdString() + "/../share/tevra";
    window->LoadSkin();
    tevra::test::SavePicture(*window, "main-window-soft-phone-dark");
}

// Every notice the phone gives in the status line shows whole at the
// window's normal size, during a call too: the line has no room to wrap, and
// a notice cut off mid-word ("... its SIP or RTP ports r") tells the user
// nothing. A sound device's notices play no busy tone over the call.
TEST_F(MainWindowTest, EveryPhoneNoticeFitsTheStatusLineAndASoundNoticePlaysNoTone) {
    // Codes are tried from 1 until FindPhoneErrorText returns null, so a code after a gap in the
    // table is never reached. Each notice must show the table's English text, and its width plus
    // the indent must fit the label's contents rectangle. The two sound-device codes must not play
    // the busy tone.
    Open();
    Registered();
    Call(0, kWindowCallConnected, "201");
    QLabel* line = window->findChild<QLabel*>("statusLine");
    ASSERT_NE(line, nullptr);
    for (int code = 1; FindPhoneErrorText(code); ++code) {
        SCOPED_TRACE(code);
        trace.Clear();
        Phone().OnError(code);
        Drain();
        const QString text = line->text();
        EXPECT_EQ(text.toStdString(), FindPhoneErrorText(code)->english);
        const int needed = line->fontMetrics().horizontalAdvance(text) + line->indent();
        EXPECT_LE(needed, line->contentsRect().width()) << text.toStdString() << " is cut";
        if (code == kPhoneErrSoundDeviceGone || code == kPhoneErrNoSound) {
            EXPECT_EQ(trace.Count("h:DoPlayBusy"), 0u);
        }
    }
    // Saves pictures of two notices shown during the call.
    for (const auto& [code, picture] : {std::pair{kPhoneErrSoundDeviceGone, "main-window-sound-device-gone"},
                                        std::pair{kPhoneErrNotStarted, "main-window-did-not-start"}}) {
        Phone().OnError(code);
        Drain();
        EXPECT_FALSE(tevra::test::SavePicture(*window, picture).isEmpty());
    }
}

// A call whose tunnel is cut: the status line tells the outage instead of
// "Connected", and shows the call again once the tunnel is back.
TEST_F(MainWindowTest, TheStatusLineTellsATunnelOutageDuringACall) {
    // The first profile goes through a bridge, and the phone connects to it before registering. A
    // tunnel report with the service running but not connected replaces "Connected" with the
    // outage text, and a report with connected set to 1 brings "Connected" back.
    settings.profiles.front().UseBridge = true;
    settings.profiles.front().BridgeRemoteHost = "192.0.2.7";
    Open();
    Phone().ConnectToBridge();
    Registered();
    window->SetRegistrationLabel("Anna Berg (100)");
    Call(0, kWindowCallConnected, "201");
    QLabel* status = window->findChild<QLabel*>("statusLine");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), "Connected");
    TunnelInfo tunnel;
    tunnel.svcRunning = 1;
    tunnel.connected = 0;
    Phone().OnTunnelInfo(&tunnel);
    Drain();
    EXPECT_EQ(status->text(), "Not connected (Server unreachable)");
    window->UpdateLineIcons();
    Drain();
    tevra::test::SavePicture(*window, "main-window-tunnel-down-in-a-call");
    tunnel.connected = 1;
    Phone().OnTunnelInfo(&tunnel);
    Drain();
    EXPECT_EQ(status->text(), "Connected");
}

// Every toolbar icon and the volume icon stand out from the background in
// both skins: enough of their pixels differ clearly from the surface around.
TEST_F(MainWindowTest, ToolbarAndVolumeIconsAreVisibleInBothSkins) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "no grabs under the thread checker";
#endif
    Open();
    Registered();
    Call(0, kWindowCallConnected, "201");  // every command usable, none greyed
    // Grabs the widget's area from the window, so whatever the skin paints behind it is included.
    // The top-left pixel is taken as the background, and the count is the number of pixels that
    // differ from it by more than 90 in any colour channel. More than 12 such pixels count as
    // visible.
    auto contrasting = [this](QWidget* widget) {
        // As seen in the window, over whatever the skin paints behind it.
        const QImage image = window->grab(QRect(widget->mapTo(window.get(), QPoint(0, 0)), widget->size())).toImage();
        const QColor background = image.pixelColor(0, 0);
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                const int d = std::max({std::abs(c.red() - background.red()), std::abs(c.green() - background.green()),
                                        std::abs(c.blue() - background.blue())});
                if (d > 90) ++count;
            }
        return count;
    };
    // Each skin is loaded from the share folder beside the binary before every enabled toolbar
    // button and the volume icon are measured.
    for (const char* skin : {"basic.qtstyles", "dark.qtstyles"}) {
        settings.Skin = skin;
        settings.dataFolder = QCoreApplication::applicationDirPath().toStdString() + "/../share/tevra";
        window->LoadSkin();
        Drain();
        for (QAction* action : window->ToolBar()->actions()) {
            if (action->isSeparator() || !action->isEnabled()) continue;  // greyed on purpose
            QWidget* button = window->ToolBar()->widgetForAction(action);
            ASSERT_NE(button, nullptr);
            EXPECT_GT(contrasting(button), 12) << skin << " " << action->toolTip().toStdString();
        }
        EXPECT_GT(contrasting(window->findChild<QLabel*>("volumeIcon")), 12) << skin << " volume";
    }
}

}  // namespace
