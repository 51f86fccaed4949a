#pragma once
// Scrambles a 32-bit proof value into the hello's two proof words so that
// the words differ on every connect. The words are one field of 64 bit
// positions (position p is bit p % 32 of word p / 32) with fixed roles: 32
// for the masked value, 8 for a check byte, 8 for a noise byte, 4 markers
// (always set), 3 flag pairs and a parity bit encoding which of 8 position
// tables was used, and 5 positions that are always clear.
#include <array>
#include <cstdint>
#include <optional>

namespace tunnel::wire {

using ProofWords = std::array<uint32_t, 2>;

// With the noise byte and the table variant (0 to 7, higher bits ignored)
// given by the caller.
ProofWords scramblePasswordHash(uint32_t value, uint8_t noise, uint8_t variant);
// With both drawn from the system's random source.
ProofWords scramblePasswordHash(uint32_t value);

// The value, or nothing when the words fail any check of their structure.
std::optional<uint32_t> unscramblePasswordHash(const ProofWords& words);

}  // namespace tunnel::wire
