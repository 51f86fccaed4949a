/*
 * Drives two service controls through Query, Start and Stop. One tracks a dummy program through a
 * pid file and start-stop-daemon; the other runs systemctl and reads its output. The pid-file
 * tests resolve service names through a lookup built by the fixture, and they skip where
 * start-stop-daemon is absent. The systemd tests put a shell script in place of systemctl. The
 * script logs each call and prints a chosen answer, so both the commands sent and the states read
 * from the replies can be checked.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/PidFileServiceControl.h"
#include "platform/SystemdServiceControl.h"
#include "tests/ini/TempDir.h"

namespace {

using platform::ServiceState;

// Polls the way a caller would, with a generous deadline for a loaded machine.
ServiceState WaitForState(platform::IServiceControl& control, const std::string& name, ServiceState wanted) {
    ServiceState state = control.Query(name);
    // Makes up to 400 more queries, 50 ms apart, about 20 seconds in all. It returns the last
    // state seen, so the caller compares that with the state it wanted.
    for (int i = 0; i < 400 && state != wanted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state = control.Query(name);
    }
    return state;
}

class PidFileService : public ::testing::Test {
protected:
    TempDir dir;
    std::string executable = DUMMY_SERVICE;
    std::vector<std::string> arguments;

    platform::PidFileServiceControl Control() {
        // The lambda reads executable and arguments through this at lookup time, so changes a test
        // makes to them take effect. "Dummy" maps to the dummy program, "Missing" to a program
        // that does not exist, and every other name to nothing.
        return platform::PidFileServiceControl([this](const std::string& name) -> std::optional<platform::PidFileService> {
            if (name == "Dummy") return platform::PidFileService{executable, arguments, dir.File("Dummy.pid")};
            if (name == "Missing") return platform::PidFileService{dir.File("no-such-program"), {}, dir.File("M.pid")};
            return std::nullopt;
        });
    }
    void SetUp() override {
        if (platform::PidFileServiceControl::FindStartStopDaemon().empty()) GTEST_SKIP() << "no start-stop-daemon";
    }
};

TEST_F(PidFileService, StartsRunsAndStopsADummyProcess) {
    auto control = Control();
    EXPECT_EQ(control.Query("Dummy"), ServiceState::Stopped);
    ASSERT_TRUE(control.Start("Dummy"));
    ASSERT_EQ(WaitForState(control, "Dummy", ServiceState::Running), ServiceState::Running);
    EXPECT_TRUE(control.Start("Dummy")) << "starting a running service is no failure";
    // Stop returns the state the service ends in, and the test requires Stopped at once, with no
    // polling.
    EXPECT_EQ(control.Stop("Dummy"), ServiceState::Stopped);
    EXPECT_EQ(control.Query("Dummy"), ServiceState::Stopped);
    EXPECT_EQ(control.Stop("Dummy"), ServiceState::Stopped) << "stopping a stopped service";
}

TEST_F(PidFileService, AServiceIgnoringTermIsKilled) {
    arguments = {"--ignore-term"};
    auto control = Control();
    ASSERT_TRUE(control.Start("Dummy"));
    ASSERT_EQ(WaitForState(control, "Dummy", ServiceState::Running), ServiceState::Running);
    // With --ignore-term the dummy survives the polite signal, yet Stop must still end in Stopped.
    EXPECT_EQ(control.Stop("Dummy"), ServiceState::Stopped);
    EXPECT_EQ(control.Query("Dummy"), ServiceState::Stopped);
}

TEST_F(PidFileService, APidFileNamingAnotherProgramIsNotTheService) {
    // This test's own pid: alive, but not the service's executable. Stop must
    // leave it alone (or this test would not finish).
    TempDir::Read(dir.Write("Dummy.pid", std::to_string(::getpid()) + "\n"));
    auto control = Control();
    // A live pid that does not run the service's executable counts as Stopped.
    EXPECT_EQ(control.Query("Dummy"), ServiceState::Stopped);
    EXPECT_EQ(control.Stop("Dummy"), ServiceState::Stopped);
}

TEST_F(PidFileService, UnknownMissingAndBadlyNamedServices) {
    auto control = Control();
    // Names the lookup does not know and names whose program is missing both count as not
    // installed; a name with a path in it, or an empty name, is refused as invalid.
    EXPECT_EQ(control.Query("Other"), ServiceState::NotInstalled);
    EXPECT_EQ(control.Query("Missing"), ServiceState::NotInstalled);
    EXPECT_FALSE(control.Start("Missing"));
    EXPECT_EQ(control.Query("../Dummy"), ServiceState::InvalidName);
    EXPECT_EQ(control.Query(""), ServiceState::InvalidName);
}

TEST(SystemdShow, StatesFromUnitProperties) {
    struct Case {
        const char* output;
        ServiceState state;
    } cases[] = {
        {"LoadState=loaded\nActiveState=active\n", ServiceState::Running},
        {"LoadState=loaded\nActiveState=reloading\n", ServiceState::Running},
        {"ActiveState=inactive\nLoadState=loaded\n", ServiceState::Stopped},
        {"LoadState=loaded\nActiveState=failed\n", ServiceState::Stopped},
        {"LoadState=loaded\nActiveState=activating\n", ServiceState::StartPending},
        {"LoadState=loaded\nActiveState=deactivating\n", ServiceState::StopPending},
        {"LoadState=not-found\nActiveState=inactive\n", ServiceState::NotInstalled},
        {"", ServiceState::Unknown},
        {"LoadState=loaded\n", ServiceState::Unknown},
    };
    // The order of the properties does not matter, failed counts as stopped, not-found wins over
    // any ActiveState, and output that is empty or lacks ActiveState gives Unknown.
    for (const Case& c : cases) EXPECT_EQ(platform::ParseSystemdShow(c.output), c.state) << c.output;
}

// A stand-in systemctl: records its arguments and answers what the test put in place.
class FakeSystemctl : public ::testing::Test {
protected:
    TempDir dir;
    // Initialised from dir, which is declared above it and so is constructed first.
    std::string script = dir.File("systemctl");

    void Answer(const std::string& output, int exitCode) {
        dir.Write("output", output);
        // The script appends its arguments to calls, prints the output file and exits with the
        // given code. Rewriting it changes the answer even for a control that already holds its
        // path, and the chmod below makes it executable.
        dir.Write("systemctl", "#!/bin/sh\necho \"$@\" >> '" + dir.File("calls") + "'\ncat '" + dir.File("output") +
                                   "'\nexit " + std::to_string(exitCode) + "\n");
        ::chmod(script.c_str(), 0700);
    }
    std::string Calls() const { return TempDir::Read(dir.File("calls")); }
};

TEST_F(FakeSystemctl, UserUnitsAreAskedStoppedAndStartedWithoutBlocking) {
    Answer("LoadState=loaded\nActiveState=inactive\n", 0);
    platform::SystemdServiceControl control(script);
    EXPECT_EQ(control.Query("TevraVoIPClientTunnel"), ServiceState::Stopped);
    EXPECT_EQ(control.Stop("TevraVoIPClientTunnel"), ServiceState::Stopped);
    EXPECT_TRUE(control.Start("TevraVoIPClientTunnel"));
    // Each unit name gets --user and a .service suffix. Stop is followed by a show to learn the
    // state it ended in; Start sends start --no-block and no show afterwards.
    EXPECT_EQ(Calls(),
              "--user show --property=LoadState,ActiveState TevraVoIPClientTunnel.service\n"
              "--user stop TevraVoIPClientTunnel.service\n"
              "--user show --property=LoadState,ActiveState TevraVoIPClientTunnel.service\n"
              "--user start --no-block TevraVoIPClientTunnel.service\n");
}

TEST_F(FakeSystemctl, RefusalsAndFailures) {
    Answer("Failed to stop x.service: Access denied\n", 4);
    platform::SystemdServiceControl control(script);
    // A reply carrying "Access denied" with exit code 4 gives AccessDenied for both Query and
    // Stop, and Start fails.
    EXPECT_EQ(control.Query("TevraVoIPClientTunnel"), ServiceState::AccessDenied);
    EXPECT_EQ(control.Stop("TevraVoIPClientTunnel"), ServiceState::AccessDenied);
    EXPECT_FALSE(control.Start("TevraVoIPClientTunnel"));

    Answer("Failed to connect to bus: No medium found\n", 1);
    // This other failed reply gives Unknown, and a name containing a space is InvalidName whatever
    // systemctl would say.
    EXPECT_EQ(control.Query("TevraVoIPClientTunnel"), ServiceState::Unknown);
    EXPECT_EQ(control.Query("bad name"), ServiceState::InvalidName);

    platform::SystemdServiceControl absent(dir.File("no-systemctl"));
    // A systemctl that cannot be run gives Unknown and a failed Start.
    EXPECT_EQ(absent.Query("TevraVoIPClientTunnel"), ServiceState::Unknown);
    EXPECT_FALSE(absent.Start("TevraVoIPClientTunnel"));
}

}  // namespace
