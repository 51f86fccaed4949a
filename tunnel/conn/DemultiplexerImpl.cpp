#include "tunnel/conn/DemultiplexerImpl.h"

#include <sys/socket.h>

#include <cerrno>

#include "tunnel/wire/Frame.h"
#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/conn/SocketIo.h"

namespace tunnel {

DemultiplexerImpl::DemultiplexerImpl(int socket, int silenceMs)
    : socket_(socket), silenceMs_(silenceMs), receiveQueue_(kMaxReceivedFrames), freePool_(kMaxPooledBuffers) {
    thread_ = std::thread([this] { thread(); });
}

DemultiplexerImpl::~DemultiplexerImpl() {
    stop_ = true;
    receiveQueue_.interrupt();
    // Wakes a read in progress at once instead of after its patience.
    ::shutdown(socket_, SHUT_RD);
    if (thread_.joinable()) thread_.join();
}

MemBufferHolder DemultiplexerImpl::getFreeBuffer() {
    MemBufferHolder buffer = freePool_.pop();
    if (buffer.IsEmpty()) buffer = new DataBuffer();
    return buffer;
}

void DemultiplexerImpl::recycleBuffer(MemBufferHolder buffer) {
    if (buffer.IsEmpty()) return;
    buffer->clear();
    freePool_.push(buffer);
}

MemBufferHolder DemultiplexerImpl::receive(int ms) { return receiveQueue_.waitPop(ms); }

bool DemultiplexerImpl::deliver(MemBufferHolder buffer) {
    while (!stop_) {
        if (receiveQueue_.push(buffer)) return true;
        receiveQueue_.waitForRoom(200);
    }
    return true;
}

void DemultiplexerImpl::end() { receiveQueue_.pushAlways(MemBufferHolder(new DataBuffer())); }

void DemultiplexerImpl::thread() {
    while (!stop_) {
        // The next header: a read that finds one waiting costs one call; a
        // peer that sends nothing at all (not even keep-alives) for the
        // silence limit is gone. Destruction shuts the socket down, which
        // ends a read in progress.
        MemBufferHolder buffer = getFreeBuffer();
        int got = buffer->recvAppend(socket_, 4, silenceMs_);
        if (got <= 0 || stop_) return end();
        std::optional<uint16_t> length = wire::DecodeFrameHeader(buffer->data());
        if (!length) return end();
        buffer->clear();
        got = buffer->recvAppend(socket_, *length, kSocketPatienceMs);
        if (got < 0) return end();
        if (got == 0) {
            recycleBuffer(buffer);
            continue;
        }
        deliver(buffer);
    }
}

}  // namespace tunnel
