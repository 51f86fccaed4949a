#pragma once
// A growable byte buffer, pooled and reused so that steady traffic allocates
// nothing: the inline storage covers any media datagram, and only a larger
// SIP message gets a heap block, given back when the buffer is cleared.
#include <cstddef>
#include <cstdint>

#include "engine/mtobjects/MTReferencedTypeBase.h"
#include "engine/mtobjects/THolder.h"
#include "tunnel/conn/DatagramOrigin.h"

namespace tunnel {

class IMemBuffer : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual MTObjects::THolder<IMemBuffer> clone() const = 0;
    // Copies len bytes to pos, growing as needed; the size becomes at least
    // pos + len. Returns the size before.
    virtual int32_t write(int32_t pos, const void* src, int32_t len) = 0;
    // Copies to the end; returns the new size.
    virtual int32_t append(const void* src, int32_t len) = 0;
    // One datagram of at most len bytes onto the end; the recv result, -1
    // for a longer datagram (consumed, nothing kept). Never blocks. Where it
    // came from goes to `origin` when one is given.
    virtual int32_t recvfromAppend(int socket, int32_t len, DatagramOrigin* origin = nullptr) = 0;
    // Frees any heap block; size 0, back to the inline storage.
    virtual void clear() = 0;
    virtual int32_t size() const = 0;
    virtual int32_t capacity() const = 0;
    virtual uint8_t* data() = 0;
    virtual const uint8_t* data() const = 0;
};

using MemBufferHolder = MTObjects::THolder<IMemBuffer>;

}  // namespace tunnel
