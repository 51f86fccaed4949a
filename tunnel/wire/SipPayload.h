#pragma once
// The "Sip0" payload: the tag, then one complete SIP message as encoded for
// sending. The frame alone marks where the message ends.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tunnel::wire {

// The largest message one frame can carry.
inline constexpr size_t kMaxSipMessage = 65535 - 4;

// Nothing for an empty message or one too large for a frame.
std::optional<std::vector<uint8_t>> EncodeSipPayload(std::string_view message);

// The message bytes of a received payload; nothing unless it is tagged "Sip0".
std::optional<std::string_view> SipMessageOf(const uint8_t* payload, size_t size);

}  // namespace tunnel::wire
