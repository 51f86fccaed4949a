#pragma once
#include "tunnel/conn/IMemBuffer.h"

namespace tunnel {

// The sending half of a connection.
class IMultiplexer : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Queues the buffer's bytes as one frame. False for an empty, invalid or
    // over-long (more than 65535 bytes) buffer, and once the connection is
    // broken; a full queue breaks the connection.
    virtual bool send(MemBufferHolder buffer) = 0;
    virtual MemBufferHolder getFreeBuffer() = 0;
    virtual void recycleBuffer(MemBufferHolder buffer) = 0;
};

// The receiving half.
class IDemultiplexer : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual MemBufferHolder getFreeBuffer() = 0;
    virtual void recycleBuffer(MemBufferHolder buffer) = 0;
    // The next frame's payload, or nothing after ms. An empty buffer is the end
    // marker: the connection is closed and nothing follows it.
    virtual MemBufferHolder receive(int ms) = 0;
};

}  // namespace tunnel
