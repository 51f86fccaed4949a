#pragma once
#include <cstddef>

namespace tunnel {

// The sender fills 40 ms without frames with a keep-alive.
inline constexpr int kKeepAliveIdleMs = 40;
// A peer from which nothing (not even a keep-alive) arrived for this long is gone.
inline constexpr int kPeerSilenceMs = 5000;
// Frames queued for sending; a peer that lets this many pile up is not reading.
inline constexpr size_t kMaxQueuedFrames = 8192;
// Received frames waiting for the tunnel's reader; the receiver waits for
// room (and the peer's TCP window closes) rather than buffering more.
inline constexpr size_t kMaxReceivedFrames = 1024;
// Buffers kept for reuse per pool; more are freed.
inline constexpr size_t kMaxPooledBuffers = 256;

}  // namespace tunnel
