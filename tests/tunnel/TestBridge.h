/*
 * Implements the calls a connection manager makes on a bridge, plus the packet handler that its
 * tunnels call back. One mutex guards the tunnel lists, the event log and the attach hook. Each
 * step (connecting out, attaching, a close event, a SIP packet) appends a text through Note. Note
 * wakes WaitFor, so a test can block until an event has been seen a given number of times.
 */
#pragma once
// A bridge with the tunnel side of the real one and nothing of SIP: it
// connects out with a hello proving its password, accepts tunnels whose hello
// and address check out, drops its outbound tunnel when the peer closes it,
// and records the SIP packets that reach it.
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "BytesPacket.h"
#include "tunnel/conn/IBridge.h"
#include "tunnel/conn/TunnelImpl.h"

namespace tunneltest {

// SIP packets become plain byte packets (the real creator comes with the SIP layer).
inline void RegisterTestSipCreator() {
    // Each SIP payload is copied into a BytesPacket, which processPacket reads back as text for
    // the event log.
    tunnel::Packet::registerCreator(tunnel::wire::kTagSip, [](const uint8_t* data, uint32_t size) {
        return tunnel::PacketHolder(new BytesPacket(data, size));
    });
}

inline int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class TestBridge final : public tunnel::IBridge, public tunnel::ITunnel::PacketHandler {
public:
    bool Initialize(MTObjects::THolder<tunnel::IBridgeCfg> config, uint16_t) override {
        config_ = config;
        config->getTunnelAddress(address_, port_);
        endTunnel_ = address_.empty() || address_ == "0.0.0.0";
        return true;
    }
    // The lists are emptied under the lock, but the tunnels are disconnected only after it is
    // released, because disconnect joins reader threads that deliver into processPacket, which
    // takes the same lock.
    void Terminate() override {
        std::vector<tunnel::TunnelHolder> all;
        {
            std::lock_guard guard(lock_);
            tunnels_.clear();
            outbound_.Reset();
            all.swap(history_);
        }
        // Every tunnel this bridge ever had: their readers are all joined here.
        for (auto& tunnel : all) tunnel->disconnect();
    }
    bool isConnected() override {
        std::lock_guard guard(lock_);
        if (outbound_ && outbound_->isConnected()) return true;
        for (auto& tunnel : tunnels_)
            if (tunnel->isConnected()) return true;
        return false;
    }
    void tryToConnect() override {
        // An end-tunnel bridge only accepts. A live tunnel in either direction also stops a new
        // attempt.
        if (endTunnel_ || isConnected()) return;
        auto hello = tunnel::wire::MakeHello(config_->getID(), config_->getName(), config_->getPassword(), UnixNow());
        if (!hello) return;
        MTObjects::THolder<tunnel::TunnelImpl> tunnel;
        {
            std::lock_guard guard(lock_);
            // The outbound tunnel is created once and reused by later attempts until a close event
            // resets outbound_. Each one is also kept in history_ so Terminate reaches it.
            if (!outbound_) {
                outbound_ = tunnel::TunnelImpl::create(address_, port_, config_->getName(), config_->getID());
                history_.push_back(outbound_);
            }
            // The local copy lets Connect run without the lock, so a close event arriving
            // meanwhile is not held up.
            tunnel = outbound_;
        }
        // The encoded hello is queued as the first packet, so it is the first frame the peer
        // reads.
        tunnel->setFirstPacket(tunnel::PacketHolder(new BytesPacket(tunnel::wire::EncodeHello(*hello))));
        if (!tunnel->Connect()) return;
        // Handlers are registered only after a successful Connect. On failure nothing is noted,
        // and the next tryToConnect retries with the same tunnel object.
        tunnel->registerHandler(tunnel::wire::kTagSip, this);
        tunnel->registerHandler(tunnel::wire::kTagConnEvent, this);
        Note("connected out");
    }
    tunnel::wire::ProofCheck checkPassword(const tunnel::wire::Hello& hello,
                                           tunnel::wire::HelloVerifier& verifier) override {
        return verifier.Check(hello, config_->getPassword(), UnixNow());
    }
    bool checkPeerIp(const sockaddr_in& peer) override {
        return endTunnel_ || ::inet_addr(address_.c_str()) == peer.sin_addr.s_addr;
    }
    void attachTunnel(tunnel::TunnelHolder tunnel, const sockaddr_in&, uint32_t) override {
        tunnel->registerHandler(tunnel::wire::kTagSip, this);
        tunnel->registerHandler(tunnel::wire::kTagConnEvent, this);
        // The hook is copied under the lock and run after it, so it may call back into this bridge
        // without blocking on lock_.
        std::function<void()> look;
        {
            std::lock_guard guard(lock_);
            tunnels_.push_back(tunnel);
            history_.push_back(tunnel);
            look = onAttach_;
        }
        if (look) look();
        Note("attached");
    }
    // Runs on the connection manager's thread as each tunnel is attached.
    void OnAttach(std::function<void()> look) {
        std::lock_guard guard(lock_);
        onAttach_ = std::move(look);
    }
    void Run() override {}
    bool IsValidImpl() const override { return true; }

    void processPacket(tunnel::PacketHolder packet) override {
        if (packet->type() == tunnel::wire::kTagConnEvent) {
            // The event carries the tunnel that closed. Resetting outbound_ makes the next
            // tryToConnect build a fresh tunnel.
            tunnel::TunnelHolder closed = packet->tunnel();
            {
                std::lock_guard guard(lock_);
                if (static_cast<tunnel::ITunnel*>(outbound_.Get()) == closed.Get()) outbound_.Reset();
                std::erase_if(tunnels_, [&](const tunnel::TunnelHolder& t) { return t == closed.Get(); });
            }
            closed->disconnect();
            Note("disconnected");
        } else {
            // Only SIP and connection-event tags are registered, and SIP packets are built as
            // BytesPacket, so this cast holds.
            Note(static_cast<BytesPacket*>(packet.Get())->text());
        }
    }

    // Sends on whichever tunnel is up.
    bool Send(const std::string& text) {
        tunnel::TunnelHolder target;
        {
            std::lock_guard guard(lock_);
            // The outbound tunnel is preferred, otherwise the most recently accepted one. With
            // neither, false is returned and nothing is sent.
            if (outbound_)
                target = outbound_;
            else if (!tunnels_.empty())
                target = tunnels_.back();
        }
        return target && target->send(tunnel::PacketHolder(new BytesPacket(text)));
    }
    // Waits until `event` has been noted `count` times in all.
    bool WaitFor(const std::string& event, int count = 1, int timeoutMs = 30000) {
        std::unique_lock guard(lock_);
        // Events are counted over the whole history, so notes made before the call count too.
        // WaitFor("attached", 2) returns at once after two attaches.
        return changed_.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                                 [&] { return std::count(events_.begin(), events_.end(), event) >= count; });
    }

private:
    void Note(const std::string& event) {
        {
            std::lock_guard guard(lock_);
            events_.push_back(event);
        }
        changed_.notify_all();
    }

    MTObjects::THolder<tunnel::IBridgeCfg> config_;
    std::string address_;
    uint16_t port_ = 0;
    bool endTunnel_ = false;
    std::mutex lock_;
    std::condition_variable changed_;
    // outbound_ is the tunnel this bridge dials, tunnels_ the accepted ones still open, and
    // history_ every tunnel ever held.
    MTObjects::THolder<tunnel::TunnelImpl> outbound_;
    std::vector<tunnel::TunnelHolder> tunnels_;
    std::vector<tunnel::TunnelHolder> history_;
    std::vector<std::string> events_;
    std::function<void()> onAttach_;
};

}  // namespace tunneltest
