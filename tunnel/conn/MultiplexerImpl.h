#pragma once
#include <sys/uio.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "tunnel/conn/BufferPool.h"
#include "tunnel/conn/BufferQueue.h"
#include "tunnel/conn/IMultiplexer.h"
#include "tunnel/wire/Frame.h"

namespace tunnel {

// Writes queued buffers as frames on its own thread, each frame's header and
// payload in the same write, and a keep-alive whenever 40 ms pass with
// nothing queued. Frames that queued up while a write was under way go out
// together in the next write. A write the peer does not take within the
// socket patience, or a queue that fills up, breaks the connection: the
// socket is shut down, so the receiving half ends too.
class MultiplexerImpl final : public IMultiplexer {
public:
    // `first` (may be empty) is queued before the thread starts, so it is the
    // first frame on the wire, ahead of any keep-alive. A quiet one sends no
    // keep-alives until startKeepAlives.
    MultiplexerImpl(int socket, MemBufferHolder first, bool quiet = false);
    // Sends what is still queued (unless the connection broke), then joins.
    ~MultiplexerImpl() override;

    bool send(MemBufferHolder buffer) override;
    MemBufferHolder getFreeBuffer() override;
    void recycleBuffer(MemBufferHolder buffer) override;
    void startKeepAlives() override { quiet_ = false; }
    bool IsValidImpl() const override { return true; }

private:
    // Frames gathered into one write; bounded so a write stays well under
    // the system's limit on pieces per call.
    static constexpr size_t kMaxFramesPerWrite = 64;

    void thread();
    // Writes the batch (on the sender thread only) and gives its buffers back
    // to the pool.
    void writeFrames(std::vector<MemBufferHolder>& batch);
    void breakConnection();

    int socket_;
    BufferQueue sendQueue_;
    BufferPool freePool_;
    MemBufferHolder keepAlive_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};
    std::atomic<bool> quiet_;
    // The sender thread's own scratch space, so a write allocates nothing.
    std::vector<MemBufferHolder> batch_;
    std::array<std::array<uint8_t, wire::kFrameHeaderSize>, kMaxFramesPerWrite> headers_{};
    std::array<iovec, 2 * kMaxFramesPerWrite> pieces_{};
    std::thread thread_;
};

}  // namespace tunnel
