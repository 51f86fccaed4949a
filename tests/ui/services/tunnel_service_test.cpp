/*
 * Drives the tunnel service through FakeServiceControl, which records each query, stop and start
 * command text and answers with a state the test sets. The fixture's Environment records every
 * wait in milliseconds, every busy-cursor change and every log line instead of acting on them, so
 * whole sequences can be compared. TunnelLogin loads a settings store from a written Phone.ini
 * with fake network rows and runs UpdateTunnelConfig, which brings the ini in line and restarts
 * the service only when the file changed. Also covered are the pid-file lookup and which states
 * the window counts as stopped.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/PhoneSettings.h"
#include "platform/FakeServiceControl.h"
#include "platform/IniFile.h"
#include "platform/Log.h"
#include "platform/NetworkInfo.h"
#include "platform/ProgramPaths.h"
#include "tests/ini/TempDir.h"
#include "ui/services/TunnelServiceControl.h"
#include "ui/services/TunnelServiceLink.h"

namespace {

using platform::ServiceState;
using namespace std::chrono_literals;

const std::string kQuery = "query TevraVoIPClientTunnel";
const std::string kStop = "stop TevraVoIPClientTunnel";
const std::string kStart = "start TevraVoIPClientTunnel";
// The one line logged whenever a start is issued.
const std::string kStarting = "PhoneGui::ReloadTunnelService() : Starting Tunnel Service\n";

// Log lines, waits and cursor changes of one run against the fake service.
class TunnelServiceRun : public ::testing::Test {
protected:
    TempDir dir;
    platform::FakeServiceControl service;
    std::vector<std::string> log;
    std::vector<int> waits;  // milliseconds
    std::vector<bool> cursor;
    tunnelsvc::Environment env{service};

    void SetUp() override {
        env.configPath = dir.File("tevra/TevraTunnel.ini");
        // Waits are recorded, not slept, so the poll delays can be compared and the tests take no
        // real time.
        env.wait = [this](std::chrono::milliseconds d) { waits.push_back(static_cast<int>(d.count())); };
        env.busy = [this](bool on) { cursor.push_back(on); };
        platform::SetLogSink([this](int, const std::string& line) { log.push_back(line); });
    }
    void TearDown() override { platform::SetLogSink(nullptr); }
};

// The service is always queried first. Running without restart does nothing more, while Running
// with restart stops, starts and polls once. Stopped is started whether or not a restart was asked
// for. A stop that leaves StopPending issues no start, and StartPending and Unknown stop after the
// query. NotInstalled and AccessDenied log the system's message, and every case turns the busy
// cursor on and then off.
TEST_F(TunnelServiceRun, RestartSequences) {
    struct Case {
        const char* what;
        ServiceState initial;
        bool restart;
        ServiceState stopResult;
        std::vector<std::string> calls;
        std::vector<int> waits;
        std::vector<std::string> log;
    } cases[] = {
        {"running, no restart", ServiceState::Running, false, ServiceState::Stopped, {kQuery}, {}, {}},
        {"running, restart", ServiceState::Running, true, ServiceState::Stopped,
         {kQuery, kStop, kStart, kQuery}, {100, 1000}, {kStarting}},
        {"stopped, no restart", ServiceState::Stopped, false, ServiceState::Stopped,
         {kQuery, kStart, kQuery}, {100, 1000}, {kStarting}},
        {"stop still pending", ServiceState::Running, true, ServiceState::StopPending, {kQuery, kStop}, {}, {}},
        {"start pending", ServiceState::StartPending, true, ServiceState::Stopped, {kQuery}, {}, {}},
        {"not installed", ServiceState::NotInstalled, true, ServiceState::Stopped, {kQuery}, {},
         {"PhoneGui::ReloadTunnelService() error: The specified service does not exist.\n"}},
        {"access denied", ServiceState::AccessDenied, true, ServiceState::Stopped, {kQuery}, {},
         {"PhoneGui::ReloadTunnelService() error: The handle does not have access to the service.\n"}},
        {"state unreadable", ServiceState::Unknown, true, ServiceState::Stopped, {kQuery}, {}, {}},
    };
    for (const Case& c : cases) {
        // Each case gets its own fake, because the fake keeps its state and call list. The
        // fixture's wait and busy recorders are copied so results land in the cleared fixture
        // vectors.
        platform::FakeServiceControl fresh;
        fresh.SetState(c.initial);
        fresh.SetStopResult(c.stopResult);
        tunnelsvc::Environment run{fresh};
        run.wait = env.wait;
        run.busy = env.busy;
        log.clear();
        waits.clear();
        cursor.clear();

        tunnelsvc::ReloadTunnelService(c.restart, run);
        EXPECT_EQ(fresh.Calls(), c.calls) << c.what;
        EXPECT_EQ(waits, c.waits) << c.what;
        EXPECT_EQ(log, c.log) << c.what;
        EXPECT_EQ(cursor, (std::vector<bool>{true, false})) << c.what;
    }
}

// SetQueriesUntilRunning(-1) keeps the service from ever running. The first query plus 50 polls
// gives 51 queries, with 50 waits of 100 ms and then one final 1000 ms wait.
TEST_F(TunnelServiceRun, AServiceThatNeverRunsIsPolledFiftyTimesThenGivenOneSecond) {
    service.SetQueriesUntilRunning(-1);
    tunnelsvc::ReloadTunnelService(false, env);
    std::vector<std::string> calls = service.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), kQuery), 1 + 50);
    ASSERT_EQ(waits.size(), 51u);
    EXPECT_EQ(std::count(waits.begin(), waits.end(), 100), 50);
    EXPECT_EQ(waits.back(), 1000);
}

// After the third query fails, polling ends at once: only two 100 ms waits are recorded, no 1000
// ms wait follows, and the cursor is still turned off.
TEST_F(TunnelServiceRun, PollingStopsAtOnceWhenAQueryFails) {
    service.SetQueriesUntilRunning(-1);
    service.SetFailQueryAfter(3);  // the first query and two polls answer
    tunnelsvc::ReloadTunnelService(false, env);
    EXPECT_EQ(service.Calls().size(), 1u + 1u + 3u);  // query, start, three polls
    EXPECT_EQ(waits, (std::vector<int>{100, 100}));
    EXPECT_EQ(cursor, (std::vector<bool>{true, false}));
}

// Login after login against the fake service, through the settings store.
class TunnelLogin : public TunnelServiceRun {
protected:
    platform::FakeNetworkInfo network;
    std::unique_ptr<CPhoneSettings> settings;

    void SetUp() override {
        TunnelServiceRun::SetUp();
        std::filesystem::create_directories(dir.File("machine"));
        dir.Write("machine/Phone.ini",
                  "[Connection0]\nProfileName=Office\nSIPServer=pbx\nUseBridge=1\nBridgeRemoteHost=198.51.100.7\n"
                  "BridgeRemotePassword=one\n");
        network.rows = {{1, 0x7F000001, 0xFF000000, "lo"}, {2, 0xC0A80105, 0xFFFFFF00, "eth0"}};
        settings = std::make_unique<CPhoneSettings>();
        settings->SetNetworkInfo(&network);
        ASSERT_TRUE(settings->Load({dir.File("machine/Phone.ini"), dir.File("user"), dir.File("bin"), dir.File("data")}));
    }
    // Changes only the active profile's password, through the store.
    void SetPassword(const std::string& password) {
        ConnectionProfile profile = settings->GetActiveProfile();
        profile.BridgeRemotePassword = password;
        ASSERT_TRUE(settings->UpdateActiveProfile(profile));
    }
};

// The first login writes the file and starts the stopped service (query, start, query). It also
// fills the empty local bridge host with eth0's address and saves it in the store. The second
// finds the file unchanged and issues no command, so the count stays 4. A new password rewrites
// the file and restarts the service, and the password never appears in a log line.
TEST_F(TunnelLogin, FirstLoginStartsTheServiceAndLaterOnesRestartItOnlyForAChange) {
    tunnelsvc::UpdateTunnelConfig(*settings, env);
    EXPECT_EQ(service.Calls(), (std::vector<std::string>{kQuery, kStart, kQuery}));
    EXPECT_EQ(service.State(), ServiceState::Running);
    EXPECT_EQ(platform::IniReadString(env.configPath, "TevraVoipClient", "Password", ""), "one");
    // An empty local tunnel address became this computer's, kept in the store.
    EXPECT_EQ(settings->GetActiveProfile().BridgeHost, "192.168.1.5");

    tunnelsvc::UpdateTunnelConfig(*settings, env);
    EXPECT_EQ(service.Calls().size(), 4u) << "an unchanged file leaves the running service alone";

    SetPassword("two");
    tunnelsvc::UpdateTunnelConfig(*settings, env);
    std::vector<std::string> calls = service.Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 4, calls.end()),
              (std::vector<std::string>{kQuery, kStop, kStart, kQuery}));
    EXPECT_EQ(platform::IniReadString(env.configPath, "TevraVoipClient", "Password", ""), "two");
    for (const std::string& line : log) EXPECT_EQ(line.find("two"), std::string::npos) << line;
}

// A missing service is only logged; the file is still written.
TEST_F(TunnelLogin, AMissingServiceIsLoggedAndTheLoginGoesOn) {
    service.SetState(ServiceState::NotInstalled);
    tunnelsvc::UpdateTunnelConfig(*settings, env);
    EXPECT_EQ(log, (std::vector<std::string>{
                       "PhoneGui::ReloadTunnelService() error: The specified service does not exist.\n"}));
    EXPECT_TRUE(platform::IniFileExists(env.configPath)) << "the file is still brought in line";
}

// With UseBridge off, no file is written, no service command is issued, and the local bridge host
// stays empty.
TEST_F(TunnelLogin, WithoutTheTunnelNeitherFileNorServiceIsTouched) {
    ConnectionProfile profile = settings->GetActiveProfile();
    profile.UseBridge = false;
    ASSERT_TRUE(settings->UpdateActiveProfile(profile));
    tunnelsvc::UpdateTunnelConfig(*settings, env);
    EXPECT_TRUE(service.Calls().empty());
    EXPECT_FALSE(platform::IniFileExists(env.configPath));
    EXPECT_TRUE(settings->GetActiveProfile().BridgeHost.empty());
}

// ReconnectTunnel writes the page, and the running service is stopped, started and polled before
// the connect callback runs; the callback copies the calls so that order is checked.
TEST_F(TunnelServiceRun, ReconnectWritesThePageRestartsAndThenConnects) {
    service.SetState(ServiceState::Running);
    std::vector<std::string> callsWhenConnecting;
    tunnelsvc::ReconnectTunnel({"Office", "localhost", "203.0.113.9", "5090", "12", "pw", "5080"}, env,
                               [&] { callsWhenConnecting = service.Calls(); });
    EXPECT_EQ(callsWhenConnecting, (std::vector<std::string>{kQuery, kStop, kStart, kQuery}));
    EXPECT_EQ(platform::IniReadString(env.configPath, "TevraVoipClient", "TunnelAddr", ""), "203.0.113.9");
}

}  // namespace

namespace {

// Only the service's name is known: it maps to TevraTunnel in this executable's folder, with no
// arguments and a pid file under $XDG_RUNTIME_DIR/tevra. Any other name gives no entry.
TEST(TunnelPidFileEntry, TheTunnelProgramBesideThisOneWithItsPidFileInThePrivateRuntimeFolder) {
    TempDir runtime;
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    auto lookup = tunnelsvc::PidFileLookup();
    auto entry = lookup("TevraVoIPClientTunnel");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->executable, platform::ExecutableDir() + "/TevraTunnel");
    EXPECT_TRUE(entry->arguments.empty());
    EXPECT_EQ(entry->pidFile, runtime.path() + "/tevra/TevraVoIPClientTunnel.pid");
    EXPECT_FALSE(lookup("OtherService").has_value());
}

// What the window's look at the service counts as stopped: also a service
// systemd is starting again after it died, whose calls died with it; not a
// state it cannot read or a service that is not there.
TEST_F(TunnelServiceRun, TheServiceCountsAsStoppedWhenDownOrBeingStartedAgain) {
    // One link is asked again after each state change, so ServiceStopped reads the state on every
    // call. Stopped, StartPending and StopPending count as stopped; Running, Unknown, NotInstalled
    // and AccessDenied do not.
    CPhoneSettings settings;
    TunnelServiceLink link(settings, env);
    const std::pair<ServiceState, bool> cases[] = {
        {ServiceState::Running, false},     {ServiceState::Stopped, true},       {ServiceState::StartPending, true},
        {ServiceState::StopPending, true},  {ServiceState::Unknown, false},      {ServiceState::NotInstalled, false},
        {ServiceState::AccessDenied, false},
    };
    for (const auto& [state, stopped] : cases) {
        service.SetState(state);
        EXPECT_EQ(link.ServiceStopped(), stopped) << platform::ServiceStateName(state);
    }
}

}  // namespace
