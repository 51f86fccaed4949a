#pragma once
// Cleared buffers kept for reuse, so that steady traffic allocates nothing.
// Each half of a connection has one: the side that fills buffers takes from
// it and the side that is done with them gives them back, from any thread.
#include <cstddef>
#include <mutex>
#include <vector>

#include "tunnel/conn/IMemBuffer.h"

namespace tunnel {

class BufferPool {
public:
    // Keeps at most `capacity` buffers; more given back are let go.
    explicit BufferPool(size_t capacity);

    // A kept buffer, or a new one when none is kept; empty either way.
    MemBufferHolder take();
    // Clears the buffer (giving back any heap block) and keeps it if there
    // is room. An empty holder is ignored.
    void give(MemBufferHolder buffer);

private:
    const size_t capacity_;
    std::mutex lock_;
    std::vector<MemBufferHolder> kept_;
};

}  // namespace tunnel
