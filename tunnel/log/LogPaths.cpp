/*
 * Checks configured file and folder names against the service's log folder by string rules alone,
 * without touching the file system.
 */
#include "tunnel/log/LogPaths.h"

namespace tunnel {

bool IsPlainLogFileName(const std::string& name) {
    // A std::string can hold a NUL, and c_str would cut the name short there.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::optional<std::string> ResolveLogDirectory(const std::string& base, const std::string& configured) {
    if (!configured.empty() && (configured[0] == '/' || configured[0] == '\\')) return std::nullopt;
    if (configured.size() >= 2 && configured[1] == ':') return std::nullopt;  // a drive letter
    std::string result = base;
    size_t start = 0;
    // Using <= runs once more after the last separator so the final name is kept; "logs\.\day"
    // gives base/logs/day, and an empty value gives base.
    while (start <= configured.size()) {
        size_t end = configured.find_first_of("/\\", start);
        if (end == std::string::npos) end = configured.size();
        std::string name = configured.substr(start, end - start);
        if (name == "..") return std::nullopt;
        if (!name.empty() && name != ".") result += "/" + name;
        start = end + 1;
    }
    return result;
}

}  // namespace tunnel
