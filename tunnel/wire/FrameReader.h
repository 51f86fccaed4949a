#pragma once
// Cuts a received byte stream into frame payloads, whatever pieces the bytes
// arrive in. A header whose halves are not complements breaks the stream:
// nothing after it is read. A frame of length 0 yields nothing.
//
// The service itself reads with conn/FrameCutter, which cuts in place in the
// receive buffer. This one stays as the plain statement of the stream format:
// small enough to check by eye, fuzzed, and the reference FrameCutter is held
// to on broken and odd streams and the decoder the connection tests read a
// sender's output with. Nothing in the service should start using it.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "tunnel/wire/Frame.h"

namespace tunnel::wire {

class FrameReader {
public:
    // Takes the next bytes of the stream and queues every payload they
    // complete. Returns the number of bytes used: all of them, unless the
    // stream broke, after which it takes nothing more.
    size_t Feed(const uint8_t* data, size_t size);

    // Takes the oldest complete payload; false when there is none.
    bool Next(std::vector<uint8_t>& payload);

    bool Broken() const { return broken_; }
    // True between frames: no header or payload byte is pending.
    bool AtFrameBoundary() const { return headerHave_ == 0 && !inPayload_; }

private:
    bool broken_ = false;
    uint8_t header_[kFrameHeaderSize] = {};
    size_t headerHave_ = 0;
    bool inPayload_ = false;
    size_t payloadWant_ = 0;
    std::vector<uint8_t> payload_;
    std::deque<std::vector<uint8_t>> ready_;
};

}  // namespace tunnel::wire
