#pragma once
// One presence tuple as the phone system publishes it (an extension, a call,
// a queue or a park orbit), carried by value from the SIP layer through the
// phone engine to the presence lists.
#include <cstdint>
#include <map>
#include <string>

struct PresenceInfo {
    std::string id;       // tuple id; "Dn..." a directory-number object, "Cn..." a call
    std::string dn;       // attribute "dn"
    std::string type;     // attribute "type": the object type text ("extn", "queu", "porb", ...)
    std::string state;    // attribute "action"
    std::string other;    // attribute "other-dn"
    std::string name;     // text of the tuple's note
    std::string contact;  // text of the tuple's contact
    uint64_t timestamp = 0;
    uint8_t away = 255;   // attribute "away", low 8 bits; 255 when missing or empty
    int32_t registered = 0;  // 1 when the basic status is "open"
    int64_t sequence = 0;    // CSeq number of the NOTIFY that carried the tuple
    // Every attribute of the tuple but "id", those copied above included.
    std::map<std::string, std::string> attributes;

    // The value of a tuple attribute; empty when the tuple had none.
    std::string GetAttribute(const std::string& attributeName) const {
        auto it = attributes.find(attributeName);
        return it == attributes.end() ? std::string() : it->second;
    }
};
