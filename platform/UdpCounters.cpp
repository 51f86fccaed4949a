/*
 * Pairs the names on the first "Udp: " line of /proc/net/snmp with the values on the second, and
 * adds the receive-buffer and memory error counts together into noRoom.
 */
#include "platform/UdpCounters.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform {

std::optional<UdpCounters> ReadUdpCounters() {
    // Two lines start with "Udp:": the counters' names, then their values.
    std::ifstream file("/proc/net/snmp");
    std::vector<std::string> names;
    for (std::string line; std::getline(file, line);) {
        // rfind at position 0 is a prefix test, and the trailing space keeps "UdpLite:" lines out.
        if (line.rfind("Udp: ", 0) != 0) continue;
        std::istringstream fields(line.substr(5));
        if (names.empty()) {
            for (std::string name; fields >> name;) names.push_back(name);
            continue;
        }
        UdpCounters counters;
        bool found = false;
        for (const std::string& name : names) {
            uint64_t value = 0;
            // A values line shorter than the names line gives nothing at all, never partial
            // counts.
            if (!(fields >> value)) return std::nullopt;
            if (name == "RcvbufErrors" || name == "MemErrors") {
                counters.noRoom += value;
                found = true;
            }
        }
        // A names line that holds neither counter also gives nothing, rather than a zero count.
        if (!found) return std::nullopt;
        return counters;
    }
    return std::nullopt;
}

}  // namespace platform
