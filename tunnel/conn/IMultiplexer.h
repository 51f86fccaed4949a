#pragma once
#include "tunnel/conn/IMemBuffer.h"

namespace tunnel {

// Why a connection's receiving half ended.
enum class ConnectionEnd {
    Open,    // it has not
    Closed,  // the peer closed it, or the socket failed
    Silent,  // nothing, not even a keep-alive, came for the silence limit
    Broken,  // a frame header that is no frame, or a frame that stopped part-way
};

// The sending half of a connection.
class IMultiplexer : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Queues the buffer's bytes as one frame. False for an empty, invalid or
    // over-long (more than 65535 bytes) buffer, and once the connection is
    // broken; a full queue breaks the connection.
    virtual bool send(MemBufferHolder buffer) = 0;
    virtual MemBufferHolder getFreeBuffer() = 0;
    virtual void recycleBuffer(MemBufferHolder buffer) = 0;
    // Keep-alives fill idle time from now on (a half made quiet holds them
    // back until then).
    virtual void startKeepAlives() = 0;
};

// The receiving half.
class IDemultiplexer : public virtual MTObjects::MTReferencedTypeBase {
public:
    virtual MemBufferHolder getFreeBuffer() = 0;
    virtual void recycleBuffer(MemBufferHolder buffer) = 0;
    // The next frame's payload, or nothing after ms. An empty buffer is the end
    // marker: the connection is closed and nothing follows it.
    virtual MemBufferHolder receive(int ms) = 0;
    // Set before the end marker is queued.
    virtual ConnectionEnd endReason() const = 0;
};

}  // namespace tunnel
