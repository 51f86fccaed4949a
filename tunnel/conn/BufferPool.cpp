#include "tunnel/conn/BufferPool.h"

#include "tunnel/conn/MemBufferImpl.h"

namespace tunnel {

BufferPool::BufferPool(size_t capacity) : capacity_(capacity) { kept_.reserve(capacity); }

MemBufferHolder BufferPool::take() {
    {
        std::lock_guard guard(lock_);
        if (!kept_.empty()) {
            MemBufferHolder buffer = std::move(kept_.back());
            kept_.pop_back();
            return buffer;
        }
    }
    return MemBufferHolder(new DataBuffer());
}

void BufferPool::give(MemBufferHolder buffer) {
    if (buffer.IsEmpty()) return;
    buffer->clear();
    std::lock_guard guard(lock_);
    if (kept_.size() < capacity_) kept_.push_back(std::move(buffer));
}

}  // namespace tunnel
