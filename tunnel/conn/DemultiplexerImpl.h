#pragma once
#include <atomic>
#include <thread>
#include <vector>

#include "tunnel/conn/BufferPool.h"
#include "tunnel/conn/BufferQueue.h"
#include "tunnel/conn/ConnectionLimits.h"
#include "tunnel/conn/FrameCutter.h"
#include "tunnel/conn/IMultiplexer.h"

namespace tunnel {

// Reads frames on its own thread into buffers for the tunnel's reader. It
// reads whatever the socket holds at once and cuts the frames out of that, so
// a burst of frames costs one read. A read error, the peer's close, a
// corrupt header, a frame stopping part-way for the socket patience or a peer
// silent for `silenceMs` ends it with the end marker (one empty buffer),
// after which it reads nothing more. An ended connection is dead both ways:
// the socket is shut down, so nothing more is sent on it either (not even
// keep-alives) and the peer learns of the end.
class DemultiplexerImpl final : public IDemultiplexer {
public:
    explicit DemultiplexerImpl(int socket, int silenceMs = kPeerSilenceMs);
    ~DemultiplexerImpl() override;

    MemBufferHolder getFreeBuffer() override;
    void recycleBuffer(MemBufferHolder buffer) override;
    MemBufferHolder receive(int ms) override;
    ConnectionEnd endReason() const override { return reason_; }
    bool IsValidImpl() const override { return true; }

private:
    void thread();
    // Queues the cut frames for the reader, waiting for room as long as it
    // takes; drops them once we are stopping.
    void deliver();
    void end(ConnectionEnd reason);

    int socket_;
    int silenceMs_;
    BufferQueue receiveQueue_;
    BufferPool freePool_;
    std::atomic<bool> stop_{false};
    std::atomic<ConnectionEnd> reason_{ConnectionEnd::Open};
    // The receiver thread's own: bytes read but not yet cut into frames, and
    // the frames cut from them.
    FrameCutter cutter_;
    std::vector<MemBufferHolder> cut_;
    std::thread thread_;
};

}  // namespace tunnel
