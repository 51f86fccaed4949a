#pragma once
// A small file in the service's state folder that must outlive the service:
// written whole or not at all (a copy beside it, synced, then renamed over
// it), so a service killed while writing leaves the last complete file. Each
// write's copy has a name of its own; those left behind by such a kill are
// removed by the next read, and nothing left under a copy's name can stop a
// later write.
// Reading takes only a regular file of bounded size, not through a link.
#include <cstddef>
#include <optional>
#include <string>

namespace tunnel {

// False (with why) when the file could not be written; the old one stays.
bool WriteStateFile(const std::string& path, const std::string& text, std::string* why = nullptr);

// The file's text; nothing when there is no file. A file that is no regular
// file, is larger than maxBytes or cannot be read gives nothing, and why
// says what was wrong with it.
std::optional<std::string> ReadStateFile(const std::string& path, size_t maxBytes, std::string& why);

// A name for a file of one bridge of the service listening on listenPort:
// the bridge's name with every byte but letters, digits, '-' and '_' as %XX.
std::string BridgeStateFileName(int listenPort, const std::string& bridgeName, const std::string& kind);

}  // namespace tunnel
