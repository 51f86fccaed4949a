/*
 * Runs the manager's single worker thread and the bridge registry it serves. Initialize reads the
 * configuration, builds and starts the bridges, opens a non-blocking listener and starts the
 * thread. The thread binds and listens, then loops: it asks unconnected bridges to connect at most
 * once per reconnect period, accepts waiting sockets into the HelloGate, and passes each completed
 * hello to processConnection, which authenticates it and hands the socket to a new inbound tunnel.
 * bridges_ is shared under bridgesLock_, while gate_ is used only by the thread until Terminate
 * joins it.
 */
#include "tunnel/conn/ConnMgr.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "tunnel/conn/TunnelImpl.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

// Uses steady-clock milliseconds, so hello deadlines and the reconnect period do not move with
// wall-clock changes.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

std::string Dotted(const sockaddr_in& address) {
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return text;
}

std::string Endpoint(const sockaddr_in& address) {
    return Dotted(address) + ":" + std::to_string(ntohs(address.sin_port));
}

// Closes the socket unless it was released to its next owner.
class SocketOwner {
public:
    explicit SocketOwner(int socket) : socket_(socket) {}
    ~SocketOwner() {
        if (socket_ >= 0) ::close(socket_);
    }
    SocketOwner(const SocketOwner&) = delete;
    SocketOwner& operator=(const SocketOwner&) = delete;
    // Hands the descriptor on and leaves -1, so the destructor closes nothing.
    int release() { return std::exchange(socket_, -1); }

private:
    int socket_;
};

}  // namespace

ConnMgr::ConnMgr(BridgeFactory createBridge) : createBridge_(std::move(createBridge)) {}

ConnMgr::~ConnMgr() { Terminate(); }

void ConnMgr::addBridge(uint32_t id, BridgeHolder bridge) {
    // Declared before the guard, so the replaced bridge is released after the lock is dropped; an
    // id already present is overwritten.
    BridgeHolder replaced;
    std::lock_guard guard(bridgesLock_);
    replaced = std::move(bridges_[id]);
    bridges_[id] = std::move(bridge);
}

BridgeHolder ConnMgr::bridgeById(uint32_t id) {
    std::lock_guard guard(bridgesLock_);
    auto found = bridges_.find(id);
    return found == bridges_.end() ? BridgeHolder() : found->second;
}

// Gives positional access into the ordered map for loops that re-lock on each step. An index past
// the end gives an empty holder, which the callers check.
BridgeHolder ConnMgr::bridgeAt(size_t index) {
    std::lock_guard guard(bridgesLock_);
    if (index >= bridges_.size()) return {};
    return std::next(bridges_.begin(), static_cast<long>(index))->second;
}

size_t ConnMgr::bridgeCount() {
    std::lock_guard guard(bridgesLock_);
    return bridges_.size();
}

void ConnMgr::Initialize(MTObjects::THolder<IConfig> config) {
    LP_SCOPE("ConnMgr::Initialize");
    try {
        // An empty config leaves the manager without a gate, a listener or a thread.
        if (config.IsEmpty()) return;
        reconnectPeriodMs_ = config->getReconnectPeriod();
        firstPacketTimeoutMs_ = config->getFirstPacketTimeout();
        gate_ = std::make_unique<HelloGate>(kMaxPendingHellos, kMaxPendingHellosPerAddress,
                                            static_cast<int>(firstPacketTimeoutMs_));
        uint32_t address = 0;
        uint16_t port = 0;
        config->getListenAddress(address, port);
        listenAddress_.sin_family = AF_INET;
        listenAddress_.sin_addr.s_addr = address;
        listenAddress_.sin_port = htons(port);
        // Only the socket is opened here. Binding and listening happen on the thread, which treats
        // a negative listenSocket_ as no listener.
        listenSocket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenSocket_ < 0)
            LP_LOG(LogSeverity::Critical, 0,
                   "*!* Can not open " << Endpoint(listenAddress_) << " to listen for incoming TCP connections!");
        else
            LP_LOG(LogSeverity::Log, 2,
                   "Tunnel is prepared to listen for incoming TCP connections on " << Endpoint(listenAddress_));

        for (size_t i = 0;; ++i) {
            MTObjects::THolder<IBridgeCfg> bridgeConfig = config->getBridge(i);
            if (bridgeConfig.IsEmpty()) break;
            // A section is skipped when there is no factory, when the factory returns nothing, or
            // when Initialize fails. The listen port is passed to each bridge.
            BridgeHolder bridge = createBridge_ ? createBridge_(bridgeConfig->getName()) : BridgeHolder();
            if (!bridge.IsEmpty() && bridge->Initialize(bridgeConfig, port)) addBridge(bridgeConfig->getID(), bridge);
        }
        // With no bridges no thread starts, so nothing listens and nothing reconnects.
        if (bridgeCount() == 0) {
            LP_LOG(LogSeverity::Critical, 0, "*!* There are no Bridges defined *!*");
            return;
        }
        for (size_t i = 0; i < bridgeCount(); ++i)
            if (BridgeHolder bridge = bridgeAt(i)) bridge->Run();
        thread_ = std::thread([this] { thread(); });
    }
    LP_CATCH_ALL
}

void ConnMgr::Terminate() {
    {
        // Set under stopLock_ so that a sleepUnlessStopping caught between its predicate check and
        // its wait cannot miss the wake-up.
        std::lock_guard guard(stopLock_);
        shutdown_ = true;
    }
    stopped_.notify_all();
    for (size_t i = 0; i < bridgeCount(); ++i)
        if (BridgeHolder bridge = bridgeAt(i)) bridge->Terminate();
    // The bridges leave the map at once, so the thread's lookups find none. The holders kept here
    // are dropped only after the join.
    std::map<uint32_t, BridgeHolder> gone;
    {
        std::lock_guard guard(bridgesLock_);
        gone.swap(bridges_);
    }
    if (thread_.joinable()) thread_.join();
    // The gate belongs to the thread, so it is freed only after the join.
    gate_.reset();
    gone.clear();
    if (listenSocket_ >= 0) {
        ::close(listenSocket_);
        listenSocket_ = -1;
    }
    boundPort_ = 0;
    TunnelImpl::reapReaders();
}

// True when the full time passed without a stop; false as soon as Terminate has set shutdown_.
bool ConnMgr::sleepUnlessStopping(int ms) {
    std::unique_lock guard(stopLock_);
    return !stopped_.wait_for(guard, std::chrono::milliseconds(ms), [&] { return shutdown_.load(); });
}

void ConnMgr::checkBridges() {
    uint64_t now = NowMs();
    // nextCheckMs_ starts at 0, so the first pass checks at once. With a 3000 ms period, a check
    // at 10000 makes every pass return early until 13000.
    if (now < nextCheckMs_) return;
    nextCheckMs_ = now + reconnectPeriodMs_;
    for (size_t i = 0; i < bridgeCount() && !shutdown_; ++i) {
        BridgeHolder bridge = bridgeAt(i);
        if (!bridge.IsEmpty() && !bridge->isConnected()) bridge->tryToConnect();
    }
}

void ConnMgr::thread() {
    LP_SCOPE("ConnMgr::thread");
    bool listening = false;
    if (listenSocket_ >= 0) {
        int reuse = 1;
        ::setsockopt(listenSocket_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        // A ListenIP that is not a dotted address reads as 255.255.255.255,
        // which is no address of this host: the system would bind it all the
        // same and listen where no peer can reach it.
        const bool noAddress = listenAddress_.sin_addr.s_addr == htonl(INADDR_NONE);
        if (noAddress ||
            ::bind(listenSocket_, reinterpret_cast<sockaddr*>(&listenAddress_), sizeof listenAddress_) != 0) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Can not set the tunnel to listen on " << Endpoint(listenAddress_)
                                                          << " errrcode= " << (noAddress ? EADDRNOTAVAIL : errno));
        } else if (::listen(listenSocket_, kListenBacklog) != 0) {
            LP_LOG(LogSeverity::Critical, 0, "Listen error: " << errno);
        } else {
            // getsockname yields the port the system picked when the configured port is 0.
            sockaddr_in bound{};
            socklen_t length = sizeof bound;
            ::getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&bound), &length);
            boundPort_ = ntohs(bound.sin_port);
            LP_LOG(LogSeverity::Log, 2,
                   "Tunnel is now listening for incoming TCP connections on " << Endpoint(listenAddress_));
            listening = true;
        }
    }
    while (!shutdown_) {
        try {
            checkBridges();
            // Without a listener the loop still runs the reconnect checks, about every 100 ms.
            if (!listening) {
                sleepUnlessStopping(100);
                continue;
            }
            // Polls for at most 200 ms, or less when a pending hello's deadline is nearer: 50 ms
            // to the next deadline polls for 50. A negative value leaves the wait at 200.
            int waitMs = 200;
            const int deadline = gate_->msUntilNextDeadline(NowMs());
            if (deadline >= 0 && deadline < waitMs) waitMs = deadline;
            // Wakes on a new connection or on the gate's own descriptor, whichever comes first.
            pollfd entries[2] = {{listenSocket_, POLLIN, 0}, {gate_->readyDescriptor(), POLLIN, 0}};
            ::poll(entries, 2, waitMs);
            // Hellos that have come are read before new connections may make
            // room by closing their senders.
            gate_->service(NowMs());
            acceptWaiting();
            for (HelloGate::Arrival& arrival : gate_->takeArrivals()) {
                // Hellos completed during a stop are closed rather than attached.
                if (shutdown_) {
                    ::close(arrival.socket);
                    continue;
                }
                processConnection(std::move(arrival));
            }
        } catch (const std::exception& error) {
            LP_LOG(LogSeverity::Log, 2, "Exception catched: " << error.what());
        } catch (...) {
            LP_LOG(LogSeverity::Log, 2, "Unknown exception catched");
        }
    }
    LP_LOG(LogSeverity::Log, 2, "ConnMgr thread stopped");
}

void ConnMgr::acceptWaiting() {
    // Caps accepts per pass, so a flood of connects cannot keep the loop from servicing hellos and
    // reconnects.
    for (int accepted = 0; accepted < kAcceptsPerPass && !shutdown_; ++accepted) {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int socket =
            ::accept4(listenSocket_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The listener is non-blocking, so any failure, including having nothing left to accept,
        // ends the pass.
        if (socket < 0) return;  // none waiting
        // Accepted sockets are non-blocking, because the gate reads their hellos as the bytes
        // arrive.
        gate_->add(socket, peer, NowMs());
    }
}

void ConnMgr::processConnection(HelloGate::Arrival arrival) {
    LP_SCOPE("ConnMgr::processConnection");
    // Every early return closes the socket through this owner; it is released to the connection
    // only once all checks pass.
    SocketOwner socket(arrival.socket);
    const sockaddr_in& peer = arrival.peer;
    try {
        std::optional<wire::Hello> hello = wire::ParseHello(arrival.payload.data(), arrival.payload.size());
        // A hello that does not parse, or that carries id 0, is dropped with no log line.
        if (!hello || hello->id == 0) return;
        // The name comes from the peer, so it is escaped before it reaches any log line.
        std::string name = EscapedForLog(hello->name);

        BridgeHolder bridge = bridgeById(hello->id);
        if (bridge.IsEmpty()) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Tunnel connection not found! Requested by " << Endpoint(peer) << " identifying as " << name
                                                                << " and ID " << hello->id);
            return;
        }
        // The checks run in order: known id, then proof, then peer address. Each failure logs and
        // closes the socket.
        wire::ProofCheck proof = bridge->checkPassword(*hello, verifier_);
        if (proof != wire::ProofCheck::Accepted) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Tunnel connection authentication failed! Requested by " << Endpoint(peer) << " identifying as "
                                                                            << name << " and ID " << hello->id);
            LP_LOG(LogSeverity::Critical, 0, "Hello proof refused: " << wire::ProofCheckText(proof));
            return;
        }
        if (!bridge->checkPeerIp(peer)) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Tunnel request rejected! Request by " << Endpoint(peer) << " identifying as " << name << " and ID "
                                                          << hello->id << " rejected due different IP");
            return;
        }
        // The connection takes over the descriptor and builds its sending and receiving halves.
        ConnectionHolder connection(new ConnectionImpl(socket.release()));
        // Read only once the bridge has registered its handlers: a frame the
        // peer sent right behind its hello (a re-INVITE as soon as it sees the
        // tunnel up) would otherwise find no handler and be lost.
        MTObjects::THolder<TunnelImpl> tunnel = TunnelImpl::createInbound(connection, hello->name, hello->id, false);
        tunnel->setRemote(Dotted(peer), ntohs(peer.sin_port));
        bridge->attachTunnel(tunnel, peer, wire::HelloInstance(*hello));
        TunnelImpl::startReading(tunnel);
        // Told once the bridge carries the tunnel: a request its local side
        // sends on reading this line goes through, where before the bridge
        // had it the request was answered 503 as if no tunnel were up.
        LP_LOG(
            LogSeverity::Log, 2,
            "Accepted tunnel request from " << Endpoint(peer) << " identifying as " << hello->id << "[" << name << "]");
    }
    LP_CATCH_ALL
}

}  // namespace tunnel
