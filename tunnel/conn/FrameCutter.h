#pragma once
// Cuts frames out of a byte stream that is read in pieces straight into one
// buffer, so a burst of frames costs one read and no per-frame copy until a
// payload is handed on. What is left of a frame still missing its rest moves
// to the front, so the rest always fits behind it.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "tunnel/wire/Frame.h"

namespace tunnel {

class FrameCutter {
public:
    enum class Cut { Frame, NeedMore, Broken };

    FrameCutter();

    // Where the next read goes and how much may be read there. Once next()
    // has returned NeedMore, the room holds at least one whole frame.
    uint8_t* space() { return stream_.get() + have_; }
    size_t room() const;
    // The read put n bytes at space().
    void received(size_t n) { have_ += n; }

    // The next whole frame's payload (frames of length 0 are skipped); it
    // stays valid until the next call. NeedMore when the rest of a frame has
    // yet to be read; Broken, from then on, once a header's halves are not
    // complements.
    Cut next(const uint8_t*& payload, size_t& size);

    // True when a header has arrived whole and its payload is still due.
    bool inPayload() const { return have_ - at_ >= wire::kFrameHeaderSize; }

private:
    std::unique_ptr<uint8_t[]> stream_;
    size_t have_ = 0;  // bytes read into stream_
    size_t at_ = 0;    // bytes of stream_ already cut
    bool broken_ = false;
};

}  // namespace tunnel
