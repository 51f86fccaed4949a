/*
 * Checks that ProgramLauncher starts a program with its arguments passed exactly as given, with no
 * shell in between, collects the child once it ends, and reports a program that cannot be started
 * as a failure.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/ProgramLauncher.h"
#include "tests/ini/TempDir.h"

namespace {

bool WaitForFile(const std::string& path) {
    // Polls every 50 ms for at most 400 rounds, about 20 seconds, because the child writes the
    // file on its own schedule.
    for (int i = 0; i < 400 && !std::filesystem::exists(path); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(path);
}

TEST(ProgramLauncher, PassesEveryArgumentUntouchedAndCollectsTheChild) {
    TempDir dir;
    platform::ProgramLauncher launcher;
    std::string out = dir.File("args");
    // Shell syntax means nothing: no shell ever sees these.
    std::vector<std::string> arguments{out, "-yourparam", "201 & touch " + dir.File("x"), "$(id)", "a\"b", ""};
    ASSERT_TRUE(launcher.Launch(RECORD_ARGS, arguments));
    ASSERT_TRUE(WaitForFile(out));
    EXPECT_EQ(TempDir::Read(out), "-yourparam\n201 & touch " + dir.File("x") + "\n$(id)\na\"b\n\n");
    // Had a shell seen the third argument, its touch would have created this file.
    EXPECT_FALSE(std::filesystem::exists(dir.File("x")));
    for (int i = 0; i < 400 && launcher.Running() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(launcher.Running(), 0u) << "the ended child was collected";
}

TEST(ProgramLauncher, AProgramThatCannotStartIsAFailure) {
    TempDir dir;
    platform::ProgramLauncher launcher;
    EXPECT_FALSE(launcher.Launch(dir.File("missing"), {}));
    EXPECT_FALSE(launcher.Launch("tevra-no-such-program-anywhere", {}));
    EXPECT_FALSE(launcher.Launch("", {}));
}

}  // namespace
