/*
 * Reads and writes the RTP0 frame. Parse checks the tag, then checks the key length against the
 * bytes left after the 8-byte header. It returns views into the caller's buffer, so the result is
 * valid only while that buffer lives. Encode lays out tag, K, key with its NUL, and datagram in a
 * new vector.
 */
#include "tunnel/wire/RtpPayload.h"

#include <algorithm>
#include <cstring>

#include "tunnel/wire/ByteOrder.h"
#include "tunnel/wire/PacketTag.h"

namespace tunnel::wire {

std::optional<RtpPayload> ParseRtpPayload(const uint8_t* payload, size_t size) {
    if (payload == nullptr || size < kRtpKeyOffset || LoadLe32(payload) != kTagRtp) return std::nullopt;
    const uint32_t k = LoadLe32(payload + 4);
    const size_t room = size - kRtpKeyOffset;
    // With size 20 the room is 12. A K of 12 leaves an empty datagram; a K of 13 is refused.
    if (k == 0 || k > room) return std::nullopt;
    const char* key = reinterpret_cast<const char*>(payload + kRtpKeyOffset);
    if (key[k - 1] != '\0') return std::nullopt;
    // The key is the text up to its first NUL; a ':' after an inner NUL does not count.
    const std::string_view text(key, strnlen(key, k));
    if (text.find(':') == std::string_view::npos) return std::nullopt;
    RtpPayload out;
    out.key = text;
    out.datagram = payload + kRtpKeyOffset + k;
    out.datagramSize = room - k;
    return out;
}

std::optional<std::vector<uint8_t>> EncodeRtpPayload(std::string_view key, const uint8_t* datagram, size_t size) {
    if (key.empty() || key.find('\0') != std::string_view::npos || key.find(':') == std::string_view::npos)
        return std::nullopt;
    if (size > kMaxRelayedDatagram || (size > 0 && datagram == nullptr)) return std::nullopt;
    // K counts the terminating NUL, which the zero-filled vector already holds right after the
    // copied key.
    const size_t k = key.size() + 1;
    std::vector<uint8_t> out(kRtpKeyOffset + k + size, 0);
    StoreLe32(out.data(), kTagRtp);
    StoreLe32(out.data() + 4, static_cast<uint32_t>(k));
    std::copy(key.begin(), key.end(), out.begin() + kRtpKeyOffset);
    if (size > 0) std::copy(datagram, datagram + size, out.begin() + static_cast<std::ptrdiff_t>(kRtpKeyOffset + k));
    return out;
}

}  // namespace tunnel::wire
