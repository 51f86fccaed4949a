#pragma once
// The requests one start of the program sends to the instance already
// running, one text line each over the per-user local socket:
// "call <number>", "restore" and "shutdown". The answer is "ok" or "refused".
#include <optional>
#include <string>

struct InstanceRequest {
    enum class Kind { Call, Restore, Shutdown };
    Kind kind = Kind::Restore;
    std::string number;  // Call only
};

// The longest number handed over; the window never took more.
inline constexpr size_t kMaxHandOverNumber = 254;
// Longest request line accepted.
inline constexpr size_t kMaxInstanceRequestLine = 1024;

// Nothing for an unknown word, a call without number, or a number holding
// control characters or bytes that are not UTF-8. A longer number is cut to
// kMaxHandOverNumber characters.
std::optional<InstanceRequest> ParseInstanceRequest(const std::string& line);
// The line without its "\n".
std::string FormatInstanceRequest(const InstanceRequest& request);
