/*
 * Turns each tuple of a parsed PIDF document into a PresenceInfo and reports them to a line
 * listener, then marks the end of the batch. Tuple attributes are copied into the info's attribute
 * map, and a few known names also fill fields. The timestamp and away texts are read leniently:
 * leading whitespace and a sign are allowed, digits are read up to the first other character, and
 * nothing is rejected.
 */
#include "engine/sip/PresenceTuple.h"

#include <cstddef>

namespace sip {

namespace {

size_t SkipWhite(const std::string& s) {
    size_t pos = 0;
    // The same characters isspace accepts in the C locale.
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t' || s[pos] == '\r' || s[pos] == '\n' ||
                              s[pos] == '\v' || s[pos] == '\f'))
        ++pos;
    return pos;
}

}  // namespace

uint64_t ReadPresenceTimestamp(const std::string& text) {
    size_t pos = SkipWhite(text);
    // Only '+' is skipped; "-5" reads 0 because the loop stops at the '-'.
    if (pos < text.size() && text[pos] == '+') ++pos;
    uint64_t value = 0;
    // Wraps like the unsigned conversion it stands for; the phone system
    // sends seconds, far from the limit.
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) value = value * 10 + (text[pos] - '0');
    return value;
}

uint8_t ReadPresenceAway(const std::string* text) {
    // A missing or empty away attribute gives 255.
    if (!text || text->empty()) return 255;
    size_t pos = SkipWhite(*text);
    bool negative = false;
    if (pos < text->size() && ((*text)[pos] == '+' || (*text)[pos] == '-')) negative = (*text)[pos++] == '-';
    uint64_t value = 0;
    for (; pos < text->size() && (*text)[pos] >= '0' && (*text)[pos] <= '9'; ++pos)
        value = value * 10 + static_cast<uint64_t>((*text)[pos] - '0');
    // Negates in two's complement before the low byte is taken: "-1" gives 255, "300" gives 44,
    // "abc" gives 0.
    if (negative) value = ~value + 1;
    return static_cast<uint8_t>(value & 0xff);
}

PresenceInfo PresenceFromTuple(const pidf::Tuple& tuple, uint32_t sequence) {
    PresenceInfo info;
    const std::string* away = nullptr;
    for (const auto& [name, value] : tuple.attributes) {
        // A repeated attribute is not well-formed XML; the first one stands.
        auto inserted = info.attributes.emplace(name, value);
        // emplace keeps the first value, so a repeated name fills no field a second time.
        if (!inserted.second) continue;
        if (name == "dn") info.dn = value;
        else if (name == "action") info.state = value;
        else if (name == "type") info.type = value;
        else if (name == "other-dn") info.other = value;
        else if (name == "away") away = &inserted.first->second;
    }
    info.id = tuple.id;
    info.contact = tuple.contact.value_or(std::string());
    info.name = tuple.note.value_or(std::string());
    // A missing timestamp gives 0.
    info.timestamp = tuple.timestamp ? ReadPresenceTimestamp(*tuple.timestamp) : 0;
    info.away = ReadPresenceAway(away);
    // Case-sensitive: only "open" gives 1; "closed", any other text or an empty basic gives 0.
    info.registered = tuple.basic == "open" ? 1 : 0;
    // Widening a uint32_t into a signed 64-bit field keeps every sequence value positive.
    info.sequence = static_cast<int64_t>(sequence);
    return info;
}

void ReportPresence(const pidf::Document& doc, uint32_t sequence, ILineListener& listener) {
    // Every tuple carries the same sequence, and presenceUpdateDone follows even for a document
    // with no tuples.
    for (const pidf::Tuple& tuple : doc.tuples) listener.presenceUpdate(PresenceFromTuple(tuple, sequence));
    listener.presenceUpdateDone();
}

}  // namespace sip
