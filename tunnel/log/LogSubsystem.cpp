/*
 * Fills one subsystem's filter from its configuration section, falling back to the parent's values
 * field by field.
 */
#include "tunnel/log/LogSubsystem.h"

#include "tunnel/config/ProfileNumbers.h"
#include "tunnel/log/LPLogger.h"
#include "tunnel/log/LogConfigNode.h"

namespace tunnel {

void LogSubsystem::configure(const LogConfigNode& section, const LogSubsystem& parent, LPLogger& logger) {
    if (!section.exists()) {
        level = parent.level;
        severityMask = parent.severityMask;
        outputs = parent.outputs;
        return;
    }
    level = ProfileNumber(section.level(), 2);
    severityMask = parent.severityMask;
    if (auto severity = section.severity(); severity && !severity->empty()) severityMask = SeverityMaskFromText(*severity);
    std::vector<std::string> names = section.outputs();
    if (names.empty()) {
        outputs = parent.outputs;
        return;
    }
    // A name for which findOrCreateOutput returns null is skipped; if every name is skipped, the
    // subsystem has no outputs rather than the parent's.
    outputs.clear();
    for (const std::string& name : names)
        if (LogOutput* output = logger.findOrCreateOutput(name)) outputs.push_back(output);
}

}  // namespace tunnel
