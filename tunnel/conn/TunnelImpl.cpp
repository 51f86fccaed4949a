/*
 * Runs one tunnel end. A reader thread per tunnel pulls frames from the current connection, builds
 * packets with Packet::create and hands each to the handler registered for its tag. Connect,
 * disconnect and setLink swap the connection and link under lock_ and then mirror the change into
 * the PeerLink, after the lock is released. The reader holds its own reference to the tunnel, so
 * the tunnel may be destroyed on that thread; such threads are parked in a process-wide list and
 * joined later by reapReaders. wakeLock_ and wake_ let Connect and stopReader cut short the
 * reader's idle wait.
 */
#include "tunnel/conn/TunnelImpl.h"

#include <cstdio>
#include <vector>

#include "tunnel/conn/MemBufferImpl.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

// The longest the reader waits, either for a frame or for a connection, before it checks shutdown_
// and its reference count again; a dropped tunnel's reader ends within about this long.
constexpr int kReaderWaitMs = 500;

std::mutex& orphansLock() {
    static std::mutex lock;
    return lock;
}

// Readers that ended with their tunnel. Never destroyed: a reader may still
// be on its way out when the process exits.
std::vector<std::thread>& orphans() {
    static auto* threads = new std::vector<std::thread>();
    return *threads;
}

MemBufferHolder BufferOf(const Packet& packet) {
    // The bytes are copied so the connection made in Connect gets a buffer of its own, apart from
    // the stored first packet.
    MemBufferHolder buffer(new DataBuffer());
    buffer->append(packet.data(), static_cast<int32_t>(packet.size()));
    return buffer;
}

}  // namespace

TunnelImpl::TunnelImpl(ConnectionHolder connection, std::string address, uint16_t port, std::string name,
                       uint32_t id)
    : name_(std::move(name)), id_(id), connection_(std::move(connection)), link_(new PeerLink(name_, id_)),
      address_(std::move(address)), port_(port) {
    // Outbound tunnels start with no connection, so their link holds none until Connect.
    if (connection_) link_->setConnection(connection_);
}

PeerLinkHolder TunnelImpl::link() const {
    std::lock_guard guard(lock_);
    return link_;
}

void TunnelImpl::setLink(PeerLinkHolder link) {
    if (!link) return;
    PeerLinkHolder previous;
    ConnectionHolder held;
    {
        std::lock_guard guard(lock_);
        // The holders are swapped under lock_, but the PeerLink calls below run after it is
        // released, so lock_ is never held while a link's lock is taken.
        previous = std::move(link_);
        link_ = link;
        held = connection_;
    }
    if (held) {
        link->setConnection(held);
        // If the tunnel is handed the link it already had, dropping would undo the setConnection
        // just made, so the same link is skipped. The previous link lets go only if it still holds
        // this connection.
        if (previous && previous != link) previous->dropConnection(held.Get());
    }
}

MTObjects::THolder<TunnelImpl> TunnelImpl::create(const std::string& address, uint16_t port, const std::string& name,
                                                  uint32_t id) {
    // Each new tunnel first joins readers left behind by tunnels destroyed on their own thread.
    reapReaders();
    MTObjects::THolder<TunnelImpl> tunnel(new TunnelImpl({}, address, port, name, id));
    // Passing the holder gives the reader its own reference, which is what its RefCount() > 1 test
    // counts on.
    tunnel->start(tunnel);
    return tunnel;
}

MTObjects::THolder<TunnelImpl> TunnelImpl::createInbound(ConnectionHolder connection, const std::string& name,
                                                         uint32_t id, bool reading) {
    reapReaders();
    // Its hello is accepted: from now on the peer hears from us.
    if (connection) connection->startKeepAlives();
    MTObjects::THolder<TunnelImpl> tunnel(new TunnelImpl(std::move(connection), "", 0, name, id));
    if (reading) tunnel->start(tunnel);
    return tunnel;
}

void TunnelImpl::startReading(MTObjects::THolder<TunnelImpl> tunnel) {
    if (!tunnel) return;
    // Under the lock disconnect joins with: a tunnel its taker already let go
    // of starts no reader that nobody would stop.
    std::lock_guard guard(tunnel->joinLock_);
    // A reader already started, or a tunnel already told to stop, gets no second thread.
    if (tunnel->thread_.joinable() || tunnel->shutdown_) return;
    tunnel->start(tunnel);
}

void TunnelImpl::start(MTObjects::THolder<TunnelImpl> self) {
    thread_ = std::thread([self]() mutable {
        {
            std::lock_guard guard(self->lock_);
            self->readerId_ = std::this_thread::get_id();
        }
        self->thread();
        // If this was the last reference, the destructor runs on the reader itself and moves
        // thread_ to the orphan list instead of joining.
        self.Reset();  // may destroy the tunnel, here on its own thread
    });
}

TunnelImpl::~TunnelImpl() {
    // Only reached once the reader let go of its reference, or on the reader
    // itself, which is about to end and is joined later by reapReaders.
    if (!thread_.joinable()) return;
    // A thread cannot join itself (std::thread::join throws in that case), so the reader's own
    // thread object is handed to reapReaders.
    if (onReaderThread()) {
        std::lock_guard guard(orphansLock());
        orphans().push_back(std::move(thread_));
    } else {
        thread_.join();
    }
}

size_t TunnelImpl::reapReaders() {
    std::vector<std::thread> ended;
    {
        std::lock_guard guard(orphansLock());
        // The list is taken whole and the joins run outside the lock, so threads ending meanwhile
        // can still add themselves.
        ended.swap(orphans());
    }
    for (std::thread& thread : ended) thread.join();
    return ended.size();
}

void TunnelImpl::setRemote(const std::string& address, uint16_t port) {
    std::lock_guard guard(lock_);
    address_ = address;
    port_ = port;
}

void TunnelImpl::setFirstPacket(PacketHolder packet) {
    std::lock_guard guard(lock_);
    first_ = std::move(packet);
}

ConnectionHolder TunnelImpl::connection() const {
    std::lock_guard guard(lock_);
    return connection_;
}

bool TunnelImpl::isConnected() const { return !connection().IsEmpty(); }

bool TunnelImpl::getAddress(std::string& address, uint16_t& port) const {
    std::lock_guard guard(lock_);
    address = address_;
    port = port_;
    return true;
}

bool TunnelImpl::Connect() {
    LP_SCOPE("TunnelImpl::Connect");
    try {
        std::string address;
        uint16_t port;
        MemBufferHolder first;
        {
            std::lock_guard guard(lock_);
            address = address_;
            port = port_;
            // Address, port and hello are copied under the lock so the connect, which goes over
            // the network, runs without lock_ held.
            if (!first_.IsEmpty()) first = BufferOf(*first_);
        }
        ConnectionHolder made = ConnectionImpl::connect(address, port, first);
        if (made.IsEmpty()) return false;
        ConnectionHolder old;
        PeerLinkHolder link;
        {
            std::lock_guard guard(lock_);
            // The replaced connection is released when `old` goes out of scope, after lock_ is
            // released.
            old = std::move(connection_);
            connection_ = made;
            link = link_;
        }
        if (link) link->setConnection(made);
        // Through the reader's lock: a reader between its look at the
        // connection and its wait still hears of the new one.
        { std::lock_guard wake(wakeLock_); }
        wake_.notify_all();
        return true;
    }
    LP_CATCH_ALL
    return false;
}

bool TunnelImpl::send(PacketHolder packet) {
    LP_METHOD("TunnelImpl::send");
    ConnectionHolder held = connection();
    if (held.IsEmpty() || packet.IsEmpty()) return false;
    // An oversized packet is logged and refused before a buffer is taken from the connection.
    if (packet->size() > wire::kMaxFramePayload) {
        LP_LOG(LogSeverity::Critical, 0,
               "Packet of type " << packet->type() << " with " << packet->size() << " bytes is too long for a frame");
        return false;
    }
    MemBufferHolder buffer = held->getFreeBuffer();
    if (buffer.IsEmpty()) return false;
    buffer->append(packet->data(), static_cast<int32_t>(packet->size()));
    // `held` is a local reference, so a concurrent disconnect cannot release the connection during
    // this send.
    return held->send(buffer);
}

void TunnelImpl::stopReader() {
    {
        std::lock_guard guard(wakeLock_);
        // shutdown_ is set under wakeLock_ so a reader between its predicate check and its wait
        // cannot miss the notify.
        shutdown_ = true;
    }
    wake_.notify_all();
}

void TunnelImpl::disconnect() {
    ConnectionHolder old;
    PeerLinkHolder link;
    {
        std::lock_guard guard(lock_);
        old = std::move(connection_);
        link = link_;
    }
    // The link lets go only if it still holds this connection; a newer one another tunnel set
    // stays.
    if (link && old) link->dropConnection(old.Get());
    stopReader();
    if (onReaderThread()) return;  // a handler of ours: the loop ends after it returns
    // Holding joinLock_ pairs with startReading, so no reader can be started after this join.
    std::lock_guard guard(joinLock_);
    if (thread_.joinable()) thread_.join();
}

bool TunnelImpl::onReaderThread() const {
    std::lock_guard guard(lock_);
    return readerId_ == std::this_thread::get_id();
}

void TunnelImpl::registerHandler(uint32_t tag, PacketHandler* handler) {
    std::lock_guard guard(handlersLock_);
    handlers_[tag] = handler;
}

ITunnel::PacketHandler* TunnelImpl::handler(uint32_t tag) const {
    std::lock_guard guard(handlersLock_);
    auto found = handlers_.find(tag);
    return found == handlers_.end() ? nullptr : found->second;
}

void TunnelImpl::thread() {
    LP_SCOPE("TunnelImpl::thread");
    // The reader's own reference is the one left when RefCount is 1.
    while (!shutdown_ && RefCount() > 1) {
        try {
            ConnectionHolder held = connection();
            if (held.IsEmpty()) {
                // With no connection the reader idles on wake_ instead of spinning.
                std::unique_lock guard(wakeLock_);
                // A connection made meanwhile is read at once: the answers
                // to the first requests through a tunnel that came back wait
                // for nothing.
                wake_.wait_for(guard, std::chrono::milliseconds(kReaderWaitMs),
                               [&] { return shutdown_.load() || !connection().IsEmpty(); });
                continue;
            }
            // The receive is bounded so the loop's shutdown and reference checks run at least
            // every kReaderWaitMs.
            MemBufferHolder buffer = held->receive(kReaderWaitMs);
            // An empty holder means nothing arrived in time; a zero-size buffer below is taken as
            // the connection's end.
            if (buffer.IsEmpty()) continue;
            if (buffer->size() == 0) {
                std::string address;
                uint16_t port;
                getAddress(address, port);
                const ConnectionEnd reason = held->endReason();
                LP_LOG(LogSeverity::Log, 2,
                       "Tunnel " << EscapedForLog(name_) << " with ID=" << id_
                                 << (reason == ConnectionEnd::Silent   ? " has been silent too long, taken for gone: "
                                     : reason == ConnectionEnd::Broken ? " has sent a broken frame, closed: "
                                                                       : " has been disconnected by remote end ")
                                 << address << ":" << port);
                PeerLinkHolder link;
                {
                    std::lock_guard guard(lock_);
                    // Only the connection that ended is cleared: one Connect put in meanwhile
                    // stays in use.
                    if (connection_ == held.Get()) connection_.Reset();
                    link = link_;
                }
                if (link) link->dropConnection(held.Get());
                PacketHolder event(new ConnEvent());
                event->setTunnel(TunnelHolder(this));
                if (PacketHandler* onEvent = handler(wire::kTagConnEvent)) onEvent->processPacket(event);
                continue;
            }
            // Payloads shorter than a tag reach no handler and are only recycled.
            if (buffer->size() >= 4) {
                // The handler is looked up before any packet is built, so payloads whose tag has
                // no handler are never parsed.
                if (PacketHandler* target = handler(*wire::ReadTag(buffer->data(), static_cast<size_t>(buffer->size())))) {
                    PacketHolder packet = Packet::create(buffer->data(), static_cast<uint32_t>(buffer->size()));
                    if (!packet.IsEmpty()) {
                        packet->setTunnel(TunnelHolder(this));
                        target->processPacket(packet);
                    } else {
                        std::fputs("lost packet\n", stderr);
                    }
                }
            }
            // The buffer goes back only after the handler returned, since received packets such as
            // RTPData point into it.
            held->recycle(buffer);
        }
        LP_CATCH_ALL
    }
    LP_LOG(LogSeverity::Log, 2, "Tunnel " << EscapedForLog(name_) << " with ID=" << id_ << " has been now shut down");
}

}  // namespace tunnel
