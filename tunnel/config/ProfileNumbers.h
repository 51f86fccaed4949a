#pragma once
// Text-to-number conversions with the results the service's configuration
// file has always had: decimal, optional leading blanks and sign, digits up to
// the first other character, then taken as an unsigned 32-bit value (so "-1"
// reads as 4294967295 and "12ab" as 12).
#include <cstdint>
#include <optional>
#include <string>

namespace tunnel {

// The value of a number key: absent or empty gives the default, anything else
// is read as described above.
uint32_t ProfileNumber(const std::optional<std::string>& text, uint32_t defaultValue);

// Decimal text as a signed 32-bit "long": blanks, sign, digits, saturating at
// the 32-bit limits; no digits give 0.
int32_t DecimalLong(const std::string& text);

}  // namespace tunnel
