#pragma once
// The logger's sections of TevraTunnel.ini. Section names carry backslashes:
//   [TevraTunnel\Logger\Outputs\]            Path and the enabled output names
//   [TevraTunnel\Logger\Outputs\<name>]      one output
//   [TevraTunnel\Logger\Subsystems\<name>]   one subsystem
//   [TevraTunnel\Logger\Subsystems\<name>\<class>]
#include <optional>
#include <string>
#include <vector>

#include "platform/IniFile.h"

namespace tunnel {

// One section, read whole when made. It exists when it holds at least one key.
class LogConfigNode {
public:
    LogConfigNode(const std::string& path, std::string section);

    const std::string& section() const { return section_; }
    bool exists() const { return !entries_.empty(); }
    const std::vector<platform::IniEntry>& entries() const { return entries_; }

    std::optional<std::string> value(const std::string& key) const;
    std::optional<std::string> level() const { return value("Level"); }
    std::optional<std::string> severity() const { return value("Severity"); }
    std::optional<std::string> keepBackup() const { return value("KeepBackup"); }
    std::optional<std::string> maxFileSizeKB() const { return value("MaxFileSizeKB"); }
    std::optional<std::string> format() const { return value("Format"); }
    std::optional<std::string> file() const { return value("File"); }
    std::optional<std::string> logPath() const { return value("Path"); }
    // The names in "Outputs", split at blanks, "," and ";", empty names skipped.
    std::vector<std::string> outputs() const;

private:
    std::string section_;
    std::vector<platform::IniEntry> entries_;
};

class IniLogConfig {
public:
    explicit IniLogConfig(std::string path) : path_(std::move(path)) {}

    LogConfigNode subsystemSection(const std::string& subsystem) const;
    LogConfigNode classSection(const LogConfigNode& subsystemSection, const std::string& className) const;
    LogConfigNode outputSection(const std::string& output) const;
    LogConfigNode outputsRoot() const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline constexpr const char* kLogOutputsSection = "TevraTunnel\\Logger\\Outputs\\";
inline constexpr const char* kLogSubsystemsSection = "TevraTunnel\\Logger\\Subsystems\\";

}  // namespace tunnel
