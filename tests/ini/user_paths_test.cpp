/*
 * Tests the platform user-path helpers against XDG environment variables. Each test changes the
 * environment only through ScopedEnv, so earlier values come back when the scope ends. Config and
 * state directories follow absolute XDG values and fall back under HOME when a value is relative
 * or unset. Machine config directories come from XDG_CONFIG_DIRS, with relative entries dropped
 * and /etc/xdg used when it is unset, and the machine file is taken from the first directory that
 * holds it. EnsurePrivateFolder is checked for creating parents with mode 0700, for repeat calls,
 * and for refusing when a file is in the way.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/UserPaths.h"
#include "tests/ini/TempDir.h"

using namespace platform;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Saves the current value, if there is one, before changing it; a null value unsets the
    // variable instead of setting it.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    // Puts the saved value back, or unsets the variable if it had none, so nested scopes undo in
    // reverse order of construction.
    ~ScopedEnv() { had_ ? ::setenv(name_, old_.c_str(), 1) : ::unsetenv(name_); }

private:
    // Only the pointer is kept, so the name must outlive the object; every use here passes a
    // literal.
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(UserPaths, FollowXdgVariablesAndIgnoreRelativeOnes) {
    ScopedEnv home("HOME", "/home/someone");
    {
        ScopedEnv config("XDG_CONFIG_HOME", "/cfg");
        ScopedEnv state("XDG_STATE_HOME", "/st");
        EXPECT_EQ(UserConfigDir(), "/cfg/tevra");
        EXPECT_EQ(UserStateDir(), "/st/tevra");
    }
    // The inner scope has restored both variables. Now a relative XDG_CONFIG_HOME and an unset
    // XDG_STATE_HOME must both fall back under HOME.
    ScopedEnv config("XDG_CONFIG_HOME", "relative/cfg");
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(UserConfigDir(), "/home/someone/.config/tevra");
    EXPECT_EQ(UserStateDir(), "/home/someone/.local/state/tevra");
}

TEST(UserPaths, MachineFileIsFirstExistingOfConfigDirs) {
    TempDir dir;
    std::string first = dir.File("a"), second = dir.File("b");
    // The leading relative entry is expected to be skipped, which leaves two machine directories.
    std::string list = "relative:" + first + ":" + second;
    ScopedEnv dirs("XDG_CONFIG_DIRS", list.c_str());
    EXPECT_EQ(MachineConfigDirs(), (std::vector<std::string>{first + "/tevra", second + "/tevra"}));
    EXPECT_EQ(MachineConfigFile("Phone.ini"), first + "/tevra/Phone.ini");
    // Until now neither directory existed, so the first was chosen. Creating the second and
    // writing the file there makes it the first one that holds the file.
    ASSERT_TRUE(EnsurePrivateFolder(second + "/tevra"));
    dir.Write("b/tevra/Phone.ini", "[Global]\n");
    EXPECT_EQ(MachineConfigFile("Phone.ini"), second + "/tevra/Phone.ini");
    ScopedEnv unset("XDG_CONFIG_DIRS", nullptr);
    EXPECT_EQ(MachineConfigDirs(), (std::vector<std::string>{"/etc/xdg/tevra"}));
}

TEST(UserPaths, EnsurePrivateFolderCreatesParents0700AndRefusesAFile) {
    TempDir dir;
    std::string nested = dir.File("x/y/z");
    ASSERT_TRUE(EnsurePrivateFolder(nested));
    for (const std::string& path : {dir.File("x"), nested}) {
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
    }
    EXPECT_TRUE(EnsurePrivateFolder(nested));
    dir.Write("file", "x");
    EXPECT_FALSE(EnsurePrivateFolder(dir.File("file")));
    EXPECT_FALSE(EnsurePrivateFolder(dir.File("file/sub")));
}

}  // namespace
