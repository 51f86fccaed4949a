#pragma once
#include <atomic>
#include <thread>

#include "tunnel/conn/BufferQueue.h"
#include "tunnel/conn/IMultiplexer.h"

namespace tunnel {

// Writes queued buffers as frames on its own thread, header and payload in
// one write, and a keep-alive whenever 40 ms pass with nothing queued. A
// write the peer does not take within the socket patience, or a queue that
// fills up, breaks the connection: the socket is shut down, so the receiving
// half ends too.
class MultiplexerImpl final : public IMultiplexer {
public:
    // `first` (may be empty) is queued before the thread starts, so it is the
    // first frame on the wire, ahead of any keep-alive.
    MultiplexerImpl(int socket, MemBufferHolder first);
    // Sends what is still queued (unless the connection broke), then joins.
    ~MultiplexerImpl() override;

    bool send(MemBufferHolder buffer) override;
    MemBufferHolder getFreeBuffer() override;
    void recycleBuffer(MemBufferHolder buffer) override;
    bool IsValidImpl() const override { return true; }

private:
    void thread();
    bool writeFrame(const IMemBuffer& payload);
    void breakConnection();

    int socket_;
    BufferQueue sendQueue_;
    BufferQueue freePool_;
    MemBufferHolder keepAlive_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> broken_{false};
    std::thread thread_;
};

}  // namespace tunnel
