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
// $XDG_STATE_HOME/tevra
std::string UserStateDir();
// Each of $XDG_CONFIG_DIRS joined with tevra, most important first.
std::vector<std::string> MachineConfigDirs();
// The first existing <dir>/fileName of MachineConfigDirs(), else the path in
// the first of them.
std::string MachineConfigFile(const std::string& fileName);

// Creates the folder and any missing parents; folders created here are 0700.
// True when it exists as a folder afterwards.
bool EnsurePrivateFolder(const std::string& dir);

}  // namespace platform
