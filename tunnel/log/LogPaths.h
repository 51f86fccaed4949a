#pragma once
// Log file and folder names come from the configuration file; none of them
// may lead outside the service's log folder (the user's state folder).
#include <optional>
#include <string>

namespace tunnel {

// A file name without any folder part, not "." or "..".
bool IsPlainLogFileName(const std::string& name);

// The configured log folder ("Path"), taken relative to `base`: "/" and "\"
// both separate names, "." and empty names are skipped. Nothing when it is
// absolute or names "..".
std::optional<std::string> ResolveLogDirectory(const std::string& base, const std::string& configured);

}  // namespace tunnel
