/*
 * Carries outgoing frames: send checks a buffer and pushes it onto a bounded queue, and one thread
 * pops up to 64 buffers at a time, gives each a header and writes the whole batch in one SendAllv
 * call. When the queue stays idle for the keep-alive interval, the thread writes the shared
 * keep-alive buffer instead, unless the connection is quiet or broken. Written buffers go back to
 * the free pool. breakConnection shuts the socket down once. The destructor sets stop, wakes the
 * queue and joins, and the thread then drains what was queued.
 */
#include "tunnel/conn/MultiplexerImpl.h"

#include <sys/socket.h>

#include "tunnel/conn/ConnectionLimits.h"
#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/conn/SocketIo.h"

namespace tunnel {

MultiplexerImpl::MultiplexerImpl(int socket, MemBufferHolder first, bool quiet)
    : socket_(socket), sendQueue_(kMaxQueuedFrames), freePool_(kMaxPooledBuffers),
      keepAlive_(new MemBufferImpl<4>()), quiet_(quiet) {
    // The keep-alive is built once and sent again each idle period; it never enters the free pool.
    keepAlive_->append(wire::kKeepAlivePayload.data(), static_cast<int32_t>(wire::kKeepAlivePayload.size()));
    // Reserving the batch once means the sender loop never grows it.
    batch_.reserve(kMaxFramesPerWrite);
    if (!first.IsEmpty()) send(first);
    thread_ = std::thread([this] { thread(); });
}

MultiplexerImpl::~MultiplexerImpl() {
    stop_ = true;
    // Waking the queue lets the thread see stop without waiting out the idle timeout.
    sendQueue_.interrupt();
    if (thread_.joinable()) thread_.join();
}

bool MultiplexerImpl::send(MemBufferHolder buffer) {
    if (buffer.IsEmpty() || buffer->size() <= 0 || static_cast<size_t>(buffer->size()) > wire::kMaxFramePayload)
        return false;
    if (broken_) return false;
    // A full queue means the peer is not draining frames fast enough, so the connection is broken
    // rather than blocking the caller.
    if (!sendQueue_.push(buffer)) {
        breakConnection();
        return false;
    }
    return true;
}

MemBufferHolder MultiplexerImpl::getFreeBuffer() { return freePool_.take(); }

void MultiplexerImpl::recycleBuffer(MemBufferHolder buffer) { freePool_.give(buffer); }

void MultiplexerImpl::breakConnection() {
    // exchange makes only the first caller shut the socket down; SHUT_RDWR also ends the receiving
    // half reading the same socket.
    if (!broken_.exchange(true)) ::shutdown(socket_, SHUT_RDWR);
}

void MultiplexerImpl::writeFrames(std::vector<MemBufferHolder>& batch) {
    int count = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        const IMemBuffer& payload = *batch[i];
        // send() let only framable payloads in.
        headers_[i] = *wire::EncodeFrameHeader(static_cast<size_t>(payload.size()));
        // Two pieces per frame, header then payload, with headers_[i] kept alive until the write;
        // a batch of 64 frames uses all 128 pieces.
        pieces_[count++] = {headers_[i].data(), headers_[i].size()};
        pieces_[count++] = {const_cast<uint8_t*>(payload.data()), static_cast<size_t>(payload.size())};
    }
    // Once broken, nothing is written, but the buffers are still recycled below.
    if (!broken_ && count > 0 && SendAllv(socket_, pieces_.data(), count) < 0) breakConnection();
    for (MemBufferHolder& buffer : batch) {
        // The shared keep-alive is skipped so the pool never hands it out for reuse.
        if (buffer != keepAlive_) freePool_.give(std::move(buffer));
    }
    batch.clear();
}

void MultiplexerImpl::thread() {
    while (!stop_) {
        // Zero frames means the idle timeout passed or the queue was woken for stop; the check
        // below tells the two apart.
        if (sendQueue_.waitPopSome(batch_, kMaxFramesPerWrite, kKeepAliveIdleMs) == 0) {
            if (stop_) break;
            // Nothing to keep alive on a broken connection.
            if (quiet_ || broken_) continue;
            batch_.push_back(keepAlive_);
        }
        writeFrames(batch_);
    }
    // What was queued before the stop still goes out, in order.
    while (sendQueue_.waitPopSome(batch_, kMaxFramesPerWrite, 0) > 0) writeFrames(batch_);
}

}  // namespace tunnel
