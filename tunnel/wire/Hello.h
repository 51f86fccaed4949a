#pragma once
// The hello: the first frame a connecting tunnel end sends. Layout, all
// little-endian:
//   0  4  tag "YSMA"
//   4  4  bridge ID (0 is never valid)
//   8  8  two proof words (see HelloProof.h)
//  16  4  reserved word, written 0, handed on to the bridge
//  20  4  proof time: Unix seconds modulo 2^32
//  24  8  proof nonce
//  32  1  n, the name length
//  33  n  bridge name, then one NUL (not counted in n)
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tunnel::wire {

inline constexpr size_t kHelloNameOffset = 33;
inline constexpr size_t kMaxHelloName = 255;

struct Hello {
    uint32_t id = 0;
    std::array<uint32_t, 2> proof{};
    uint32_t reserved = 0;
    uint32_t proofTime = 0;
    uint64_t nonce = 0;
    std::string name;  // at most kMaxHelloName bytes on the wire
};

// The name as the hello carries it: its first 255 bytes.
std::string_view HelloName(std::string_view name);

// The hello's payload, n + 34 bytes; a longer name is cut to 255 bytes.
std::vector<uint8_t> EncodeHello(const Hello& hello);

// Reads a received payload. Nothing unless it is larger than 32 bytes, starts
// with "YSMA" and holds the n name bytes it announces (the NUL may be
// missing). A payload that reads as nothing counts as a hello with ID 0.
std::optional<Hello> ParseHello(const uint8_t* payload, size_t size);

}  // namespace tunnel::wire
