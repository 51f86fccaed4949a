#pragma once
#include <atomic>
#include <thread>

#include "tunnel/conn/BufferQueue.h"
#include "tunnel/conn/ConnectionLimits.h"
#include "tunnel/conn/IMultiplexer.h"

namespace tunnel {

// Reads frames on its own thread into buffers for the tunnel's reader. A
// read error, the peer's close, a corrupt header, a frame stopping part-way
// for the socket patience or a peer silent for `silenceMs` ends it with the
// end marker (one empty buffer), after which it reads nothing more.
class DemultiplexerImpl final : public IDemultiplexer {
public:
    explicit DemultiplexerImpl(int socket, int silenceMs = kPeerSilenceMs);
    ~DemultiplexerImpl() override;

    MemBufferHolder getFreeBuffer() override;
    void recycleBuffer(MemBufferHolder buffer) override;
    MemBufferHolder receive(int ms) override;
    bool IsValidImpl() const override { return true; }

private:
    void thread();
    // True when the buffer was queued (or dropped because we are stopping).
    bool deliver(MemBufferHolder buffer);
    void end();

    int socket_;
    int silenceMs_;
    BufferQueue receiveQueue_;
    BufferQueue freePool_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tunnel
