/*
 * Tests the tunnel's entry point at three levels: command-line parsing as a plain function, the
 * built program run as a child process, and RunService/RunConsole driven by fake steps. The
 * process tests drive the program through TunnelProcess and use a NotifySocket in place of the
 * service manager. Each process test makes a fresh TempDir home, so the config file, the state
 * directory and the log of one run cannot leak into another. Stop signals are sent only after
 * READY=1 has arrived, so they reach a process that has reported itself up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "TunnelProcess.h"
#include "tunnel/main/CommandLine.h"
#include "tunnel/main/Service.h"

using ::testing::HasSubstr;
using ::testing::Not;
using tunneltest::kProcessDeadlineMs;
using tunneltest::NotifySocket;
using tunneltest::TunnelProcess;

namespace {

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line starts the process; a failed open is not checked and simply leaves no file.
void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Two log outputs: the file, relative to the state directory, at level 10, and the console at
// level 5. With these levels Flow10 entries reach only the file, while Trace5 entries reach both,
// as the console test checks.
const char* kLoggingConfig =
    "[Bridge]\nListenIP=127.0.0.1\n"
    "[TevraTunnel\\Logger\\Outputs\\]\nFile=1\nConsole=1\n"
    "[TevraTunnel\\Logger\\Outputs\\File]\nFile=TevraTunnel.log\nLevel=10\n"
    "[TevraTunnel\\Logger\\Outputs\\Console]\nFile=dbg:\nLevel=5\nFormat=\"$Severity$Level $Method: \"\n";

}  // namespace

// The word must follow exactly one '-' or '/' and match "console" in any letter case. Arguments
// after the first do not change the result, and no argument at all means service mode.
TEST(TunnelCommandLine, OnlyTheConsoleWordAfterOneDashOrSlashIsAccepted) {
    using tunnel::RunMode;
    struct Case {
        std::vector<const char*> args;
        RunMode mode;
    } cases[] = {
        {{}, RunMode::Service},
        {{"-Console"}, RunMode::Console},
        {{"/console"}, RunMode::Console},
        {{"-CONSOLE"}, RunMode::Console},
        {{"/cOnSoLe", "ignored", "too"}, RunMode::Console},
        {{"Console"}, RunMode::Invalid},
        {{"--Console"}, RunMode::Invalid},
        {{"-Consoles"}, RunMode::Invalid},
        {{"-Con"}, RunMode::Invalid},
        {{"-"}, RunMode::Invalid},
        {{""}, RunMode::Invalid},
    };
    for (const Case& c : cases) {
        // ParseCommandLine takes a full argc/argv, so the program name goes first and the case's
        // arguments follow it.
        std::vector<const char*> argv{"TevraTunnel"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Labels any failure with the first argument, or with "(none)" for the empty case.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        EXPECT_EQ(tunnel::ParseCommandLine(static_cast<int>(argv.size()), argv.data()), c.mode);
    }
}

// Each invalid argument must end the process with status 2 and print exactly one line to standard
// output. A state directory that was never made shows that logging never started.
TEST(TunnelProcess, InvalidArgumentsArePrintedAndStartNothing) {
    for (const char* arg : {"--Console", "Console", "-Consoles", ""}) {
        SCOPED_TRACE(arg);
        TempDir home;
        TunnelProcess tunnel(home.path());
        WriteFile(tunnel.ConfigFile(), kLoggingConfig);
        ASSERT_TRUE(tunnel.Start({arg}));
        EXPECT_EQ(tunnel.Wait(kProcessDeadlineMs), 2);
        EXPECT_EQ(tunnel.Stdout(), std::string("Invalid argument: ") + arg + "\n");
        EXPECT_FALSE(std::filesystem::exists(tunnel.StateDir()));  // no log file started
    }
}

// With no config file, console mode still reports ready and keeps running: Wait(300) returning -1
// means the process had not exited after 300 ms. SIGTERM then brings STOPPING=1 before exit status
// 0.
TEST(TunnelProcess, ConsoleWithoutConfigurationRunsIdleUntilSigterm) {
    TempDir home;
    TunnelProcess tunnel(home.path());
    NotifySocket manager(home.File("notify"));
    ASSERT_TRUE(tunnel.Start({"/console"}, manager.path()));
    ASSERT_TRUE(manager.WaitFor("READY=1", kProcessDeadlineMs)) << tunnel.Stderr();
    EXPECT_EQ(tunnel.Wait(300), -1);  // still running
    tunnel.Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitFor("STOPPING=1", kProcessDeadlineMs));
    EXPECT_EQ(tunnel.Wait(kProcessDeadlineMs), 0);
    // Only the most important entries reach standard error, bare; no log file is made.
    EXPECT_EQ(tunnel.Stderr(), "*!* There are no Bridges defined *!*\n");
    EXPECT_FALSE(std::filesystem::exists(tunnel.StateDir()));
}

// SIGINT and SIGTERM must each end console mode with status 0; a fresh home per signal keeps the
// two runs' logs apart.
TEST(TunnelProcess, ConsoleLogsToItsFileAndStandardErrorAndEndsOnEitherSignal) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TempDir home;
        TunnelProcess tunnel(home.path());
        WriteFile(tunnel.ConfigFile(), kLoggingConfig);
        NotifySocket manager(home.File("notify"));
        ASSERT_TRUE(tunnel.Start({"-Console"}, manager.path()));
        ASSERT_TRUE(manager.WaitFor("READY=1", kProcessDeadlineMs)) << tunnel.Stderr();
        tunnel.Signal(signal);
        ASSERT_EQ(tunnel.Wait(kProcessDeadlineMs), 0) << tunnel.Stderr();

        std::string log = TempDir::Read(tunnel.StateDir() + "/TevraTunnel.log");
        EXPECT_THAT(log, HasSubstr(" : Flow10: :initialize : Enter...\n"));
        EXPECT_THAT(log, HasSubstr(" : Log2: :initialize : \n----------------------------------------- STARTING "
                                   "TUNNEL -------------------------------------------------\n"));
        EXPECT_THAT(log, HasSubstr(" : Trace5: :initialize : Loading settings from " + tunnel.ConfigFile() + "\n"));
        // The handler logs the signal's number, for example 15 for SIGTERM on Linux, so each loop
        // pass checks its own signal.
        EXPECT_THAT(log, HasSubstr(" : Log5: :stopHandler : Signal: stopHandler got: " + std::to_string(signal)));
        EXPECT_THAT(log, HasSubstr(" : Flow10: :cleanup : ...Exit\n"));
        EXPECT_THAT(log, HasSubstr(" : Debug2: :?? : Closing logger\n"));

        std::string errors = tunnel.Stderr();
        EXPECT_THAT(errors, HasSubstr("Trace5 initialize: Loading settings from "));
        // The console output is at level 5, which keeps out the Flow10 entry that the file holds.
        EXPECT_THAT(errors, Not(HasSubstr("Enter...")));  // Flow entries are at level 10
    }
}

// Service mode, with no arguments, sends the same notifications as console mode and also writes
// the file log.
TEST(TunnelProcess, ServiceModeReportsReadinessAndStopping) {
    TempDir home;
    TunnelProcess tunnel(home.path());
    WriteFile(tunnel.ConfigFile(), kLoggingConfig);
    NotifySocket manager(home.File("notify"));
    ASSERT_TRUE(tunnel.Start({}, manager.path()));
    ASSERT_TRUE(manager.WaitFor("READY=1", kProcessDeadlineMs)) << tunnel.Stderr();
    tunnel.Signal(SIGTERM);
    EXPECT_TRUE(manager.WaitFor("STOPPING=1", kProcessDeadlineMs));
    EXPECT_EQ(tunnel.Wait(kProcessDeadlineMs), 0);
    EXPECT_THAT(TempDir::Read(tunnel.StateDir() + "/TevraTunnel.log"), HasSubstr("STARTING TUNNEL"));
}

namespace {

// Stands in for the service manager: keeps each state string in the order sent and reports every
// notify as delivered.
class RecordingNotifier : public tunnel::IServiceNotifier {
public:
    bool notify(const std::string& state) override {
        states.push_back(state);
        return true;
    }
    std::vector<std::string> states;
};

}  // namespace

// The three lambdas fill ServiceSteps in declaration order; initialize returns -1 for a failed
// start, and wait returns SIGTERM as if a stop signal had come. In service mode cleanup follows at
// once, wait is never called, one STATUS= message is sent and the exit status is 1.
TEST(TunnelService, AFailedStartIsReportedAndEndsWithAFailureStatus) {
    std::vector<std::string> steps;
    tunnel::ServiceSteps failing{
        [&] { steps.push_back("initialize"); return -1; },
        [&] { steps.push_back("cleanup"); },
        [&] { steps.push_back("wait"); return SIGTERM; },
    };
    RecordingNotifier service;
    EXPECT_EQ(tunnel::RunService(failing, service), 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"initialize", "cleanup"}));
    ASSERT_EQ(service.states.size(), 1u);
    EXPECT_THAT(service.states[0], HasSubstr("STATUS="));

    // A console waits for its stop signal in any case, then reports the failure.
    steps.clear();
    // The step list was cleared before this run, so only the console run's order is compared. Only
    // the absence of READY=1 is checked; other states may still be sent.
    RecordingNotifier console;
    EXPECT_EQ(tunnel::RunConsole(failing, console), 1);
    EXPECT_EQ(steps, (std::vector<std::string>{"initialize", "wait", "cleanup"}));
    EXPECT_THAT(console.states, Not(::testing::Contains("READY=1")));
}
