#pragma once
// Where an entry comes from. Every logging method has one static LogMethod
// naming it "Class::method"; all of the service's methods log through the
// default source (empty subsystem and class names), whose configuration is
// the logger's root configuration.
#include <optional>
#include <ostream>
#include <string>

namespace tunnel {

class LogSubsystem;

struct LogSource {
    std::optional<std::string> subsystem;
    std::optional<std::string> className;
    const LogSubsystem* config = nullptr;
};

struct LogMethod {
    const char* name = nullptr;  // nullptr reads as "<unknown>"
};

// The method used for entries made without one.
inline constexpr LogMethod kFallbackLogMethod{"??"};

// The method as the catch-all handlers write it: subsystem, class and method
// name one after the other (":" for an absent name, "<unknown>" for an absent
// method); with the default source this is the method name alone.
void WriteLogMethod(std::ostream& out, const LogMethod& method, const LogSource& source);

}  // namespace tunnel
