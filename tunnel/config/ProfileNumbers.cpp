#include "tunnel/config/ProfileNumbers.h"

#include <limits>

namespace tunnel {

int32_t DecimalLong(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                               text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t value = 0;
    const int64_t limit = negative ? -int64_t(std::numeric_limits<int32_t>::min()) : std::numeric_limits<int32_t>::max();
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > limit) {
            value = limit;
            // Further digits cannot bring it back; skip them.
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') ++i;
        }
    }
    return static_cast<int32_t>(negative ? -value : value);
}

uint32_t ProfileNumber(const std::optional<std::string>& text, uint32_t defaultValue) {
    if (!text || text->empty()) return defaultValue;
    return static_cast<uint32_t>(DecimalLong(*text));
}

}  // namespace tunnel
