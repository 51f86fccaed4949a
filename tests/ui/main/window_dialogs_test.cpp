// The program's dialogs inside the real main window: each menu command opens
// its dialog, the login dialog is what logs in, and choices made in the
// connection settings and preferences reach Phone.ini and the engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QAction>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTabBar>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <thread>

#include "tests/support/FakeAutostart.h"
#include "app/core/SpeedDialList.h"
#include "platform/Autostart.h"
#include "platform/FakeServiceControl.h"
#include "platform/SoundDevice.h"
#include "support/Pictures.h"
#include "tests/app/SettingsFixture.h"
#include "tests/ui/model/PhoneGuiFakes.h"
#include "ui/dialogs/CLoginDlg.h"
#include "ui/dialogs/CSetNetworkPage.h"
#include "ui/dialogs/CSetPreferencesPage.h"
#include "ui/dialogs/NetSettingsPages.h"
#include "ui/dialogs/QueuesDlg.h"
#include "ui/dialogs/SpeedDialsDlg.h"
#include "TestWindow.h"
#include "ui/main/CommandIds.h"
#include "ui/main/MainDlg.h"
#include "ui/main/WindowDialogs.h"
#include "ui/model/PhoneGui.h"
#include "ui/widgets/ReportCtrl.h"

using ::testing::ElementsAre;

namespace {

using windowtest::Drain;

class TwoSpeakers : public platform::SoundSystem {
public:
    std::vector<platform::SoundDeviceInfo> ListDevices(platform::SoundDirection direction) override {
        if (direction == platform::SoundDirection::Playback) return {{"a", "Speaker A"}, {"b", "Speaker B"}};
        return {{"m", "Microphone"}};
    }
    // Hands back no device for every id and either direction, so the dialogs in these tests can
    // list the speakers but never open one.
    std::shared_ptr<platform::SoundDevice> OpenDevice(platform::SoundDirection, const std::string&) override {
        return nullptr;
    }
};

using RecordingAutostart = tevra::test::FakeAutostart;

// Runs open(); once the modal dialog it opens shows, hands it to handle.
// Whatever handle leaves open is rejected, so a wrong path cannot hang the
// test. Returns the class of the dialog seen, empty when none showed.
std::string WithModalDialog(const std::function<void()>& open, const std::function<void(QDialog&)>& handle) {
    // The class name of the first dialog handled, compared by the tests against names such as
    // "CLoginDlg".
    std::string seen;
    QTimer poll;
    poll.setInterval(10);
    // A timer is used rather than waiting after open() because open() does not return while the
    // modal dialog runs its own event loop, and this timer still fires inside that loop every 10
    // ms.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // Seen being set means the one dialog this call was for has been handled, so a later
        // active modal widget is left alone and handle runs once.
        if (!dialog || !dialog->isVisible() || !seen.empty()) return;
        // Stopped before handle runs, because handle may spin an event loop of its own (a nested
        // WithModalDialog or a qWaitFor) in which this timer would otherwise fire again.
        poll.stop();
        seen = dialog->metaObject()->className();
        handle(*dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    poll.start();
    open();
    poll.stop();
    return seen;
}

// Default handler for Run: cancels whatever dialog opened, for tests that only check which dialog
// a command opens.
void Reject(QDialog& dialog) { dialog.reject(); }

// The fakes and links the window points at are declared before window, so C++ destroys window
// first while everything it refers to still exists.
class WindowDialogsTest : public SettingsFixture {
protected:
    // One trace for both handler and engine; declared first so it is constructed before the two
    // fakes that take a reference to it.
    Trace trace;
    FakeHandler handler{trace};
    TracingEngine engine{trace};
    std::unique_ptr<CPhoneSettings> settings;
    SpeedDialList speedDials;
    TwoSpeakers sound;
    RecordingAutostart autostart;
    platform::FakeServiceControl tunnelService;
    std::unique_ptr<WindowDialogs> dialogs;
    std::unique_ptr<CMainDlg> window;

    // Profile with autoLogin=1 so Open() logs in without the login dialog, and codecs in the order
    // PCMU;PCMA;GSM, the order the codecs test starts from.
    void SetUp() override {
        SettingsFixture::SetUp();
        WriteUser(
            "[Global]\nActiveProfile=0\nSoftPhoneMode=1\nautoLogin=1\n"
            "[Connection0]\nProfileName=Office\nSIPServer=pbx.example\nSIPPortSrv=5060\nAuthExt=201\nAuthPin=1234\n"
            "AuthMode=0\ncodecs=PCMU;PCMA;GSM\n");
        // One stored call from 201 to 305: the history dialog lists exactly this one entry, and
        // after a run it stays the oldest.
        dir.Write("user/history.txt", "201\t305\t00:01:05\t13/12 09:41:07\t0\n");
    }
    void TearDown() override {
        // The window is reset first, while settings, dialogs and the fakes still exist, and only
        // then is Drain run.
        window.reset();
        Drain();
    }
    // The window as the program starts it: settings read, then initialised
    // (which logs in, through the login dialog unless autoLogin is set).
    void Open() {
        // Reads the INI the test wrote; kept in the fixture so the pointer handed to the links and
        // the window stays valid.
        settings = Start();
        WindowDialogs::Links links;
        links.settings = settings.get();
        links.speedDials = &speedDials;
        // The shared_ptr's deleter does nothing, so handing it out never deletes the fixture's own
        // sound member.
        links.sound = [this] { return std::shared_ptr<platform::SoundSystem>(&sound, [](platform::SoundSystem*) {}); };
        links.autostart = &autostart;
        links.tunnelService = &tunnelService;
        // Stubs: report that no URL was opened and that no program was chosen.
        links.openUrl = [](const std::string&) { return false; };
        links.chooseProgram = [](QWidget*) { return std::string(); };
        dialogs = std::make_unique<WindowDialogs>(std::move(links));

        window = std::make_unique<CMainDlg>(windowtest::Options(settings.get(), &engine, dialogs.get()));
        // The handler is set before Initialize, so the login Initialize performs is traced as
        // "h:preLogin".
        window->Phone().SetEventHandler(&handler);
        window->Initialize();
        window->show();
        Drain();
    }
    // Returns the class name of the dialog the command opened, or an empty string when none
    // showed.
    std::string Run(int command, const std::function<void(QDialog&)>& handle = Reject) {
        return WithModalDialog([&] { window->RunCommand(command); }, handle);
    }
};

}  // namespace

TEST_F(WindowDialogsTest, EachMenuCommandOpensItsDialog) {
    Open();
    const struct {
        int command;
        const char* dialog;
    } cases[] = {
        {cmd::kLogin, "CLoginDlg"},       {cmd::kSettings, "CSetNetworkPage"},  {cmd::kPreferences, "CSetPreferencesPage"},
        {cmd::kHistory, "CHistoryDlg"},   {cmd::kSpeedDials, "CSpeedDialsDlg"}, {cmd::kAbout, "CAboutDlg"},
    };
    for (const auto& c : cases) {
        // Cleared per case, so the check below sees only this command's effect and not the login
        // Open already did.
        trace.Clear();
        EXPECT_EQ(Run(c.command), c.dialog) << c.command;
        EXPECT_TRUE(trace.With("h:preLogin").empty()) << c.dialog << ": a cancelled dialog logs nothing in";
    }
    // The history the window read at start is the one the dialog lists.
    Run(cmd::kHistory, [](QDialog& dialog) {
        // The history file written in SetUp has one line, hence one top-level item.
        auto* list = dialog.findChild<QTreeWidget*>();
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->topLevelItemCount(), 1);
        dialog.reject();
    });
}

TEST_F(WindowDialogsTest, WithoutAutoLoginTheStartLogsInThroughTheLoginDialog) {
    // Overwrites SetUp's profile with autoLogin=0, so Initialize inside Open shows the login
    // dialog; that is why Open itself runs inside WithModalDialog.
    WriteUser(
        "[Global]\nActiveProfile=0\nSoftPhoneMode=1\nautoLogin=0\n"
        "[Connection0]\nProfileName=Office\nSIPServer=pbx.example\nSIPPortSrv=5060\nAuthExt=201\nAuthPin=1234\n");
    // Accepting is what logs in: exactly one "h:preLogin" must follow.
    const std::string seen = WithModalDialog([&] { Open(); }, [](QDialog& dialog) { dialog.accept(); });
    EXPECT_EQ(seen, "CLoginDlg");
    ASSERT_EQ(trace.With("h:preLogin").size(), 1u);

    trace.Clear();
    // The second Run uses the default Reject.
    EXPECT_EQ(Run(cmd::kLogin), "CLoginDlg");
    EXPECT_TRUE(trace.With("h:preLogin").empty()) << "Cancel keeps the line as it is";
}

// The tunnel's status reaches the connection settings however they were
// opened: from the menu, or from the login dialog's Settings button.
TEST_F(WindowDialogsTest, TunnelStatusReachesConnectionSettingsFromTheMenuAndFromTheLoginDialog) {
    Open();
    // Shared by both paths: switch to the Tunnel tab, report a connected tunnel through the
    // window, and wait up to 5 s for the page's status label to read "Connected".
    auto expectStatusFollows = [this](QDialog& dialog) {
        // Cast without a check; the class name is only compared after Run returns.
        auto& page = static_cast<CSetNetworkPage&>(dialog);
        page.Tabs()->setCurrentIndex(static_cast<int>(NetPage::Tunnel));
        auto* tunnel = qobject_cast<CNetBridgePage*>(page.CurrentPage());
        ASSERT_NE(tunnel, nullptr);
        TunnelInfo report;
        report.connected = 1;
        window->ShowTunnelStatus(report);  // as the engine reports it
        EXPECT_TRUE(QTest::qWaitFor([&] { return tunnel->status->text() == "Connected"; }, 5000))
            << tunnel->status->text().toStdString();
        dialog.reject();
    };
    EXPECT_EQ(Run(cmd::kSettings, expectStatusFollows), "CSetNetworkPage");

    std::string inner;
    EXPECT_EQ(Run(cmd::kLogin,
                  [&](QDialog& login) {
                      // Clicking Settings opens the connection settings as a second modal dialog
                      // on top of the login dialog, so a nested WithModalDialog catches it and
                      // records its class in inner.
                      inner = WithModalDialog([&] { static_cast<CLoginDlg&>(login).SettingsButton()->click(); },
                                              expectStatusFollows);
                      // Rejecting the login dialog means no login is done by this path.
                      login.reject();
                  }),
              "CLoginDlg");
    EXPECT_EQ(inner, "CSetNetworkPage");
    // Closed again: a late report goes nowhere.
    window->ShowTunnelStatus(TunnelInfo{});
    // Gives any posted delivery of the late report its turn while the test is still running.
    Drain();
}

TEST_F(WindowDialogsTest, TheProgramClosingEndsADialogLeftOpen) {
    Open();
    bool closed = false;
    EXPECT_EQ(Run(cmd::kPreferences,
                  [&](QDialog& dialog) {
                      // The outer WithModalDialog would reject a dialog left open, so closed is
                      // sampled here, before that fallback, and reflects only PostClose.
                      window->PostClose();  // as a "shutdown" from another start ends the program
                      closed = QTest::qWaitFor([&] { return !dialog.isVisible(); }, 10000);
                  }),
              "CSetPreferencesPage");
    EXPECT_TRUE(closed);
}

TEST_F(WindowDialogsTest, ConnectionSettingsChoicesReachPhoneIniAndTheEngine) {
    Open();
    trace.Clear();
    Run(cmd::kSettings, [](QDialog& dialog) {
        auto& page = static_cast<CSetNetworkPage&>(dialog);
        page.Tabs()->setCurrentIndex(static_cast<int>(NetPage::Dtmf));
        auto* dtmf = qobject_cast<CNetDtmfPage*>(page.CurrentPage());
        ASSERT_NE(dtmf, nullptr);
        dtmf->rfc2833->setChecked(false);
        page.Tabs()->setCurrentIndex(static_cast<int>(NetPage::Codecs));
        auto* codecs = qobject_cast<CNetCodecsPage*>(page.CurrentPage());
        ASSERT_NE(codecs, nullptr);
        // Row 2 is GSM in the order PCMU;PCMA;GSM; Up swaps it with PCMA, giving PCMU, GSM, PCMA.
        codecs->list->setCurrentRow(2);
        codecs->up->click();
        page.accept();
    });
    // The last SetCodecs line is the one checked, since the trace may hold more than one after
    // accepting.
    ASSERT_FALSE(trace.With("h:SetCodecs ").empty());
    EXPECT_EQ(trace.With("h:SetCodecs ").back(), "PCMU GSM PCMA");
    ASSERT_EQ(trace.With("h:SetDtmfOptions ").size(), 1u);
    // The line is the rfc, inBand and info flags unspaced, then the payload, so its first
    // character is the RFC 2833 flag.
    EXPECT_EQ(trace.With("h:SetDtmfOptions ")[0].substr(0, 1), "0") << "RFC 2833 off";

    // A fresh Start() re-reads the INI, so this checks what was written to disk and not what the
    // open settings object holds.
    const ConnectionProfile stored = Start()->GetProfile(0);
    EXPECT_FALSE(stored.dtmfSupportRfc);
    EXPECT_THAT(stored.codecs, ElementsAre("PCMU", "GSM", "PCMA"));
}

TEST_F(WindowDialogsTest, PreferencesOkIsStoredAndCancelPutsTheDevicesBack) {
    Open();
    // Checked first, so hiding it later is a visible change.
    ASSERT_TRUE(window->menuBar()->isVisibleTo(window.get()));

    // A device is chosen at once, and taken back by Cancel.
    Run(cmd::kPreferences, [this](QDialog& dialog) {
        auto& prefs = static_cast<CSetPreferencesPage&>(dialog);
        // Found by display name; the id "b" from TwoSpeakers is what the settings store.
        const int b = prefs.Playback()->findText("Speaker B");
        ASSERT_GE(b, 0);
        prefs.Playback()->setCurrentIndex(b);
        // Qt's setCurrentIndex does not emit activated, which is only sent for user interaction,
        // so it is emitted by hand.
        emit prefs.Playback()->activated(b);  // as a person's choice
        EXPECT_EQ(settings->playDeviceGuid, "b");
        dialog.reject();
    });
    // The profile from SetUp names no playback device, so Cancel restores the empty start value.
    EXPECT_EQ(settings->playDeviceGuid, "");

    Run(cmd::kPreferences, [](QDialog& dialog) {
        auto& prefs = static_cast<CSetPreferencesPage&>(dialog);
        prefs.ShowMenuBar()->setChecked(false);
        prefs.Autorun()->setChecked(true);
        prefs.NotifyTapi()->setChecked(true);
        prefs.OkButton()->click();
    });
    EXPECT_FALSE(window->menuBar()->isVisibleTo(window.get()));
    EXPECT_TRUE(autostart.enabled);
    // Read back from a fresh Start(), so it comes from Phone.ini.
    EXPECT_TRUE(Start()->NotifyTAPI);
}

TEST_F(WindowDialogsTest, SpeedDialsClosedWithChangesAreSavedInTheUserFolder) {
    Open();
    Run(cmd::kSpeedDials, [](QDialog& dialog) {
        auto& speed = static_cast<CSpeedDialsDlg&>(dialog);
        // One added entry, so the saved file must report NumEntries 1.
        speed.OnAdd();
        speed.accept();
    });
    // value_or("") makes a missing key compare as empty instead of throwing.
    EXPECT_EQ(platform::IniReadValue(dir.File("user/speeddials.ini"), "SpeedDials", "NumEntries").value_or(""), "1");
    EXPECT_EQ(window->GetSpeedDialList().GetCount(), 1);
}

TEST_F(WindowDialogsTest, QueuesOpenBesideTheWindowAndCloseOnRequest) {
    Open();
    // The queues window is not modal, so it is opened directly, without WithModalDialog, and Drain
    // lets it show.
    window->RunCommand(cmd::kShowQueues);
    Drain();
    CQueuesDlg* queues = dialogs->Queues();
    ASSERT_NE(queues, nullptr);
    EXPECT_TRUE(queues->isVisible());
    EXPECT_TRUE(dialogs->QueuesOpen());
    EXPECT_TRUE(queues->IsAlwaysOnTop());
    EXPECT_TRUE(queues->OnTopBox()->isChecked());
    EXPECT_TRUE(queues->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // Clicking the box unchecks it and takes the window off top.
    queues->OnTopBox()->click();  // the user turns it off
    EXPECT_FALSE(queues->IsAlwaysOnTop());
    // The second command reuses the same dialog pointer and turns always-on-top back on.
    window->RunCommand(cmd::kShowQueues);  // again: the same one, raised and on top again
    EXPECT_EQ(dialogs->Queues(), queues);
    EXPECT_TRUE(queues->isVisible());
    EXPECT_TRUE(queues->IsAlwaysOnTop());
    EXPECT_TRUE(queues->OnTopBox()->isChecked());

#if !defined(__SANITIZE_THREAD__)
    // The two windows side by side in one picture.
    const QPixmap main = window->grab(), side = queues->grab();
    // The two grabs side by side with an 8-pixel gap, as tall as the taller one; e.g. 400 and 300
    // wide gives 708.
    QPixmap both(main.width() + side.width() + 8, std::max(main.height(), side.height()));
    both.fill(Qt::darkGray);
    {
        QPainter painter(&both);
        painter.drawPixmap(0, 0, main);
        painter.drawPixmap(main.width() + 8, 0, side);
    }
    QLabel picture;
    picture.setPixmap(both);
    picture.resize(both.size());
    EXPECT_FALSE(tevra::test::SavePicture(picture, "main-window-with-queues").isEmpty());
#endif

    // QPointer turns null when the dialog is deleted, which is how the test sees that close
    // destroyed it.
    QPointer<CQueuesDlg> watch(queues);
    queues->close();  // the close box
    Drain();
    // deleteLater only takes effect when DeferredDelete events are dispatched; sending them here
    // destroys the closed dialog before watch is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialogs->QueuesOpen());
    EXPECT_TRUE(watch.isNull());
}

// Six calls, File > Exit, a new start: the history lists them all, newest
// first, behind the call the file held before.
TEST_F(WindowDialogsTest, CallsOfARunAreInTheHistoryAfterExitAndANewStart) {
    Open();
    PhoneStatusValue registered;
    registered.state = kPhoneRegistered;
    window->Phone().OnPhoneStatusChanged(&registered);
    // Calls end on the engine's thread, as they do in the program.
    std::thread sip([&] {
        // Calls to 400 through 405; odd i are incoming (401, 403, 405), and each call goes
        // ringing, connected, ended.
        for (int i = 0; i < 6; ++i) {
            CallItem item(0);
            item.remoteUser = "40" + std::to_string(i);
            item.localUser = "201";
            item.incoming = i % 2 == 1;
            for (int state : {item.incoming ? kWindowCallRingingIn : kWindowCallRingingOut, kWindowCallConnected,
                              kWindowCallEnded}) {
                item.state = state;
                window->Phone().OnCallStateChanged(&item);
            }
        }
    });
    // Joined, then drained, so whatever the thread posted to the window is done before Exit.
    sip.join();
    Drain();
    window->RunCommand(cmd::kExit);
    Drain();
    // Window and dialogs go as at the end of the program; the second Open reads the history back
    // from the file.
    window.reset();
    dialogs.reset();
    Drain();

    Open();
    const std::vector<HistoryEntry> history = window->History();
    // Six calls plus the one from the file: 7 entries. The newest is 405, incoming, so from is the
    // caller; index 5 is the first call, outgoing from 201 to 400.
    ASSERT_EQ(history.size(), 7u);
    EXPECT_EQ(history[0].from, "405") << "an incoming call: from the caller";
    EXPECT_EQ(history[0].to, "201");
    EXPECT_EQ(history[5].from, "201");
    EXPECT_EQ(history[5].to, "400");
    EXPECT_EQ(history[6].to, "305") << "the call the file held before";
}

// Keys typed while the queues window has the focus are the main window's:
// digits go to the dial edit, Ctrl combinations run their commands, Ctrl+Q
// closes the queues window.
TEST_F(WindowDialogsTest, KeysTypedInTheQueuesWindowReachTheMainWindow) {
    Open();
    window->RunCommand(cmd::kShowQueues);
    Drain();
    CQueuesDlg* queues = dialogs->Queues();
    ASSERT_NE(queues, nullptr);
    queues->List()->setFocus();
    auto type = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Keys go to whichever widget in the queues window has focus, or to the window itself when
        // none has.
        QWidget* target = queues->focusWidget() ? queues->focusWidget() : queues;
        QTest::keyClick(target, key, modifiers);
        Drain();
    };
    type(Qt::Key_3);
    type(Qt::Key_0);
    type(Qt::Key_5);
    EXPECT_EQ(window->DialEdit()->text(), "305");
    // The state before is recorded, so Ctrl+E is checked as a toggle whatever its start value.
    const bool extensions = window->Action(cmd::kShowExtensions)->isChecked();
    type(Qt::Key_E, Qt::ControlModifier);
    EXPECT_NE(window->Action(cmd::kShowExtensions)->isChecked(), extensions) << "Ctrl+E";
    type(Qt::Key_Q, Qt::ControlModifier);
    // Closing by Ctrl+Q uses deferred deletion here too, so those events are dispatched before the
    // check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialogs->QueuesOpen()) << "Ctrl+Q";
}

namespace {

// Remembers the cursor the program showed while the service was stopped and started.
class CursorWatchingService : public platform::FakeServiceControl {
public:
    // One entry per Stop or Start call, in call order.
    std::vector<int> cursors;  // Qt::CursorShape, -1 for none
    platform::ServiceState Stop(const std::string& service) override {
        Note();
        return FakeServiceControl::Stop(service);
    }
    bool Start(const std::string& service) override {
        Note();
        return FakeServiceControl::Start(service);
    }

private:
    // Records the application's override cursor at the moment of each call, or -1 when there is
    // none.
    void Note() {
        const QCursor* cursor = QApplication::overrideCursor();
        cursors.push_back(cursor ? static_cast<int>(cursor->shape()) : -1);
    }
};

}  // namespace

// Reconnect restarts the tunnel service, which blocks the window for a while:
// the wait cursor shows meanwhile and goes afterwards.
TEST_F(WindowDialogsTest, TheWaitCursorShowsWhileTheTunnelServiceRestarts) {
    TempDir config;
    // The caller's value is kept, so it can be restored afterwards, or unset if it was unset.
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::string saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the tunnel's file goes here
    CursorWatchingService service;
    // The service starts as running.
    service.SetState(platform::ServiceState::Running);
    {
        // Like Open, but only settings and the cursor-watching service are linked, and the window
        // is not shown.
        settings = Start();
        WindowDialogs::Links links;
        links.settings = settings.get();
        links.tunnelService = &service;
        dialogs = std::make_unique<WindowDialogs>(std::move(links));
        window = std::make_unique<CMainDlg>(windowtest::Options(settings.get(), &engine, dialogs.get()));
        window->Phone().SetEventHandler(&handler);
        window->Initialize();
        Drain();
    }
    Run(cmd::kSettings, [](QDialog& dialog) {
        auto& page = static_cast<CSetNetworkPage&>(dialog);
        page.Tabs()->setCurrentIndex(static_cast<int>(NetPage::Tunnel));
        auto* tunnel = qobject_cast<CNetBridgePage*>(page.CurrentPage());
        ASSERT_NE(tunnel, nullptr);
        tunnel->useTunnel->setChecked(true);
        tunnel->remoteHost->setText("127.0.0.1");
        tunnel->reconnect->setEnabled(true);
        tunnel->reconnect->click();
        dialog.reject();
    });
    // Restored before the ASSERTs below, because a failing ASSERT returns early and would leave
    // the variable pointing at the deleted temp dir.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
    ASSERT_FALSE(service.cursors.empty()) << "the service was restarted";
    // Any -1 here would mean the service was called while no override cursor was set.
    for (int shape : service.cursors) EXPECT_EQ(shape, static_cast<int>(Qt::WaitCursor));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "and the cursor is back";
}
