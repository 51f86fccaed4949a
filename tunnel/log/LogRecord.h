#pragma once
// One entry being built. Callers ask isEnabled before formatting anything, so
// a disabled entry costs one filter test and no allocation.
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>

#include "tunnel/log/LogMethod.h"

namespace tunnel {

class LPLogger;
class LogSubsystem;

class LogRecord {
public:
    LogRecord(const LogMethod* method, const char* file, unsigned line);
    LogRecord(const LogRecord&) = delete;
    LogRecord& operator=(const LogRecord&) = delete;

    // Keeps severity and level and tells whether any output would write the
    // entry under the installed logger's configuration.
    bool isEnabled(uint32_t severity, uint32_t level);
    std::ostream& stream();
    // Writes the entry to every output of the configuration that accepts it.
    void commit();

    const LogMethod* method() const { return method_; }
    const LogSource* source() const { return source_; }
    const char* file() const { return file_; }
    unsigned line() const { return line_; }
    uint32_t severity() const { return severity_; }
    uint32_t level() const { return level_; }
    std::string message() const { return stream_ ? stream_->str() : std::string(); }

    // Used by the logger for its own entries, outside any installed logger.
    void bind(const LogSubsystem& config, const LogSource& source);

private:
    const LogMethod* method_;
    const char* file_;
    unsigned line_;
    uint32_t severity_ = 1;
    uint32_t level_ = 0;
    const LogSubsystem* config_ = nullptr;
    const LogSource* source_ = nullptr;
    std::optional<std::ostringstream> stream_;
};

}  // namespace tunnel
