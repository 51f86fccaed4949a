#include "tunnel/conn/FrameCutter.h"

#include <cstring>

namespace tunnel {
namespace {

// The largest frame twice over: one whole frame always fits behind the part
// of a frame left from the last read.
constexpr size_t kStreamSize = 2 * (wire::kFrameHeaderSize + wire::kMaxFramePayload);

}  // namespace

FrameCutter::FrameCutter() : stream_(new uint8_t[kStreamSize]) {}

size_t FrameCutter::room() const { return kStreamSize - have_; }

FrameCutter::Cut FrameCutter::next(const uint8_t*& payload, size_t& size) {
    while (!broken_ && have_ - at_ >= wire::kFrameHeaderSize) {
        std::optional<uint16_t> length = wire::DecodeFrameHeader(stream_.get() + at_);
        if (!length) {
            broken_ = true;
            break;
        }
        if (have_ - at_ < wire::kFrameHeaderSize + *length) break;
        at_ += wire::kFrameHeaderSize + *length;
        if (*length == 0) continue;
        payload = stream_.get() + at_ - *length;
        size = *length;
        return Cut::Frame;
    }
    if (broken_) return Cut::Broken;
    if (at_ > 0) {
        std::memmove(stream_.get(), stream_.get() + at_, have_ - at_);
        have_ -= at_;
        at_ = 0;
    }
    return Cut::NeedMore;
}

}  // namespace tunnel
