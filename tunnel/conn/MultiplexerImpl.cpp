#include "tunnel/conn/MultiplexerImpl.h"

#include <sys/socket.h>

#include "tunnel/conn/ConnectionLimits.h"
#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/conn/SocketIo.h"
#include "tunnel/wire/Frame.h"

namespace tunnel {

MultiplexerImpl::MultiplexerImpl(int socket, MemBufferHolder first)
    : socket_(socket), sendQueue_(kMaxQueuedFrames), freePool_(kMaxPooledBuffers),
      keepAlive_(new MemBufferImpl<4>()) {
    keepAlive_->append(wire::kKeepAlivePayload.data(), static_cast<int32_t>(wire::kKeepAlivePayload.size()));
    if (!first.IsEmpty()) send(first);
    thread_ = std::thread([this] { thread(); });
}

MultiplexerImpl::~MultiplexerImpl() {
    stop_ = true;
    sendQueue_.interrupt();
    if (thread_.joinable()) thread_.join();
}

bool MultiplexerImpl::send(MemBufferHolder buffer) {
    if (buffer.IsEmpty() || buffer->size() <= 0 || static_cast<size_t>(buffer->size()) > wire::kMaxFramePayload)
        return false;
    if (broken_) return false;
    if (!sendQueue_.push(buffer)) {
        breakConnection();
        return false;
    }
    return true;
}

MemBufferHolder MultiplexerImpl::getFreeBuffer() {
    MemBufferHolder buffer = freePool_.pop();
    if (buffer.IsEmpty()) buffer = new DataBuffer();
    return buffer;
}

void MultiplexerImpl::recycleBuffer(MemBufferHolder buffer) {
    if (buffer.IsEmpty()) return;
    buffer->clear();
    freePool_.push(buffer);  // a full pool lets it go
}

void MultiplexerImpl::breakConnection() {
    if (!broken_.exchange(true)) ::shutdown(socket_, SHUT_RDWR);
}

bool MultiplexerImpl::writeFrame(const IMemBuffer& payload) {
    if (broken_) return false;
    auto header = wire::EncodeFrameHeader(static_cast<size_t>(payload.size()));
    if (!header) return false;
    iovec pieces[2] = {{header->data(), header->size()},
                       {const_cast<uint8_t*>(payload.data()), static_cast<size_t>(payload.size())}};
    if (SendAllv(socket_, pieces, 2) < 0) {
        breakConnection();
        return false;
    }
    return true;
}

void MultiplexerImpl::thread() {
    while (!stop_) {
        MemBufferHolder buffer = sendQueue_.waitPop(kKeepAliveIdleMs);
        if (!buffer.IsEmpty()) {
            writeFrame(*buffer);
            recycleBuffer(buffer);
        } else if (!stop_) {
            writeFrame(*keepAlive_);
        }
    }
    // What was queued before the stop still goes out, in order.
    while (MemBufferHolder buffer = sendQueue_.pop()) {
        if (!buffer.IsEmpty()) writeFrame(*buffer);
    }
}

}  // namespace tunnel
