/*
 * Reads one INI section into memory when a node is made and answers key lookups from that copy;
 * IniLogConfig only builds section names under the two logger prefixes, so each call to it reads
 * the file again.
 */
#include "tunnel/log/LogConfigNode.h"

#include <strings.h>

namespace tunnel {

// section_ is declared before entries_, so it is already set when IniReadSection uses it;
// reordering the fields would break this.
LogConfigNode::LogConfigNode(const std::string& path, std::string section)
    : section_(std::move(section)), entries_(platform::IniReadSection(path, section_)) {}

std::optional<std::string> LogConfigNode::value(const std::string& key) const {
    // Keys match without regard to case; with duplicate keys the first one wins.
    for (const platform::IniEntry& entry : entries_)
        if (::strcasecmp(entry.key.c_str(), key.c_str()) == 0) return entry.value;
    return std::nullopt;
}

std::vector<std::string> LogConfigNode::outputs() const {
    std::vector<std::string> names;
    std::string name;
    // The appended blank ends the last name, so "A, B;;C" gives A, B and C.
    for (char c : value("Outputs").value_or("") + " ") {
        if (c == ' ' || c == '\t' || c == ',' || c == ';') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else {
            name += c;
        }
    }
    return names;
}

LogConfigNode IniLogConfig::subsystemSection(const std::string& subsystem) const {
    return LogConfigNode(path_, kLogSubsystemsSection + subsystem);
}

LogConfigNode IniLogConfig::classSection(const LogConfigNode& subsystemSection, const std::string& className) const {
    return LogConfigNode(path_, subsystemSection.section() + "\\" + className);
}

LogConfigNode IniLogConfig::outputSection(const std::string& output) const {
    return LogConfigNode(path_, kLogOutputsSection + output);
}

LogConfigNode IniLogConfig::outputsRoot() const { return LogConfigNode(path_, kLogOutputsSection); }

}  // namespace tunnel
