#pragma once
// The service's logging library: reads its sections of TevraTunnel.ini once,
// builds the outputs and the root configuration every entry of the service
// goes through, and lives until the process ends. The service installs one
// logger at start; without an installed logger nothing is written.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel/log/LogConfigNode.h"
#include "tunnel/log/LogMethod.h"
#include "tunnel/log/LogOutput.h"
#include "tunnel/log/LogSubsystem.h"

namespace tunnel {

class LPLogger {
public:
    // iniPath: the configuration file. logBase: the service's log folder;
    // every log file lies inside it (a configured "Path" is a folder below it).
    LPLogger(const std::string& iniPath, const std::string& logBase);
    // Writes "Closing logger" (Debug, 2), then closes every output.
    ~LPLogger();
    LPLogger(const LPLogger&) = delete;
    LPLogger& operator=(const LPLogger&) = delete;

    static LPLogger* current();
    // Makes `logger` (or none) the one every LP_LOG goes through.
    static void install(LPLogger* logger);

    const LogSubsystem& rootConfig() const { return root_; }
    const LogSource& defaultSource() const { return defaultSource_; }
    const std::string& logDirectory() const { return logDirectory_; }

    // Per-subsystem and per-class configurations, made on first request and
    // kept. The service's own entries all use the root configuration.
    const LogSubsystem& subsystemConfig(const std::string& subsystem);
    const LogSubsystem& classConfig(const std::string& className, const std::string& subsystem);

    // The registered output of that name, or a new one made from its section
    // and registered; nothing when it has no section or cannot be made.
    LogOutput* findOrCreateOutput(const std::string& name);
    // Builds the named output from its section without registering it.
    std::unique_ptr<LogOutput> createOutput(const std::string& name);
    LogOutput* output(const std::string& name) const;

private:
    void refuse(const std::string& why);
    // An output to standard error with the named section's settings, for
    // when that section's file cannot be made; nothing without a section.
    std::unique_ptr<LogOutput> standInFor(const std::string& name);
    static void configure(LogOutput& output, const LogConfigNode& section);

    IniLogConfig config_;
    std::string logBase_;
    std::string logDirectory_;
    // Outputs outlive every configuration that points at them.
    std::map<std::string, std::unique_ptr<LogOutput>> registry_;
    LogSubsystem root_;
    LogSource defaultSource_;
    std::mutex configsLock_;
    std::map<std::string, std::unique_ptr<LogSubsystem>> subsystems_;
    std::map<std::string, std::unique_ptr<LogSubsystem>> classes_;
    std::vector<std::string> refusals_;
};

// The method as the catch-all handlers write it, under the installed logger's
// default source.
std::string MethodText(const LogMethod& method);

}  // namespace tunnel
