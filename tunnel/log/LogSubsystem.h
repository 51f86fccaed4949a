#pragma once
// The filter of a group of sources: a level, a severity mask and the outputs
// its entries go to (owned by the logger's registry). Fixed after start-up,
// so logging threads read it without a lock.
#include <cstdint>
#include <vector>

#include "tunnel/log/LogSeverity.h"

namespace tunnel {

class LogOutput;
class LogConfigNode;
class LPLogger;

class LogSubsystem {
public:
    uint32_t level = 100;
    uint32_t severityMask = LogSeverity::All;
    std::vector<LogOutput*> outputs;

    // From the section when it exists, else a copy of the parent. A section
    // without "Level" gets 2 (not the parent's); without "Severity" the
    // parent's mask; when "Outputs" names nothing, the parent's outputs. Outputs it
    // names that the logger does not have yet are made and registered.
    void configure(const LogConfigNode& section, const LogSubsystem& parent, LPLogger& logger);
};

}  // namespace tunnel
