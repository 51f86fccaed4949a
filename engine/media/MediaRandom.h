#pragma once
// Unpredictable numbers for RTP header bases and SDP session ids, from the
// operating system's random source (RFC 3550 wants SSRC and the sequence and
// timestamp bases unguessable).
#include <cstdint>

namespace media {
uint32_t RandomUint32();
// Uniform in [1, 2^31 - 1].
uint32_t RandomPositive31();
}  // namespace media
