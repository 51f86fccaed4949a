/*
 * Converts between severity names and bits through one table; name lookup, mask parsing and mask
 * printing each walk it, so the table's order is the order names are printed in.
 */
#include "tunnel/log/LogSeverity.h"

#include <strings.h>

#include <array>
#include <utility>

namespace tunnel {
namespace {

constexpr std::array<std::pair<const char*, uint32_t>, 9> kSeverities{{
    {"Critical", LogSeverity::Critical},
    {"Error", LogSeverity::Error},
    {"Log", LogSeverity::Log},
    {"Trace", LogSeverity::Trace},
    {"Debug", LogSeverity::Debug},
    {"Message", LogSeverity::Message},
    {"Flow", LogSeverity::Flow},
    {"Dump", LogSeverity::Dump},
    {"Stats", LogSeverity::Stats},
}};

}  // namespace

uint32_t SeverityFromName(const std::string& name) {
    for (const auto& [text, bit] : kSeverities)
        if (::strcasecmp(text, name.c_str()) == 0) return bit;
    return 0;
}

// Example: "Error, Debug" gives 2 from "Error", 0 from the empty word between "," and the blank,
// then 16, so 18. Text past 255 characters is cut off, and the added blank ends the last word.
uint32_t SeverityMaskFromText(const std::string& text) {
    uint32_t mask = 0;
    std::string word;
    for (char c : text.substr(0, 255) + " ") {
        if (c == ' ' || c == ',' || c == ';') {
            mask |= SeverityFromName(word);
            word.clear();
        } else {
            word += c;
        }
    }
    return mask;
}

std::string SeverityNames(uint32_t mask) {
    std::string names;
    for (const auto& [text, bit] : kSeverities) {
        if (!(mask & bit)) continue;
        if (!names.empty()) names += '+';
        names += text;
    }
    return names;
}

}  // namespace tunnel
