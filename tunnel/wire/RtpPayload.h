#pragma once
// The "RTP0" payload: tag, K (32-bit length of the key including its NUL),
// the destination key "a.b.c.d:port" with its NUL, then one RTP or RTCP
// datagram as received from UDP.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tunnel::wire {

inline constexpr size_t kRtpKeyOffset = 8;
inline constexpr size_t kMaxRelayedDatagram = 2048;

struct RtpPayload {
    std::string_view key;  // without its NUL; points into the payload
    const uint8_t* datagram = nullptr;
    size_t datagramSize = 0;
};

// Reads a received payload. Nothing unless the tag is "RTP0", K is not 0,
// the key fits in the payload, ends in a NUL at K - 1 and its text holds a
// ':'. Every bound is checked by subtraction, so no K can wrap it.
std::optional<RtpPayload> ParseRtpPayload(const uint8_t* payload, size_t size);

// The payload for a datagram to `key`. Nothing when the key is empty, holds a
// NUL or no ':', or the datagram is larger than the relay ever sends.
std::optional<std::vector<uint8_t>> EncodeRtpPayload(std::string_view key, const uint8_t* datagram, size_t size);

}  // namespace tunnel::wire
