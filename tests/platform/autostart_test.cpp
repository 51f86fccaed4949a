/*
 * Tests platform::XdgAutostart, which writes and removes a desktop entry under
 * $XDG_CONFIG_HOME/autostart. The tests check the exact file text, turning the entry on and off,
 * and how ExecValue quotes a program path.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Autostart.h"
#include "tests/ini/TempDir.h"

namespace {

TEST(XdgAutostart, EntryIsWrittenInTheUsersAutostartFolderAndRemoved) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // XDG_CONFIG_HOME points at the temporary folder, so the entry is written there, at
    // autostart/<id>.desktop.
    platform::XdgAutostart autostart("tevra-voip-client", "/opt/tevra/bin/TevraVoIPClient", "Tevra VoIP Client");
    EXPECT_EQ(autostart.EntryPath(), dir.File("autostart/tevra-voip-client.desktop"));
    EXPECT_FALSE(autostart.IsEnabled());
    ASSERT_TRUE(autostart.SetEnabled(true));
    EXPECT_TRUE(autostart.IsEnabled());
    EXPECT_EQ(TempDir::Read(autostart.EntryPath()),
              "[Desktop Entry]\nType=Application\nName=Tevra VoIP Client\n"
              "Exec=\"/opt/tevra/bin/TevraVoIPClient\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(autostart.SetEnabled(false));
    EXPECT_FALSE(autostart.IsEnabled());
    // Disabling when no entry exists still reports success.
    EXPECT_TRUE(autostart.SetEnabled(false));  // already gone
    ::unsetenv("XDG_CONFIG_HOME");
}

TEST(XdgAutostart, ExecValueQuotesWhatTheDesktopEntryRulesReserve) {
    // Pairs of program path and expected Exec value. The path is double-quoted; $, backquote and
    // double quote each get two backslashes in front, a backslash becomes four, and % becomes %%.
    // A relative path, a path with a line break and an empty path all give an empty string.
    const std::pair<const char*, const char*> table[] = {
        {"/usr/bin/TevraVoIPClient", "\"/usr/bin/TevraVoIPClient\""},
        {"/home/a b/TevraVoIPClient", "\"/home/a b/TevraVoIPClient\""},
        {"/x/$HOME/`id`/\"q\"", "\"/x/\\\\$HOME/\\\\`id\\\\`/\\\\\"q\\\\\"\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"/x/100%", "\"/x/100%%\""},
        {"relative/TevraVoIPClient", ""},
        {"/x/line\nbreak", ""},
        {"", ""},
    };
    for (const auto& [program, exec] : table) EXPECT_EQ(platform::XdgAutostart::ExecValue(program), exec) << program;
}

TEST(XdgAutostart, AProgramPathThatCannotBeWrittenLeavesNoEntry) {
    TempDir dir;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    platform::XdgAutostart autostart("tevra-voip-client", "/x/line\nbreak", "Tevra VoIP Client");
    // An empty Exec value makes SetEnabled fail, and no entry is left behind.
    EXPECT_FALSE(autostart.SetEnabled(true));
    EXPECT_FALSE(autostart.IsEnabled());
    ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
