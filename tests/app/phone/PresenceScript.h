#pragma once
// Presence tuples written as one line each, the way the PIDF reader fills
// them:  "Cn7 + dn=201 action=Ringing call=k1 contact=201qa.7@pbx name=Bob"
// The id comes first, then "+" (basic status open) or "-" (closed), then
// attributes; "name" and "contact" are the note and contact elements, every
// other word is a tuple attribute ("dn", "type", "action", "other-dn" and
// "away" also fill their fields).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "engine/mtobjects/PresenceInfo.h"

namespace phone_test {

inline PresenceInfo Tuple(const std::string& line) {
    std::istringstream in(line);
    PresenceInfo info;
    std::string status, word;
    in >> info.id >> status;
    info.registered = status == "+" ? 1 : 0;
    while (in >> word) {
        const size_t eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        if (key == "name") { info.name = value; continue; }
        if (key == "contact") { info.contact = value; continue; }
        info.attributes[key] = value;
        if (key == "dn") info.dn = value;
        if (key == "type") info.type = value;
        if (key == "action") info.state = value;
        if (key == "other-dn") info.other = value;
        if (key == "away") info.away = static_cast<uint8_t>(std::atoi(value.c_str()));
    }
    if (info.id == "''") info.id.clear();
    return info;
}

// Files every line of a script, in order.
template <class Collector>
void Play(Collector& collector, const std::vector<std::string>& script) {
    for (const std::string& line : script) collector.OnPresence(Tuple(line));
}

}  // namespace phone_test
