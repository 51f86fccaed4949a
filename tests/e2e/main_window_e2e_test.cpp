// The main window itself, offscreen, over the real phone engine in this
// process, logged in at Kamailio on loopback with its stored login as the
// program starts: what the user sees of a call whose media ports another
// program holds, and of a transfer target entered while the far phone
// (sipp) answers the hold.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "E2eFixture.h"
#include "app/PhoneSettings.h"
#include "app/core/IPhoneStatus.h"
#include "app/core/PhoneErrors.h"
#include "app/phone/PhoneEngine.h"
#include "engine/media/FilePlayerImpl.h"
#include "engine/media/RTPEngine.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"
#include "tests/ui/support/Pictures.h"
#include "tools/console/ClockedAudio.h"
#include "ui/main/CommandIds.h"
#include "ui/main/DrawnIcons.h"
#include "ui/main/LineIndicator.h"
#include "ui/main/MainDlg.h"
#include "ui/model/PhoneGui.h"

namespace e2e {
namespace {

using MTObjects::THolder;

// Alice's phone as the program runs it: the main window over the phone
// engine, both in this process, the window's work on the test's thread
// (Qt's), every sound device the clocked one and tones only named.
class AliceDesk {
public:
    explicit AliceDesk(int registrarPort) : audio_(std::vector<int16_t>(), 700, /*keepRecordings=*/false) {
        settings_.userIniPath = folder_.filePath("Phone.ini").toStdString();
        settings_.dataFolder = folder_.path().toStdString();
        settings_.autoLogin = true;
        ConnectionProfile profile;
        profile.ProfileName = "Office";
        profile.SIPServer = "127.0.0.1";
        profile.SIPPortSrv = registrarPort;
        profile.AuthMode = 0;
        profile.AuthExt = "alice";
        profile.AuthPin = kPassword;
        profile.useLocalIP = true;
        profile.codecs = {"PCMU"};
        settings_.profiles.push_back(profile);
    }
    ~AliceDesk() { Stop(); }

    // Starts the engine and the window, which logs in; false (with a
    // failure) when it does not come up or register.
    bool Start(const std::function<std::string()>& registrarLog) {
        if (!audio_.Start()) return Fail("no audio");
        PhoneEngineMachinery machinery = PhoneEngineMachinery::Default();
        machinery.findGui = [this] { return static_cast<IPhoneGui*>(gui_); };
        machinery.startStack = [](bool sipLogging) {
            if (!GetEngineHooks().createCall) CallImpl::InstallEngineHooks();
            Stack::CreateOn("127.0.0.1", IBizCallFactory::Instance()->GetGlobals()->getSipPort(), sipLogging);
        };
        machinery.openDevice = [this](platform::SoundDirection direction, const std::string&) {
            return direction == platform::SoundDirection::Capture ? audio_.CaptureDevice() : audio_.PlaybackDevice();
        };
        machinery.createTonePlayer = [](const std::string&, int, int, bool) { return THolder<IFilePlayer>(); };
        // The default hands the clocked speaker to calls and tones alike: a
        // call without one would connect to the notice that it has no sound.
        machinery.postDispatcherEvent = [](int, uint32_t) { return true; };
        // Like the program's, the engine lives until the process ends.
        engine_ = new PhoneEngine(machinery);

        const int sipPort = siptest::FreePort();
        const int rtp = testsupport::FreeUdpPortRun(kRtpPorts);
        if (sipPort <= 0 || rtp <= 0) return Fail("no free ports");
        rtpFirst_ = rtp;
        CMainDlg::Options options;
        options.settings = &settings_;
        options.engine = engine_;
        options.startPorts = [sipPort, rtp](int& sip, int& first, int& last) {
            sip = sipPort;
            first = rtp;
            last = rtp + kRtpPorts - 1;
        };
        options.registerDispatcher = false;
        options.telephonyBridge = false;
        options.trayAvailable = [] { return false; };
        options.mayShow = true;
        window_ = std::make_unique<CMainDlg>(options);
        gui_ = &window_->Phone();
        started_ = true;
        window_->Initialize();  // starts the phone and logs in with the stored login
        window_->show();
        if (!gui_->IsInitialized()) return Fail("the window's phone did not start");
        if (!WaitUntil([&] { return gui_->GetPhoneStatus()->GetState() == kPhoneRegistered; }))
            return Fail("alice did not register\n" + registrarLog());
        return true;
    }

    // The engine and what it started first, then the window it reported to.
    void Stop() {
        if (!started_) return;
        started_ = false;
        engine_->Stop();
        RTPEngine::Stop();
        Stack::Shutdown();
        FilePlayerImpl::ShutdownAll();
        ISHandler::Instance().Clear();
        SetEngineHooks(EngineHooks());
        audio_.Stop();
        window_.reset();
    }

    CMainDlg& Window() { return *window_; }
    PhoneGui& Phone() { return *gui_; }
    int LineState(int line) { return gui_->GetLine(line).state; }
    int RtpFirst() const { return rtpFirst_; }
    std::string StatusLine() const {
        auto* line = window_->findChild<QLabel*>("statusLine");
        return line ? line->text().toStdString() : std::string();
    }
    // Line 0 connected, as the window shows it: what the user sees before
    // acting on the call.
    bool ShowsConnected() {
        return LineState(0) == kWindowCallConnected && StatusLine() == "Connected" &&
               window_->Button(cmd::kTransferMode)->isEnabled();
    }
    // A number typed into the dial edit and dialled with the Make Call button.
    void Dial(const char* number) {
        window_->DialEdit()->setFocus();
        QTest::keyClicks(window_->DialEdit(), number);
        window_->Button(cmd::kMakeCall)->click();
    }

    // Meanwhile the window's events run, as its loop would run them.
    static bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            QCoreApplication::processEvents();
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void Pass(int ms) {
        WaitUntil([] { return false; }, ms);
    }

    static constexpr int kRtpPorts = 20;

private:
    static bool Fail(const std::string& why) {
        ADD_FAILURE() << why;
        return false;
    }

    QTemporaryDir folder_;
    CPhoneSettings settings_;
    console::ClockedAudio audio_;
    PhoneEngine* engine_ = nullptr;
    PhoneGui* gui_ = nullptr;
    std::unique_ptr<CMainDlg> window_;
    int rtpFirst_ = 0;
    bool started_ = false;
};

class MainWindowE2e : public LogKeepingE2eFixture {};

// Another program holds every port of alice's RTP range: a call from the
// dial edit fails at once, and says so where the user looks: the status line
// tells why, the line is idle again and the history has the call. No INVITE
// leaves. A call from bob rings, and answering it fails with the same
// reason. With one pair of the range let go, the next call takes it and
// reaches bob.
TEST_F(MainWindowE2e, ACallWhoseRtpPortsAreAllHeldFailsAtOnceWithItsReasonAndAFreePairCarriesTheNext) {
    std::unique_ptr<ConsoleDriver> bob;
    ASSERT_TRUE(StartPhoneDriver(bob, TEVRA_PHONE_CONSOLE_DRIVER, "bob", {}))
        << (bob ? bob->Transcript() : std::string()) << KamailioLog();
    AliceDesk alice(registrarPort_);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    CMainDlg& window = alice.Window();
    std::vector<platform::UdpSocket> held(AliceDesk::kRtpPorts);
    for (int i = 0; i < AliceDesk::kRtpPorts; ++i)
        ASSERT_TRUE(held[static_cast<size_t>(i)].Open(static_cast<uint16_t>(alice.RtpFirst() + i))) << i;

    const std::string notice = FindPhoneErrorText(kPhoneErrNoMediaPort)->english;
    const auto placed = std::chrono::steady_clock::now();
    alice.Dial("bob");
    const bool told = AliceDesk::WaitUntil(
        [&] {
            return alice.StatusLine() == notice && alice.LineState(0) == kWindowCallOnHook &&
                   window.History().size() == 1;
        },
        3000);
    const auto tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - placed).count();
    ASSERT_TRUE(told) << "after " << tookMs << " ms: status line \"" << alice.StatusLine() << "\", line 0 in "
                      << alice.LineState(0) << ", " << window.History().size() << " history rows\n"
                      << LogSince(0);
    EXPECT_EQ(window.LineIndicator(0)->Icon(), DrawnIcon::LineOff);
    const HistoryEntry row = window.History().front();
    EXPECT_EQ(row.from, "alice");
    EXPECT_EQ(row.to, "bob");
    EXPECT_TRUE(row.missed);
    EXPECT_NE(LogSince(0).find("OpenMedia() cannot bind ports"), std::string::npos) << LogSince(0);
    tevra::test::SavePicture(window, "main-window-no-rtp-port");
    // Long enough for an INVITE to reach bob over loopback.
    AliceDesk::Pass(1000);
    EXPECT_EQ(bob->Count("call line 0 state RingingIn"), 0) << "an INVITE left\n" << bob->Transcript();

    // Bob calls alice meanwhile: her phone rings, and answering fails at
    // once for the same reason, told the same way; bob's call ends too.
    bob->Send("call 0 " + Uri("alice"));
    ASSERT_TRUE(AliceDesk::WaitUntil([&] { return alice.StatusLine() == "Ringing"; })) << LogSince(0);
    window.Button(cmd::kMakeCall)->click();
    ASSERT_TRUE(AliceDesk::WaitUntil(
        [&] {
            return alice.StatusLine() == notice && alice.LineState(0) == kWindowCallOnHook &&
                   window.History().size() == 2;
        },
        3000))
        << "status line \"" << alice.StatusLine() << "\", line 0 in " << alice.LineState(0) << "\n"
        << LogSince(0);
    EXPECT_EQ(window.History().front().to, "bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state None remote alice"));

    held[AliceDesk::kRtpPorts - 2].Close();
    held[AliceDesk::kRtpPorts - 1].Close();
    alice.Dial("bob");
    ASSERT_TRUE(Sees(*bob, "call line 0 state RingingIn remote alice")) << LogSince(0);
    bob->Send("accept 0");
    ASSERT_TRUE(AliceDesk::WaitUntil([&] { return alice.ShowsConnected(); })) << LogSince(0);
    window.Button(cmd::kHangUp)->click();
    ASSERT_TRUE(Sees(*bob, "call line 0 state Ended remote"));
    EXPECT_EQ(bob->Quit(), 0) << bob->Transcript();
    alice.Stop();
}

// In a call with carol, whose phone (sipp) answers the hold only after a
// while, the user presses Transfer and at once enters 2, 0, 5 with 0.3 s
// between digits, by keypad clicks or typed: each digit shows in the dial
// edit as it is entered, the keypad stays usable throughout, and Make Call
// transfers to 205 (the far phone checks its REFER's Refer-To).
TEST_F(MainWindowE2e, DigitsEnteredRightAfterTransferAreAllInTheReferWhileTheHoldIsAnsweredSlowly) {
    AliceDesk alice(registrarPort_);
    ASSERT_TRUE(alice.Start([this] { return KamailioLog(); }));
    CMainDlg& window = alice.Window();
    struct Case {
        const char* name;
        int holdAnswerMs;  // carol's phone answers the hold this late
        bool typed;        // typed on the keyboard rather than clicked
    };
    const Case cases[] = {
        {"clicked, the hold answered after 0.5 s", 500, false},
        {"typed, the hold answered after 1.5 s", 1500, true},
    };
    // Carol's phone answers on one port, registered once; a sipp per call.
    const int phonePort = siptest::FreePort();
    {
        std::filesystem::create_directories(dir_ + "/carol-register");
        siptest::ChildProcess registration;
        ASSERT_TRUE(siptest::StartSippClient(registration, "../e2e/carol_register.xml", siptest::FreePort(),
                                             registrarPort_, dir_ + "/carol-register",
                                             {"-key", "phone_port", std::to_string(phonePort)}));
        ASSERT_EQ(registration.Wait(10000), 0) << registration.Log() << KamailioLog();
    }
    int calls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = dir_ + "/carol-" + std::to_string(++calls);
        std::filesystem::create_directories(folder);
        siptest::ChildProcess phone;
        ASSERT_TRUE(siptest::StartSippServer(phone, "../e2e/carol_holds_slowly_then_transferred.xml", phonePort, folder,
                                             {"-d", std::to_string(c.holdAnswerMs)}));

        alice.Dial("carol");
        ASSERT_TRUE(AliceDesk::WaitUntil([&] { return alice.ShowsConnected(); }))
            << siptest::SippTrace(folder) << LogSince(0);

        const size_t mark = LogMark();
        window.Button(cmd::kTransferMode)->click();
        std::string entered;
        for (const char digit : std::string("205")) {
            const int id = cmd::kDigit0 + (digit - '0');
            EXPECT_TRUE(window.Button(id)->isEnabled()) << "the keypad looked disabled before " << digit;
            if (c.typed)
                QTest::keyClick(&window, static_cast<Qt::Key>(Qt::Key_0 + (digit - '0')));
            else
                window.Button(id)->click();
            entered += digit;
            AliceDesk::Pass(300);
            EXPECT_EQ(window.DialEdit()->text().toStdString(), entered) << "line 0 in " << alice.LineState(0) << "\n"
                                                                        << LogSince(mark);
        }
        ASSERT_TRUE(AliceDesk::WaitUntil([&] { return alice.LineState(0) == kWindowCallOnHold; })) << LogSince(mark);
        EXPECT_EQ(window.DialEdit()->text().toStdString(), "205") << "the hold's arrival took digits away";
        EXPECT_EQ(alice.StatusLine(), "Dial a number or select a line to transfer");
        tevra::test::SavePicture(window, QString("main-window-transfer-target-%1").arg(c.typed ? "typed" : "clicked"));
        window.Button(cmd::kMakeCall)->click();
        EXPECT_TRUE(AliceDesk::WaitUntil([&] { return !phone.Running(); }, 20000));
        EXPECT_EQ(phone.Wait(1000), 0) << "the REFER did not name 205\n"
                                       << siptest::SippTrace(folder) << LogSince(mark);
        EXPECT_NE(LogSince(mark).find("BXfer() - line 0 to 205\n"), std::string::npos) << LogSince(mark);
        ASSERT_TRUE(AliceDesk::WaitUntil([&] { return alice.LineState(0) == kWindowCallOnHook; })) << LogSince(mark);
        EXPECT_FALSE(alice.Phone().IsTransferMode());
    }
    alice.Stop();
}

}  // namespace
}  // namespace e2e
