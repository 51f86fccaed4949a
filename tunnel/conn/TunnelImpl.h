#pragma once
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "tunnel/conn/ConnectionImpl.h"
#include "tunnel/conn/ITunnel.h"

namespace tunnel {

// A tunnel end with its reader thread, which turns received frames into
// packets and hands each to the handler registered for its tag. When the
// connection ends the reader hands a ConnEvent to the "Evt1" handler and
// idles. The reader holds a reference to its tunnel while it runs and ends
// once that is the last one, so dropping a tunnel (even from one of its own
// handlers) stops its thread.
class TunnelImpl final : public ITunnel {
public:
    // Outbound: no connection until Connect. Name and ID are the local bridge's.
    static MTObjects::THolder<TunnelImpl> create(const std::string& address, uint16_t port, const std::string& name,
                                                 uint32_t id);
    // Inbound, around an accepted connection whose hello named this bridge;
    // name and ID are the peer's. Without reading, its frames wait in the
    // connection until startReading (once the handlers are registered: the
    // peer may send right behind its hello).
    static MTObjects::THolder<TunnelImpl> createInbound(ConnectionHolder connection, const std::string& name,
                                                        uint32_t id, bool reading = true);
    static void startReading(MTObjects::THolder<TunnelImpl> tunnel);
    ~TunnelImpl() override;

    // The remote end of an inbound tunnel, as the listener saw it.
    void setRemote(const std::string& address, uint16_t port);
    // The packet each new outbound connection sends first (the hello), ahead
    // of any keep-alive.
    void setFirstPacket(PacketHolder packet);

    bool isConnected() const override;
    bool getAddress(std::string& address, uint16_t& port) const override;
    bool Connect() override;
    bool send(PacketHolder packet) override;
    void disconnect() override;
    void registerHandler(uint32_t tag, PacketHandler* handler) override;
    ConnectionHolder currentConnection() const override { return connection(); }
    // Each tunnel starts with a link of its own, named by its name and ID.
    PeerLinkHolder link() const override;
    void setLink(PeerLinkHolder link) override;
    bool IsValidImpl() const override { return true; }

    // Joins the readers of tunnels that were destroyed on their own thread
    // (which cannot join itself). Returns how many it joined. Called when
    // tunnels are made and at shutdown, so none is left running unjoined.
    static size_t reapReaders();

    const std::string& name() const { return name_; }
    uint32_t id() const { return id_; }

private:
    TunnelImpl(ConnectionHolder connection, std::string address, uint16_t port, std::string name, uint32_t id);
    void start(MTObjects::THolder<TunnelImpl> self);
    void thread();
    ConnectionHolder connection() const;
    PacketHandler* handler(uint32_t tag) const;
    void stopReader();
    bool onReaderThread() const;

    const std::string name_;
    const uint32_t id_;
    mutable std::mutex lock_;  // connection, link, address, port, first packet
    ConnectionHolder connection_;
    PeerLinkHolder link_;
    std::string address_;
    uint16_t port_;
    PacketHolder first_;
    mutable std::mutex handlersLock_;
    std::map<uint32_t, PacketHandler*> handlers_;
    std::atomic<bool> shutdown_{false};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::thread::id readerId_;  // under lock_
    std::mutex joinLock_;       // joins of thread_ from other threads
    std::thread thread_;
};

}  // namespace tunnel
