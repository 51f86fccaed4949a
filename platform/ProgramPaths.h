#pragma once
// Where the program's own read-only data lives, found from the executable's
// path so that a build tree and an installed copy behave the same:
// <exe dir>/../share/tevra (language files, tones, styles, codecs/).
#include <string>

namespace platform {

// The running executable's absolute path (resolved /proc/self/exe); empty
// when it cannot be read.
std::string ExecutablePath();
// The folder holding the running executable (resolved /proc/self/exe).
std::string ExecutableDir();
// <ExecutableDir>/../share/tevra, normalised.
std::string ProgramDataDir();
// Tests point the data folder at a temporary one; an empty text restores the
// default. Deliberately not an environment variable: the codec folder is where
// code is loaded from.
void OverrideProgramDataDirForTests(const std::string& dir);

}  // namespace platform
