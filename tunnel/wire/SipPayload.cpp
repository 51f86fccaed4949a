/*
 * Frames one SIP message behind the Sip0 tag and reads it back. The received message is a view
 * into the caller's payload that covers every byte after the tag, so it lives only as long as that
 * payload.
 */
#include "tunnel/wire/SipPayload.h"

#include <algorithm>

#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/PacketTag.h"

namespace tunnel::wire {

std::optional<std::vector<uint8_t>> EncodeSipPayload(std::string_view message) {
    if (message.empty() || message.size() > kMaxSipMessage) return std::nullopt;
    std::vector<uint8_t> out(kTagSize + message.size());
    StoreLe32(out.data(), kTagSip);
    std::copy(message.begin(), message.end(), out.begin() + kTagSize);
    return out;
}

std::optional<std::string_view> SipMessageOf(const uint8_t* payload, size_t size) {
    std::optional<uint32_t> tag = ReadTag(payload, size);
    if (!tag || *tag != kTagSip) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(payload + kTagSize), size - kTagSize);
}

}  // namespace tunnel::wire
