#pragma once
// Per-user and machine-wide folders after the XDG base-directory rules:
// settings under $XDG_CONFIG_HOME (~/.config), logs and crash reports under
// $XDG_STATE_HOME (~/.local/state), machine-wide settings under each of
// $XDG_CONFIG_DIRS (/etc/xdg). Relative values of these variables are ignored,
// as the rules require. Read-only program data is in ProgramPaths.h.
#include <string>
#include <vector>

namespace platform {

// Name of the program's own folder inside each base folder.
inline constexpr const char* kUserFolderName = "tevra";

// $XDG_CONFIG_HOME/tevra
std::string UserConfigDir();
// $XDG_CONFIG_HOME/autostart, where the desktop looks for start-at-login entries.
std::string UserAutostartDir();
// $XDG_STATE_HOME/tevra
std::string UserStateDir();
// Each of $XDG_CONFIG_DIRS joined with tevra, most important first.
std::vector<std::string> MachineConfigDirs();
// The first existing <dir>/fileName of MachineConfigDirs(), else the path in
// the first of them.
std::string MachineConfigFile(const std::string& fileName);

// $XDG_RUNTIME_DIR/tevra, else /tmp/tevra-<uid>: where the running program
// keeps its instance lock and local socket. Not created here.
std::string UserRuntimeDir();

// Creates the folder and any missing parents; folders created here are 0700.
// True when it exists as a folder afterwards.
bool EnsurePrivateFolder(const std::string& dir);

// Like EnsurePrivateFolder, and then insists the folder itself is no symbolic
// link, belongs to this user and lets no one else in (group and other bits
// are taken away when this user owns it). False otherwise: a folder someone
// else made in a shared place must not be used.
bool EnsureOwnedPrivateFolder(const std::string& dir);

}  // namespace platform
