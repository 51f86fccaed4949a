#pragma once
// Severities of log entries: one bit each, so outputs and configurations
// filter by mask. Levels are separate: the smaller, the more important.
#include <cstdint>
#include <string>

namespace tunnel {

struct LogSeverity {
    enum : uint32_t {
        Critical = 1,
        Error = 2,
        Log = 4,
        Trace = 8,
        Debug = 16,
        Message = 32,
        Flow = 64,
        Dump = 128,
        Stats = 256,
        All = 511,
    };
};

// One name, without regard to case; 0 for a name not in the table.
uint32_t SeverityFromName(const std::string& name);
// A configured "Severity" value: words split at blanks, "," and ";", OR-ed.
uint32_t SeverityMaskFromText(const std::string& text);
// The names of the bits set, in table order, joined by "+".
std::string SeverityNames(uint32_t mask);

}  // namespace tunnel
