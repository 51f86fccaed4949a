/*
 * Runs a two-state machine over fed bytes, gathering a header and then its payload, and pushes
 * each finished payload onto a queue that Next drains oldest first; the partial header and payload
 * persist between Feed calls.
 */
#include "tunnel/wire/FrameReader.h"

#include <algorithm>
#include <optional>

namespace tunnel::wire {

size_t FrameReader::Feed(const uint8_t* data, size_t size) {
    size_t used = 0;
    while (used < size && !broken_) {
        if (!inPayload_) {
            // A header split over several Feed calls is gathered here; headerHave_ counts the
            // bytes already held.
            const size_t take = std::min(kFrameHeaderSize - headerHave_, size - used);
            std::copy(data + used, data + used + take, header_ + headerHave_);
            headerHave_ += take;
            used += take;
            if (headerHave_ < kFrameHeaderSize) break;
            headerHave_ = 0;
            std::optional<uint16_t> length = DecodeFrameHeader(header_);
            if (!length) {
                broken_ = true;
                break;
            }
            // A zero-length frame goes straight back to reading the next header.
            if (*length == 0) continue;
            inPayload_ = true;
            payloadWant_ = *length;
            payload_.clear();
            payload_.reserve(payloadWant_);
            continue;
        }
        const size_t take = std::min(payloadWant_ - payload_.size(), size - used);
        payload_.insert(payload_.end(), data + used, data + used + take);
        used += take;
        if (payload_.size() == payloadWant_) {
            ready_.push_back(std::move(payload_));
            payload_ = {};
            inPayload_ = false;
        }
    }
    // Less than size only after a break; the bytes of the bad header itself count as used.
    return used;
}

bool FrameReader::Next(std::vector<uint8_t>& payload) {
    if (ready_.empty()) return false;
    payload = std::move(ready_.front());
    ready_.pop_front();
    return true;
}

}  // namespace tunnel::wire
