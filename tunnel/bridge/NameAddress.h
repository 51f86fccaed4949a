#pragma once
// Reading the URI out of a header value that may be a name-address
// ("Name" <uri>;params) or a bare URI.
#include <optional>
#include <string>

namespace tunnel {

// The URI between a name-address's angle brackets; nothing when there are none.
inline std::optional<std::string> BracketedUri(const std::string& value) {
    const size_t open = value.find('<');
    const size_t close = value.find('>', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || close == std::string::npos) return std::nullopt;
    return value.substr(open + 1, close - open - 1);
}

// The URI inside a name-address, or the text itself.
inline std::string UriText(const std::string& value) { return BracketedUri(value).value_or(value); }

}  // namespace tunnel
