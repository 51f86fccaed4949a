#pragma once
// One TCP connection between two tunnel services, split into a sending and a
// receiving half, each with its own thread.
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "tunnel/conn/ConnectionLimits.h"
#include "tunnel/conn/DatagramOrigin.h"
#include "tunnel/conn/IMultiplexer.h"

namespace tunnel {

// How long an outgoing connect may take before it counts as failed.
inline constexpr int kConnectTimeoutMs = 5000;

class ConnectionImpl final : public virtual MTObjects::MTReferencedTypeBase {
public:
    // Takes the socket (non-blocking, no Nagle delay). `first` goes out as the
    // first frame. A quiet one sends no keep-alives until startKeepAlives.
    explicit ConnectionImpl(int socket, MemBufferHolder first = {}, int silenceMs = kPeerSilenceMs,
                            bool quiet = false);
    // Sends what is queued, stops both halves, closes the socket.
    ~ConnectionImpl() override;

    // Accepts one connection from a listening socket; nothing when accept
    // fails. It is quiet: a peer whose hello is not yet accepted is sent
    // nothing, keep-alives included.
    static MTObjects::THolder<ConnectionImpl> accept(int listenSocket, sockaddr_in& peer,
                                                     int silenceMs = kPeerSilenceMs);
    // Connects to host (a dotted IPv4 address or a name resolved to its first
    // IPv4 address) within timeoutMs; `first` is the first frame it sends.
    // Nothing when the name does not resolve or the connect fails.
    static MTObjects::THolder<ConnectionImpl> connect(const std::string& host, uint16_t port,
                                                      MemBufferHolder first = {},
                                                      int timeoutMs = kConnectTimeoutMs);

    bool send(MemBufferHolder buffer);
    MemBufferHolder receive(int ms);
    // A buffer to fill and send.
    MemBufferHolder getFreeBuffer();
    // Reads one datagram from the UDP socket into a free buffer as an "RTP0"
    // payload for `key` and queues it, when `filter` (if any) accepts where it
    // came from. False when there is no buffer, nothing was read, the filter
    // refused it or the queue did.
    bool sendRtp(int socket, const std::string& key, DatagramFilter* filter = nullptr);
    // A received buffer that has been dealt with.
    void recycle(MemBufferHolder buffer);
    void startKeepAlives();
    // Why the receiving half ended (after the end marker).
    ConnectionEnd endReason() const;

    bool IsValidImpl() const override;

private:
    int socket_;
    MTObjects::THolder<IMultiplexer> multiplexer_;
    MTObjects::THolder<IDemultiplexer> demultiplexer_;
};

using ConnectionHolder = MTObjects::THolder<ConnectionImpl>;

}  // namespace tunnel
