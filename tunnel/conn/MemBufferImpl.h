/*
 * A byte buffer that uses its N inline bytes until the contents outgrow them, then reserve copies
 * everything into a heap block of the needed size plus the old capacity; data() picks the heap
 * block whenever one exists. size_ and capacity_ describe whichever storage is in use, and clear
 * returns to the inline array. recvfromAppend reads one datagram straight into the free room,
 * catches any overflow in a stack array and appends it, so steady traffic allocates nothing.
 */
#pragma once
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstring>
#include <memory>

#include "tunnel/conn/IMemBuffer.h"

namespace tunnel {

// N bytes inline; larger contents move to a heap block that grows to the
// needed size plus the old capacity.
template <int32_t N>
class MemBufferImpl final : public IMemBuffer {
public:
    explicit MemBufferImpl(int32_t initialCapacity = N) {
        // A capacity above N allocates the heap block at once; anything up to N uses the inline
        // bytes.
        if (initialCapacity > N) {
            heap_.reset(new uint8_t[static_cast<size_t>(initialCapacity)]);
            capacity_ = initialCapacity;
        }
    }

    bool IsValidImpl() const override { return data() != nullptr; }

    MTObjects::THolder<IMemBuffer> clone() const override {
        // The copy starts with the same capacity, so the append below does not have to grow it.
        auto* copy = new MemBufferImpl<N>(capacity_);
        copy->append(data(), size_);
        return MTObjects::THolder<IMemBuffer>(copy);
    }

    int32_t write(int32_t pos, const void* src, int32_t len) override {
        int32_t before = size_;
        reserve(pos + len);
        std::memcpy(data() + pos, src, static_cast<size_t>(len));
        // A write past the end extends the size to pos + len; any gap between the old size and pos
        // keeps whatever the storage held.
        if (pos + len > size_) size_ = pos + len;
        return before;
    }

    int32_t append(const void* src, int32_t len) override {
        reserve(size_ + len);
        std::memcpy(data() + size_, src, static_cast<size_t>(len));
        size_ += len;
        return size_;
    }

    int32_t recvfromAppend(int socket, int32_t len, DatagramOrigin* origin = nullptr) override {
        // Straight into the room there is; only a datagram longer than that
        // makes the buffer grow, so the usual one costs no allocation.
        constexpr int32_t kSpill = 2048;
        // Growing happens only when the shortfall exceeds the spill array: with N = 2048 and an
        // empty buffer, len 65535 reserves 65535 (capacity 67583) and reads in place, while len
        // 4000 reads 2048 in place and up to 1952 into the spill.
        if (len - (capacity_ - size_) > kSpill) reserve(size_ + len);
        const int32_t room = capacity_ - size_;
        const int32_t direct = room < len ? room : len;
        uint8_t spill[kSpill];
        iovec pieces[2] = {{data() + size_, static_cast<size_t>(direct)},
                           {spill, static_cast<size_t>(len > direct ? len - direct : 0)}};
        msghdr message{};
        message.msg_iov = pieces;
        // A second piece is passed only when the free room is smaller than len.
        message.msg_iovlen = len > direct ? 2 : 1;
        alignas(cmsghdr) char control[kOriginControlSize];
        if (origin) PrepareOrigin(message, *origin, control);
        ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT);
        // The origin is read even for a zero-length datagram.
        if (got >= 0 && origin) ReadOrigin(message, *origin);
        // MSG_TRUNC means the datagram was longer than both pieces together; its bytes are
        // discarded and the size is unchanged.
        if (got > 0 && (message.msg_flags & MSG_TRUNC)) return -1;  // longer than len: dropped
        if (got <= 0) return static_cast<int32_t>(got);
        const int32_t inPlace = got < direct ? static_cast<int32_t>(got) : direct;
        size_ += inPlace;
        // Bytes beyond the free room landed in the spill array, and append copies them on, growing
        // the buffer if it has to.
        if (got > direct) append(spill, static_cast<int32_t>(got) - direct);
        return static_cast<int32_t>(got);
    }

    void clear() override {
        heap_.reset();
        capacity_ = N;
        size_ = 0;
    }

    int32_t size() const override { return size_; }
    int32_t capacity() const override { return capacity_; }
    uint8_t* data() override { return heap_ ? heap_.get() : inline_; }
    const uint8_t* data() const override { return heap_ ? heap_.get() : inline_; }

private:
    void reserve(int32_t needed) {
        if (capacity_ >= needed) return;
        // For example, capacity 2048 and a need of 3000 grow to 5048; only the size_ bytes in use
        // are copied.
        int32_t grown = needed + capacity_;
        std::unique_ptr<uint8_t[]> block(new uint8_t[static_cast<size_t>(grown)]);
        std::memcpy(block.get(), data(), static_cast<size_t>(size_));
        heap_ = std::move(block);
        capacity_ = grown;
    }

    int32_t size_ = 0;
    int32_t capacity_ = N;
    uint8_t inline_[N];
    std::unique_ptr<uint8_t[]> heap_;
};

// Every data buffer: payloads being sent and frames being received.
using DataBuffer = MemBufferImpl<2048>;

}  // namespace tunnel
