/*
 * Checks how the program keeps a single ordinary instance and how later starts hand their requests
 * over to it. The InstanceServer tests send one request line through a socketpair or through the
 * server's socket path. They then check the one-line answer and the lines the HeadlessWindow
 * recorded. StartUp runs CMainApp::InitInstance inside this process with private XDG folders, a
 * FakeAutostart and a registered CEventDispatcher, and builds the "running" instance by hand from
 * an InstanceLock and an InstanceServer. The SoftphoneProgram tests start real processes through
 * ClientProcess against one temporary home and compare the lines each one prints.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/FakeAutostart.h"
#include "ClientProcess.h"
#include "app/LogFile.h"
#include "app/PhoneSettings.h"
#include "app/core/DispatcherCallbacks.h"
#include "app/core/EventDispatcher.h"
#include "app/core/HeadlessWindow.h"
#include "app/core/InstanceServer.h"
#include "app/core/MainApp.h"
#include "platform/Autostart.h"
#include "platform/InstanceLock.h"
#include "platform/LocalSocket.h"
#include "platform/Log.h"
#include "platform/UserPaths.h"
#include "tests/ini/TempDir.h"

namespace {

using Lines = std::vector<std::string>;

// Substring check, so log and stderr text can be matched without depending on the lines around it.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A window that is closed as soon as it has handled what is queued.
void Drain(HeadlessWindow& window) {
    // The close is queued behind everything already posted, so RunModal returns only after those
    // requests are handled, and Requests() then ends with "close".
    window.PostClose();
    window.RunModal();
}

// Each case sends one line and checks both the answer and what reached the window. A peer from
// another user, an unknown word such as "reboot", and "call" without a number are all answered
// "refused" and post nothing.
TEST(InstanceServer, HandsEachRequestToTheWindowOnlyFromTheSameUser) {
    struct Case {
        const char* sent;
        bool sameUser;
        const char* answer;
        Lines handled;
    };
    // For example, "call 123\n" from the same user is answered "ok" and the window records "dial
    // 123". The same line from another user is answered "refused" and the window records nothing.
    const Case cases[] = {
        {"call 123\n", true, "ok", {"dial 123"}},
        {"restore\n", true, "ok", {"restore"}},
        {"shutdown\n", true, "ok", {"exit"}},
        {"call 123\n", false, "refused", {}},
        {"shutdown\n", false, "refused", {}},
        {"reboot\n", true, "refused", {}},
        {"call\n", true, "refused", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sent) + (c.sameUser ? " same user" : " other user"));
        HeadlessWindow window;
        // The kernel reports this test's own user for both ends; naming
        // another user as the allowed one makes this peer a stranger.
        InstanceServer server(window, c.sameUser ? ::geteuid() : ::geteuid() + 1);
        // pair[0] is handed to Serve and pair[1] plays the client; the request is written before
        // Serve runs, so Serve finds it already waiting.
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(platform::SendText(pair[1], c.sent, 5000));
        // Serve's result is expected to be true exactly for the cases answered "ok".
        EXPECT_EQ(server.Serve(pair[0]), std::string(c.answer) == "ok");
        std::string answer;
        EXPECT_TRUE(platform::ReadLine(pair[1], 64, 5000, answer));
        EXPECT_EQ(answer, c.answer);
        ::close(pair[0]);
        ::close(pair[1]);
        Drain(window);
        Lines handled = window.Requests();
        // The window records "running" when RunModal starts and "close" from Drain; stripping both
        // leaves only what Serve posted.
        handled.erase(handled.begin());  // "running"
        handled.pop_back();              // "close"
        EXPECT_EQ(handled, c.handled);
    }
}

// An instance started with "multiple" is there only to be ended.
TEST(InstanceServer, ShutdownOnlyServerRefusesEveryOtherRequest) {
    const std::pair<const char*, const char*> cases[] = {
        {"shutdown\n", "ok"}, {"call 123\n", "refused"}, {"restore\n", "refused"}};
    for (const auto& [sent, expected] : cases) {
        SCOPED_TRACE(sent);
        HeadlessWindow window;
        InstanceServer server(window);
        // After this call the server answers as an instance started with "multiple" does,
        // accepting only "shutdown".
        server.ServeOnlyShutdown();
        int pair[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        ASSERT_TRUE(platform::SendText(pair[1], sent, 5000));
        server.Serve(pair[0]);
        std::string answer;
        EXPECT_TRUE(platform::ReadLine(pair[1], 64, 5000, answer));
        EXPECT_EQ(answer, expected);
        ::close(pair[0]);
        ::close(pair[1]);
        Drain(window);
        // An accepted shutdown leaves "running", "exit", "close" (3 lines); a refused request
        // leaves only "running", "close" (2 lines).
        EXPECT_EQ(window.Requests().size(), std::string(expected) == "ok" ? 3u : 2u);
    }
}

// Start listens on a socket file at the path. Stop removes that file, so a later request finds
// nobody and gets NoAnswer rather than a refusal.
TEST(InstanceServer, ServesOverItsSocketUntilStopped) {
    TempDir dir;
    std::string path = dir.File("instance.sock");
    HeadlessWindow window;
    InstanceServer server(window);
    ASSERT_TRUE(server.Start(path));
    EXPECT_EQ(SendInstanceRequest(path, "call 42", 5000), InstanceAnswer::Accepted);
    // The literal is split so the \x07 escape ends before the "2"; the control character inside
    // the number is what gets the request refused.
    EXPECT_EQ(SendInstanceRequest(path, "call 4\x07" "2", 5000), InstanceAnswer::Refused);
    EXPECT_EQ(SendInstanceRequest(path, "restore", 5000), InstanceAnswer::Accepted);
    server.Stop();
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(SendInstanceRequest(path, "restore", 5000), InstanceAnswer::NoAnswer);
    Drain(window);
    // Only the two accepted requests reach the window, in the order they were sent.
    EXPECT_EQ(window.Requests(), (Lines{"running", "dial 42", "restore", "close"}));
}

using FakeAutostart = tevra::test::FakeAutostart;

// One start of the program inside this test process: its own XDG folders,
// the dispatcher and a headless window that exits as soon as it runs.
class StartUp : public ::testing::Test {
protected:
    // The three XDG variables point inside the temporary folder, so settings, state and system
    // config are read and written there; the 1 overwrites any value already set.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", dir.File("state").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", dir.File("etc").c_str(), 1);
        SetEventDispatcher(&dispatcher);
    }
    void TearDown() override {
        // TearDown undoes SetUp: the dispatcher is unregistered and the XDG variables are removed.
        SetEventDispatcher(nullptr);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CONFIG_DIRS"}) ::unsetenv(name);
    }

    // Runs one start with these words; the window asks to exit at once.
    int Run(const std::vector<std::string>& words, CMainApp& app) {
        CPhoneSettings settings;
        HeadlessWindow::Options options;
        options.settings = &settings;
        HeadlessWindow window(options);
        // The exit command is queued before InitInstance. If this start runs its window, the
        // window records "running", "exit", "close" and InitInstance returns.
        window.PostExitCommand();
        CLogFile log;
        CMainApp::Services services;
        services.settings = &settings;
        services.log = &log;
        services.window = &window;
        services.autostart = &autostart;
        // RuntimeDir() lets a test put the runtime folder somewhere else, for example on a
        // symlink.
        services.runtimeDir = RuntimeDir();
        services.stateDir = dir.File("state/tevra");
        // The callback only stores the folder, so tests can check where the SIP log was sent.
        services.setSipLogFolder = [this](const std::string& folder) { sipLogFolder = folder; };
        services.shutdownWaitMs = shutdownWaitMs;
        int code = app.InitInstance(words, services);
        // ran is empty when the window never ran, which is what a start that handed its request
        // over looks like.
        ran = window.Requests();
        return code;
    }
    int Run(const std::vector<std::string>& words) {
        CMainApp app;
        return Run(words, app);
    }
    // An empty runtimeDir means the default runtime/tevra inside the temporary folder.
    std::string RuntimeDir() const { return runtimeDir.empty() ? dir.File("runtime/tevra") : runtimeDir; }
    std::string MainLog() const { return dir.File("state/tevra/VoipClient.Log"); }

    TempDir dir;
    CEventDispatcher dispatcher;
    FakeAutostart autostart;
    Lines ran;
    std::string sipLogFolder;
    // Bound on how long a "shutdown" start waits for instances to end; the tests that expect no
    // end lower it to 300.
    int shutdownWaitMs = 15000;
    std::string runtimeDir;
};

// The first run writes the start-at-login entry once. The second run finds autostart already
// written and does not write it again, even though it is now disabled.
TEST_F(StartUp, FirstRunAddsTheStartAtLoginEntryAndLaterRunsLeaveItAlone) {
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(ran, (Lines{"running", "exit", "close"}));
    EXPECT_EQ(autostart.writes, 1);
    EXPECT_TRUE(autostart.enabled);

    autostart.enabled = false;  // the user turned it off in between
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(autostart.writes, 1);
    EXPECT_FALSE(autostart.enabled);

    // The log is written to state/tevra, next to where the SIP log folder is set.
    std::string log = TempDir::Read(MainLog());
    EXPECT_TRUE(Contains(log, "Tevra VoipClient Starting..\n"));
    EXPECT_TRUE(Contains(log, "Tevra VoipClient Exiting.\n"));
    EXPECT_EQ(sipLogFolder, dir.File("state/tevra"));
}

// Loading the settings comes before the log is opened (the settings name its
// level); what the load reported still reaches the log.
TEST_F(StartUp, WhatTheSettingsLoadReportedReachesTheLog) {
    std::filesystem::create_directories(dir.File("config/tevra"));
    {
        std::ofstream ini(dir.File("config/tevra/Phone.ini"));
        // A Language value that climbs out of the config folder is expected to be refused and
        // reported.
        ini << "[Global]\nLanguage=../../elsewhere.ini\n";
    }
    EXPECT_EQ(Run({}), 0);
    std::string log = TempDir::Read(MainLog());
    EXPECT_TRUE(Contains(log, "refused Language '../../elsewhere.ini'")) << log;
    // A missing refusal would make find return npos and pass this comparison; the presence check
    // above rules that out.
    EXPECT_LT(log.find("Tevra VoipClient Starting.."), log.find("refused Language"));
}

// The ordinary running instance is built by hand: it holds the lock and serves on the socket path
// that InitInstance derives from the runtime folder.
TEST_F(StartUp, ASecondStartNeverEmptiesTheRunningInstancesLog) {
    ASSERT_TRUE(platform::EnsureOwnedPrivateFolder(RuntimeDir()));
    ASSERT_TRUE(platform::EnsurePrivateFolder(dir.File("state/tevra")));
    // The running instance: its lock, its socket and what its log holds.
    platform::InstanceLock lock;
    ASSERT_TRUE(lock.TryAcquire(InstanceLockPath(RuntimeDir())));
    HeadlessWindow running;
    InstanceServer server(running);
    ASSERT_TRUE(server.Start(InstanceSocketPath(RuntimeDir())));
    dir.Write("state/tevra/VoipClient.Log", "the running instance's lines\n");

    // "call 123" is handed over as "dial 123", and a plain start as "restore"; both starts end
    // with 0 without running their own window.
    EXPECT_EQ(Run({"call", "123"}), 0);
    EXPECT_EQ(Run({}), 0);
    EXPECT_TRUE(ran.empty());  // this start's window never ran
    // Neither handing-over start touched the running instance's log.
    EXPECT_EQ(TempDir::Read(MainLog()), "the running instance's lines\n");

    // "multiple" runs beside it, with a log of its own.
    CMainApp multi;
    // The words after "multiple" are the SIP port and the first and last RTP port, as in the
    // MainApp test below. This start runs its own window despite the held lock, and keeps its log
    // under instance-15072.
    EXPECT_EQ(Run({"multiple", "15072", "42100", "42119", "call", "77"}, multi), 0);
    EXPECT_EQ(ran, (Lines{"running", "exit", "close"}));
    EXPECT_TRUE(multi.multiInstance);
    // The "call 77" that follows is kept as the pending call rather than handed over.
    EXPECT_EQ(multi.GetPendingCallNumber(), "77");
    EXPECT_EQ(TempDir::Read(MainLog()), "the running instance's lines\n");
    EXPECT_TRUE(Contains(TempDir::Read(dir.File("state/tevra/instance-15072/VoipClient.Log")), "Starting.."));
    EXPECT_EQ(sipLogFolder, dir.File("state/tevra/instance-15072"));

    server.Stop();
    Drain(running);
    // The running window holds exactly the two handed-over requests.
    EXPECT_EQ(running.Requests(), (Lines{"running", "dial 123", "restore", "close"}));
}

// The runtime path is a symlink to a private folder. The start does not place its lock through the
// link, says so in the log, and still runs its window.
TEST_F(StartUp, WithoutAPrivateRuntimeFolderTheInstanceRunsWithoutTheLock) {
    ASSERT_TRUE(platform::EnsurePrivateFolder(dir.File("elsewhere")));
    runtimeDir = dir.File("planted");
    ASSERT_EQ(::symlink(dir.File("elsewhere").c_str(), runtimeDir.c_str()), 0);
    EXPECT_EQ(Run({}), 0);
    EXPECT_EQ(ran, (Lines{"running", "exit", "close"}));
    EXPECT_TRUE(Contains(TempDir::Read(MainLog()), "No single-instance lock in " + runtimeDir));
    // No lock file appears at the link's target.
    EXPECT_FALSE(std::filesystem::exists(dir.File("elsewhere/instance.lock")));
}

// The window is never run, so the server accepts "shutdown" but the instance never ends. The start
// gives up after shutdownWaitMs and still returns 0.
TEST_F(StartUp, ShutdownOfAnInstanceThatDoesNotEndGivesUpAfterItsBound) {
    ASSERT_TRUE(platform::EnsureOwnedPrivateFolder(RuntimeDir()));
    platform::InstanceLock lock;
    ASSERT_TRUE(lock.TryAcquire(InstanceLockPath(RuntimeDir())));
    HeadlessWindow stuck;  // takes the request but never runs
    InstanceServer server(stuck);
    ASSERT_TRUE(server.Start(InstanceSocketPath(RuntimeDir())));
    shutdownWaitMs = 300;
    EXPECT_EQ(Run({"shutdown"}), 0);
    EXPECT_TRUE(ran.empty());
    server.Stop();
    Drain(stuck);
    // The exit request did arrive; it is only acted on once the window runs in Drain.
    EXPECT_EQ(stuck.Requests(), (Lines{"running", "exit", "close"}));
}

// A running instance that refuses every request and counts them.
class RefusingInstance {
public:
    // ListenLocal returns the listening descriptor, negative on failure, as Listening() checks.
    // The thread accepts connections until accept4 fails.
    explicit RefusingInstance(const std::string& socketPath) : listen_(platform::ListenLocal(socketPath)) {
        thread_ = std::thread([this] {
            while (true) {
                int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                // accept4 fails once the destructor has shut the listening socket down, and that
                // failure is what ends the loop.
                if (fd < 0) return;
                std::string line;
                // Only requests whose line could be read are counted, but every connection gets
                // "refused".
                if (platform::ReadLine(fd, 1024, 2000, line)) ++asked;
                platform::SendText(fd, "refused\n", 2000);
                ::close(fd);
            }
        });
    }
    // shutdown comes first so the blocked accept4 returns and join can finish; the descriptor is
    // closed only after the thread has stopped using it.
    ~RefusingInstance() {
        ::shutdown(listen_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
    }
    bool Listening() const { return listen_ >= 0; }
    // Atomic because the server thread increments it while the test reads it.
    std::atomic<int> asked{0};

private:
    int listen_;
    std::thread thread_;
};

// A hand-over that cannot be done is said and ends the start with an error
// at once: a number the running instance would refuse is not sent at all,
// and a refusal is not asked again.
TEST_F(StartUp, ARefusedHandOverEndsTheStartWithAnErrorAtOnce) {
    ASSERT_TRUE(platform::EnsureOwnedPrivateFolder(RuntimeDir()));
    platform::InstanceLock lock;
    ASSERT_TRUE(lock.TryAcquire(InstanceLockPath(RuntimeDir())));
    RefusingInstance running(InstanceSocketPath(RuntimeDir()));
    ASSERT_TRUE(running.Listening());

    ::testing::internal::CaptureStderr();
    // A number with a tab is rejected before anything is sent: the start exits with kExitRefused,
    // says "nothing was dialled", and asked stays 0.
    EXPECT_EQ(Run({"call", "0123456789\t"}), kExitRefused);
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(said, "nothing was dialled")) << said;
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(running.asked.load(), 0) << "a number it would refuse is not sent";

    ::testing::internal::CaptureStderr();
    // "123" is sent once, RefusingInstance refuses it, and the start ends with kExitRefused
    // without a second request.
    EXPECT_EQ(Run({"call", "123"}), kExitRefused);
    said = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(Contains(said, "refused the number")) << said;
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(running.asked.load(), 1) << "a refusal is final";
}

// "shutdown" ends the instances started with "multiple" too, with or without
// an ordinary one running.
TEST_F(StartUp, ShutdownReachesInstancesStartedWithMultiple) {
    ASSERT_TRUE(platform::EnsureOwnedPrivateFolder(RuntimeDir()));
    HeadlessWindow multiple;
    platform::InstanceLock multipleLock;
    // The "multiple" instance for port 15072 has its own lock and socket, derived from that
    // number; no ordinary instance lock is held here.
    ASSERT_TRUE(multipleLock.TryAcquire(MultipleInstanceLockPath(RuntimeDir(), 15072)));
    InstanceServer multipleServer(multiple);
    multipleServer.ServeOnlyShutdown();
    ASSERT_TRUE(multipleServer.Start(MultipleInstanceSocketPath(RuntimeDir(), 15072)));
    // A lock file nobody holds any more is passed over.
    dir.Write("runtime/tevra/instance-15090.lock", "");
    shutdownWaitMs = 300;  // these instances never end by themselves
    // With only the "multiple" instance and the stale lock file present, "shutdown" reaches the
    // live instance, waits out its 300 and returns 0.
    EXPECT_EQ(Run({"shutdown"}), 0);
    EXPECT_TRUE(ran.empty());
    multipleServer.Stop();
    Drain(multiple);
    EXPECT_EQ(multiple.Requests(), (Lines{"running", "exit", "close"}));
}

// With one profile, the ordinary parameters come from that profile and the settings. With
// multiInstance set, the three port fields come from the app's own multiInstance values instead.
TEST(MainApp, EngineStartsOnTheProfilesPortsUnlessStartedWithMultiple) {
    CPhoneSettings settings;
    ConnectionProfile profile;
    profile.SIPPortLocal = 5070;
    profile.RTPPortFirst = 42000;
    profile.RTPPortLast = 42019;
    profile.STUNServer = "stun.example";
    settings.profiles = {profile};
    settings.registrationTime = 120;
    settings.registrationRetryTime = 900;
    CMainApp app;
    EngineStartParameters ordinary = app.GetEngineStartParameters(settings);
    EXPECT_EQ(ordinary.localSipPort, 5070);
    EXPECT_EQ(ordinary.firstRtpPort, 42000);
    EXPECT_EQ(ordinary.lastRtpPort, 42019);
    EXPECT_EQ(ordinary.stunServer, "stun.example");
    EXPECT_EQ(ordinary.registrationTime, 120);
    EXPECT_EQ(ordinary.registrationRetryTime, 900);
    app.multiInstance = true;
    app.multiInstanceSipPort = 15072;
    app.multiInstanceRtpFirstPort = 42100;
    app.multiInstanceRtpLastPort = 42119;
    EngineStartParameters multiple = app.GetEngineStartParameters(settings);
    EXPECT_EQ(multiple.localSipPort, 15072);
    EXPECT_EQ(multiple.firstRtpPort, 42100);
    EXPECT_EQ(multiple.lastRtpPort, 42119);
}

// The program itself, several starts of it against one runtime folder.
TEST(SoftphoneProgram, SecondStartsHandOverTheirRequestsToTheFirst) {
    // Every process shares this home, so they all find the same runtime folder and lock.
    TempDir home;
    ClientProcess first(home.path(), {});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForLine("running"));

    ClientProcess call(home.path(), {"call", "123"});
    EXPECT_EQ(call.Wait(), 0);
    EXPECT_TRUE(first.WaitForLine("dial 123"));

    ClientProcess plain(home.path(), {});
    EXPECT_EQ(plain.Wait(), 0);
    EXPECT_TRUE(first.WaitForLine("restore"));

    // The "multiple" instance is killed before "shutdown", so the only instance left to end is the
    // first one.
    ClientProcess multi(home.path(), {"multiple", "15072", "42100", "42119"});
    ASSERT_TRUE(multi.WaitForLine("running"));
    multi.Kill();

    ClientProcess shutdown(home.path(), {"shutdown"});
    EXPECT_EQ(shutdown.Wait(), 0);
    EXPECT_TRUE(first.WaitForLine("close"));
    EXPECT_EQ(first.Wait(), 0);
    // The first process printed the two handed-over requests followed by the exit from "shutdown".
    EXPECT_EQ(first.Lines(), (Lines{"running", "dial 123", "restore", "exit", "close"}));

    std::string log = TempDir::Read(home.File("state/tevra/VoipClient.Log"));
    EXPECT_TRUE(Contains(log, "Tevra VoipClient Starting..\n")) << log;
    // Logged as the program builds its objects, long before the settings
    // name the log: kept until it opens.
    EXPECT_TRUE(Contains(log, "* inst() - phone engine created\n")) << log;
    EXPECT_TRUE(Contains(log, "OnEngineStopped() - Stack::Shutdown\n")) << log;
    EXPECT_TRUE(Contains(log, "Tevra VoipClient Exiting.\n")) << log;
    EXPECT_TRUE(std::filesystem::exists(home.File("state/tevra/instance-15072/VoipClient.Log")));
    // The start-at-login entry is a desktop file under the config folder's autostart directory.
    EXPECT_TRUE(std::filesystem::exists(home.File("config/autostart/tevra-voip-client.desktop")));

    // With nobody running, "shutdown" ends at once.
    ClientProcess lateShutdown(home.path(), {"shutdown"});
    EXPECT_EQ(lateShutdown.Wait(), 0);
    // With no instance running, "shutdown" prints nothing and exits 0.
    EXPECT_TRUE(lateShutdown.Lines().empty());
}

// A number the running instance cannot take: the start says so and ends
// with an error, and the running instance never hears of it.
TEST(SoftphoneProgram, AMalformedNumberIsNotHandedOverAndTheStartFails) {
    TempDir home;
    ClientProcess first(home.path(), {});
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(first.WaitForLine("running"));
    // The last argument is where this process's error output goes, so the refusal message can be
    // read back.
    ClientProcess call(home.path(), {"call", "0123456789\t"}, true, home.File("call.err"));
    EXPECT_EQ(call.Wait(), kExitRefused);
    EXPECT_TRUE(Contains(TempDir::Read(home.File("call.err")), "nothing was dialled"))
        << TempDir::Read(home.File("call.err"));
    ClientProcess shutdown(home.path(), {"shutdown"});
    EXPECT_EQ(shutdown.Wait(), 0);
    EXPECT_TRUE(first.WaitForLine("close"));
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(first.Lines(), (Lines{"running", "exit", "close"}));
    // The malformed number never reached the first instance, so its log holds no refusal.
    EXPECT_FALSE(Contains(TempDir::Read(home.File("state/tevra/VoipClient.Log")), "refused"));
}

// "shutdown" ends every instance: the ordinary one and one started with
// "multiple" beside it, and a "multiple" one running alone.
TEST(SoftphoneProgram, ShutdownEndsInstancesStartedWithMultiple) {
    TempDir home;
    ClientProcess first(home.path(), {});
    ASSERT_TRUE(first.WaitForLine("running"));
    ClientProcess multi(home.path(), {"multiple", "15072", "42100", "42119"});
    ASSERT_TRUE(multi.WaitForLine("running"));
    ClientProcess shutdown(home.path(), {"shutdown"});
    EXPECT_EQ(shutdown.Wait(), 0);
    EXPECT_TRUE(first.WaitForLine("close"));
    EXPECT_TRUE(multi.WaitForLine("close"));
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(multi.Wait(), 0);

    // A "multiple" instance with no ordinary instance beside it also ends on "shutdown".
    ClientProcess alone(home.path(), {"multiple", "15074", "42120", "42139"});
    ASSERT_TRUE(alone.WaitForLine("running"));
    ClientProcess again(home.path(), {"shutdown"});
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_TRUE(alone.WaitForLine("close"));
    EXPECT_EQ(alone.Wait(), 0);
}

TEST(SoftphoneProgram, WithoutADisplayItSaysSoAndEndsWithoutStarting) {
    TempDir home;
    // The false argument starts the process without a display. The start ends with 2 before
    // creating any log, while "shutdown" still ends with 0.
    ClientProcess start(home.path(), {}, false);
    ASSERT_TRUE(start.Started());
    EXPECT_EQ(start.Wait(), 2);
    EXPECT_FALSE(std::filesystem::exists(home.File("state/tevra/VoipClient.Log")));
    // Ending a running instance needs no window: with none running it just ends.
    ClientProcess shutdown(home.path(), {"shutdown"}, false);
    EXPECT_EQ(shutdown.Wait(), 0);
}

}  // namespace
