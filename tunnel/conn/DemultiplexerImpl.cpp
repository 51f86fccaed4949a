#include "tunnel/conn/DemultiplexerImpl.h"

#include <sys/socket.h>

#include <cstring>

#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/conn/SocketIo.h"
#include "tunnel/wire/Frame.h"

namespace tunnel {
namespace {

// Room for the largest frame twice over: one whole frame always fits behind
// the part of a frame left from the last read.
constexpr size_t kStreamBufferSize = 2 * (wire::kFrameHeaderSize + wire::kMaxFramePayload);
// Frames handed to the reader's queue at once.
constexpr size_t kMaxFramesPerRead = 256;

}  // namespace

DemultiplexerImpl::DemultiplexerImpl(int socket, int silenceMs)
    : socket_(socket), silenceMs_(silenceMs), receiveQueue_(kMaxReceivedFrames), freePool_(kMaxPooledBuffers),
      stream_(new uint8_t[kStreamBufferSize]) {
    cut_.reserve(kMaxFramesPerRead);
    thread_ = std::thread([this] { thread(); });
}

DemultiplexerImpl::~DemultiplexerImpl() {
    stop_ = true;
    receiveQueue_.interrupt();
    // Wakes a read in progress at once instead of after its patience.
    ::shutdown(socket_, SHUT_RD);
    if (thread_.joinable()) thread_.join();
}

MemBufferHolder DemultiplexerImpl::getFreeBuffer() { return freePool_.take(); }

void DemultiplexerImpl::recycleBuffer(MemBufferHolder buffer) { freePool_.give(buffer); }

MemBufferHolder DemultiplexerImpl::receive(int ms) { return receiveQueue_.waitPop(ms); }

void DemultiplexerImpl::deliver() {
    size_t done = 0;
    while (done < cut_.size() && !stop_) {
        done += receiveQueue_.pushSome(cut_, done);
        if (done < cut_.size()) receiveQueue_.waitForRoom(200);
    }
    cut_.clear();
}

void DemultiplexerImpl::end() {
    deliver();
    receiveQueue_.pushAlways(MemBufferHolder(new DataBuffer()));
}

void DemultiplexerImpl::thread() {
    uint8_t* const stream = stream_.get();
    size_t have = 0;  // bytes of stream_ in use, from its start
    while (!stop_) {
        // A peer that sends nothing at all (not even keep-alives) for the
        // silence limit is gone; once a payload has started, its rest gets
        // the socket patience. Destruction shuts the socket down, which ends
        // a read in progress.
        const bool inPayload = have >= wire::kFrameHeaderSize;
        long got = RecvSome(socket_, stream + have, kStreamBufferSize - have, inPayload ? kSocketPatienceMs : silenceMs_);
        if (got <= 0 || stop_) return end();
        have += static_cast<size_t>(got);

        size_t at = 0;
        while (have - at >= wire::kFrameHeaderSize) {
            std::optional<uint16_t> length = wire::DecodeFrameHeader(stream + at);
            if (!length) return end();
            if (have - at < wire::kFrameHeaderSize + *length) break;
            if (*length > 0) {
                MemBufferHolder buffer = freePool_.take();
                buffer->append(stream + at + wire::kFrameHeaderSize, *length);
                cut_.push_back(std::move(buffer));
                if (cut_.size() == kMaxFramesPerRead) deliver();
            }
            at += wire::kFrameHeaderSize + *length;
        }
        deliver();
        // What is left is less than one frame; it moves to the front so the
        // rest of that frame fits behind it.
        if (at > 0) {
            std::memmove(stream, stream + at, have - at);
            have -= at;
        }
    }
}

}  // namespace tunnel
