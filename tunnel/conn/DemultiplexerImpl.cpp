#include "tunnel/conn/DemultiplexerImpl.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/conn/SocketIo.h"
#include "tunnel/wire/Frame.h"

namespace tunnel {
namespace {

// Frames handed to the reader's queue at once.
constexpr size_t kMaxFramesPerRead = 256;

// Between frames the thread is woken only once the socket holds more than two
// keep-alives: every other frame is longer than that, so it is read at once,
// while the peer's keep-alives (one every 40 ms) are read three at a time.
// Within a frame any byte wakes it, so no frame's end waits for the next one.
constexpr int kIdleLowWater = static_cast<int>(2 * wire::kKeepAliveFrame.size()) + 1;
// Keep-alives that arrived below that mark wake nothing; the wait between
// frames is cut into slices so that they are still seen soon after a link
// fell silent, and the silence limit counts from them, not a whole limit
// later. A live link wakes the wait long before a slice ends.
constexpr int kSilenceSliceMs = 500;

void SetLowWater(int socket, int bytes) { ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes); }

}  // namespace

DemultiplexerImpl::DemultiplexerImpl(int socket, int silenceMs)
    : socket_(socket), silenceMs_(silenceMs), receiveQueue_(kMaxReceivedFrames), freePool_(kMaxPooledBuffers) {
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

void DemultiplexerImpl::end(ConnectionEnd reason) {
    deliver();
    reason_ = reason;
    if (!stop_) ::shutdown(socket_, SHUT_RDWR);
    receiveQueue_.pushAlways(MemBufferHolder(new DataBuffer()));
}

void DemultiplexerImpl::thread() {
    int lowWater = 0;
    while (!stop_) {
        // A peer that sends nothing at all (not even keep-alives) for the
        // silence limit is gone; once a payload has started, its rest gets
        // the socket patience. Destruction shuts the socket down, which ends
        // a read in progress.
        const bool inPayload = cutter_.inPayload();
        if (const int wanted = inPayload ? 1 : kIdleLowWater; wanted != lowWater) SetLowWater(socket_, lowWater = wanted);
        long got = 0;
        if (inPayload) {
            got = RecvSome(socket_, cutter_.space(), cutter_.room(), kSocketPatienceMs);
        } else {
            const auto silentAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(silenceMs_);
            while (!stop_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      silentAt - std::chrono::steady_clock::now())
                                      .count();
                if (left <= 0) break;
                got = RecvSome(socket_, cutter_.space(), cutter_.room(),
                               static_cast<int>(std::min<long long>(left, kSilenceSliceMs)));
                if (got != 0) break;
            }
        }
        if (got == 0 && !stop_) return end(inPayload ? ConnectionEnd::Broken : ConnectionEnd::Silent);
        if (got <= 0 || stop_) return end(ConnectionEnd::Closed);
        cutter_.received(static_cast<size_t>(got));
        const uint8_t* payload;
        size_t size;
        FrameCutter::Cut cut;
        while ((cut = cutter_.next(payload, size)) == FrameCutter::Cut::Frame) {
            // A keep-alive has done its work by arriving (the silence limit
            // counts from it): handing it on would wake the tunnel's reader
            // 25 times a second for nothing.
            if (size == wire::kKeepAlivePayload.size() &&
                std::equal(payload, payload + size, wire::kKeepAlivePayload.begin()))
                continue;
            MemBufferHolder buffer = freePool_.take();
            buffer->append(payload, static_cast<int32_t>(size));
            cut_.push_back(std::move(buffer));
            if (cut_.size() == kMaxFramesPerRead) deliver();
        }
        if (cut == FrameCutter::Cut::Broken) return end(ConnectionEnd::Broken);
        deliver();
    }
}

}  // namespace tunnel
