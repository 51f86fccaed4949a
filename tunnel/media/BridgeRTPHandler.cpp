/*
 * Keeps three maps of session holders, each behind its own mutex: relay sockets, (peer link, key)
 * pairs, and sessions whose offers wait for an answer. The constructor's thread waits on the epoll
 * set and passes each ready socket to its session's handleLocalData. About once per kIdleCheckMs
 * it asks every mapped session to end if idle. processPacket, called by tunnel readers, looks up
 * the key map and passes the datagram to handleTunelData. Replaced or removed holders are released
 * only after their lock is dropped.
 */
#include "tunnel/media/BridgeRTPHandler.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "tunnel/conn/RtpData.h"
#include "tunnel/log/Logging.h"
#include "tunnel/media/PortPool.h"
#include "tunnel/media/RTPSessionImpl.h"
#include "tunnel/wire/PacketTag.h"

namespace tunnel {
namespace {

constexpr int kEventsPerWait = 64;
constexpr int64_t kIdleCheckMs = 1000;

}  // namespace

BridgeRTPHandler& BridgeRTPHandler::instance() {
    PortPool::instance();  // built first, so it outlives every session the handler may still hold
    static BridgeRTPHandler handler;
    return handler;
}

// When epoll or the eventfd cannot be made, no thread starts, and every later addSocket fails at
// its epoll_ check.
BridgeRTPHandler::BridgeRTPHandler() {
    RTPData::registerCreator();
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || wake_ < 0) {
        LP_LOG_NOMETHOD(LogSeverity::Critical, 0, "RTP relay cannot wait for sockets: " << std::strerror(errno));
        return;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    // The eventfd is registered by its descriptor, so the thread can recognise and skip it. It is
    // never read, so once written it keeps epoll_wait returning.
    event.data.fd = wake_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &event);
    thread_ = std::thread([this] { thread(); });
}

BridgeRTPHandler::~BridgeRTPHandler() {
    // stop_ is set before the eventfd write, so the woken thread sees it and leaves its loop.
    stop_ = true;
    if (wake_ >= 0) {
        const uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    // The thread is joined before the maps are emptied, so no handler or idle check runs during
    // teardown.
    if (thread_.joinable()) thread_.join();
    {
        // Sessions let go outside the locks: a last release ends a session,
        // which comes back here to remove its sockets.
        std::unordered_map<int, RtpSessionImplHolder> sockets;
        // These local maps are destroyed at the end of the block, after every guard has been
        // released.
        std::map<Key, RtpSessionImplHolder, KeyLess> keys;
        std::unordered_map<const RTPSessionImpl*, RtpSessionImplHolder> offers;
        {
            std::lock_guard guard(socketsLock_);
            sockets.swap(sockets_);
        }
        {
            std::lock_guard guard(keysLock_);
            keys.swap(keys_);
        }
        {
            std::lock_guard guard(offersLock_);
            offers.swap(offers_);
        }
    }
    if (epoll_ >= 0) ::close(epoll_);
    if (wake_ >= 0) ::close(wake_);
}

bool BridgeRTPHandler::addSocket(int socket, const RtpSessionImplHolder& session) {
    RtpSessionImplHolder replaced;
    bool added;
    {
        std::lock_guard guard(socketsLock_);
        // try_emplace keeps the existing entry when the descriptor is already mapped; the old
        // holder moves to `replaced` and is released after the unlock.
        auto [entry, inserted] = sockets_.try_emplace(socket, session);
        if (!inserted) {
            replaced = std::move(entry->second);
            entry->second = session;
        }
        added = inserted;
    }
    // A descriptor already in the map is watched again all the same: if the
    // entry outlived its socket, the number now names a new socket, which the
    // kernel never put into the wait set, and its datagrams would be lost.
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socket;
    // The add fails unless it succeeded, or the descriptor was already mapped and the kernel
    // reports it as already watched (EEXIST).
    if (epoll_ < 0 || (::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0 && (added || errno != EEXIST))) {
        LP_LOG_NOMETHOD(LogSeverity::Critical, 0,
                        "Relay socket " << socket << " cannot be watched, its media is not relayed: "
                                        << std::strerror(errno));
        RtpSessionImplHolder dropped;  // released outside the lock, like `replaced`
        std::lock_guard guard(socketsLock_);
        // The descriptor loses its entry entirely, including one it had before this call.
        // `dropped` is declared before the guard, so it is destroyed after the unlock.
        dropped = std::move(sockets_[socket]);
        sockets_.erase(socket);
        return false;
    }
    return true;
}

bool BridgeRTPHandler::removeSocket(int socket) {
    RtpSessionImplHolder removed;
    {
        std::lock_guard guard(socketsLock_);
        auto found = sockets_.find(socket);
        if (found == sockets_.end()) return true;
        removed = std::move(found->second);
        sockets_.erase(found);
        // The entry leaves the map under the same lock as the epoll delete, so an event already
        // reported for this descriptor finds no session. An unknown descriptor still gives true.
        if (epoll_ >= 0) ::epoll_ctl(epoll_, EPOLL_CTL_DEL, socket, nullptr);
    }
    return true;  // `removed` lets go outside the lock
}

bool BridgeRTPHandler::addKey(const PeerLink* link, const std::string& key, const RtpSessionImplHolder& session) {
    RtpSessionImplHolder replaced;
    std::lock_guard guard(keysLock_);
    // KeyRef holds a string_view and KeyLess is transparent, so the lookup builds no std::string.
    // The old session in `replaced` is released after the unlock.
    auto found = keys_.find(KeyRef{link, key});
    if (found == keys_.end()) {
        keys_.emplace(Key{link, key}, session);
    } else {
        replaced = std::move(found->second);
        found->second = session;
    }
    return true;
}

void BridgeRTPHandler::eraseKey(const PeerLink* link, const std::string& key, const RTPSessionImpl* owner) {
    RtpSessionImplHolder removed;
    std::lock_guard guard(keysLock_);
    auto found = keys_.find(KeyRef{link, key});
    // Example: session A adds key k, session B's addKey takes k over, then A ends and calls
    // eraseKey(k, A). The entry now leads to B, so it stays.
    if (found == keys_.end() || found->second.Get() != owner) return;
    removed = std::move(found->second);
    keys_.erase(found);
}

void BridgeRTPHandler::watchOffer(const RtpSessionImplHolder& session) {
    std::lock_guard guard(offersLock_);
    offers_.try_emplace(session.Get(), session);
}

void BridgeRTPHandler::forgetOffer(const RTPSessionImpl* session) {
    RtpSessionImplHolder removed;  // lets go outside the lock
    std::lock_guard guard(offersLock_);
    auto found = offers_.find(session);
    if (found == offers_.end()) return;
    removed = std::move(found->second);
    offers_.erase(found);
}

size_t BridgeRTPHandler::socketCount() const {
    std::lock_guard guard(socketsLock_);
    return sockets_.size();
}

size_t BridgeRTPHandler::keyCount() const {
    std::lock_guard guard(keysLock_);
    return keys_.size();
}

RtpSessionImplHolder BridgeRTPHandler::sessionOfSocket(int socket) const {
    std::lock_guard guard(socketsLock_);
    auto found = sockets_.find(socket);
    return found == sockets_.end() ? RtpSessionImplHolder() : found->second;
}

void BridgeRTPHandler::processPacket(PacketHolder packet) {
    LP_SCOPE("BridgeRTPHandler::processPacket");
    try {
        // Anything that is not an RTPData with tag kTagRtp, arriving through a tunnel that has a
        // link, is dropped without a log entry.
        if (!packet || packet->type() != wire::kTagRtp) return;
        auto* data = dynamic_cast<RTPData*>(packet.Get());
        if (!data) return;
        TunnelHolder tunnel = packet->tunnel();
        PeerLinkHolder from = tunnel ? tunnel->link() : PeerLinkHolder();
        if (!from) return;
        RtpSessionImplHolder session;
        {
            std::lock_guard guard(keysLock_);
            auto found = keys_.find(KeyRef{from.Get(), data->key()});
            if (found != keys_.end()) session = found->second;
        }
        // The session is called after keysLock_ is released, through its own copy of the holder.
        if (!session.IsEmpty()) session->handleTunelData(data->key(), data->datagram(), data->datagramSize());
    }
    LP_CATCH_ALL
}

void BridgeRTPHandler::endIdleSessions() {
    std::vector<RtpSessionImplHolder> sessions;
    {
        std::lock_guard guard(socketsLock_);
        sessions.reserve(sockets_.size());
        for (const auto& [socket, session] : sockets_) sessions.push_back(session);
    }
    {
        std::lock_guard guard(offersLock_);
        // A session that has both sockets and a watched offer appears in the list more than once.
        for (const auto& [pointer, session] : offers_) sessions.push_back(session);
    }
    // Outside the lock: a session that ends takes its sockets out of the map.
    // A session of several sockets is asked once per socket; once ended it
    // has none left and answers no.
    const int64_t now = IdleClockMs();
    for (RtpSessionImplHolder& session : sessions) session->endIfIdle(now);
}

void BridgeRTPHandler::thread() {
    epoll_event events[kEventsPerWait];
    int64_t nextIdleCheck = IdleClockMs() + kIdleCheckMs;
    while (!stop_) {
        // Datagrams and the stop wake the thread; otherwise it sleeps until
        // the next look for idle sessions.
        const int64_t untilCheck = std::clamp<int64_t>(nextIdleCheck - IdleClockMs(), 0, kIdleCheckMs);
        // The timeout is the time left until the next check, clamped to 0..kIdleCheckMs. For
        // example, 1300 left waits 1000, and a check already 50 overdue waits 0.
        const int ready = ::epoll_wait(epoll_, events, kEventsPerWait, static_cast<int>(untilCheck));
        // A failed wait returns -1 and handles no events. At most 64 events are taken per wait;
        // epoll's default level triggering reports the rest on the next call.
        for (int i = 0; i < ready && !stop_; ++i) {
            const int socket = events[i].data.fd;
            if (socket == wake_) continue;
            RtpSessionImplHolder session = sessionOfSocket(socket);
            if (!session.IsEmpty()) session->handleLocalData(socket);
        }
        if (IdleClockMs() >= nextIdleCheck) {
            endIdleSessions();
            // The next check is timed from the end of this one, so checks are at least
            // kIdleCheckMs apart.
            nextIdleCheck = IdleClockMs() + kIdleCheckMs;
        }
    }
}

}  // namespace tunnel
