#pragma once
// Moves datagrams between the relay sockets of every call and the tunnels:
// one thread waits on all relay sockets at once (epoll, so the number of
// calls is limited only by the port range and the descriptor limit) and each
// tunnel's reader hands it the "RTP0" packets it receives.
//
// A packet from the tunnel is delivered only to a session of the peer bridge
// whose tunnel it came through (the tunnel's link): a peer service reaches
// the calls of its own bridge, never another bridge's, whatever key it names;
// and a bridge that reconnects reaches its calls again through its new tunnel.
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "tunnel/conn/ITunnel.h"

namespace tunnel {

class RTPSessionImpl;
using RtpSessionImplHolder = MTObjects::THolder<RTPSessionImpl>;

class BridgeRTPHandler final : public ITunnel::PacketHandler {
public:
    // The service's one handler, started on first use.
    static BridgeRTPHandler& instance();

    BridgeRTPHandler();
    // Stops and joins the thread; drops every entry.
    ~BridgeRTPHandler() override;

    void processPacket(PacketHolder packet) override;

    // Datagrams arriving on the socket go to the session. False (logged) when
    // the socket cannot be watched.
    bool addSocket(int socket, const RtpSessionImplHolder& session);
    bool removeSocket(int socket);
    // Packets from a tunnel of `link` naming `key` go to the session,
    // replacing any earlier session of that link and key.
    bool addKey(const PeerLink* link, const std::string& key, const RtpSessionImplHolder& session);
    // Takes the key out if it still leads to `owner` (a later session that
    // took the key over keeps it).
    void eraseKey(const PeerLink* link, const std::string& key, const RTPSessionImpl* owner);
    // A session whose offer waits for its answer: its sockets are not
    // watched yet, but the thread's idle check asks it all the same.
    void watchOffer(const RtpSessionImplHolder& session);
    void forgetOffer(const RTPSessionImpl* session);

    size_t socketCount() const;
    size_t keyCount() const;

private:
    struct KeyRef {
        const PeerLink* link;
        std::string_view key;
    };
    struct Key {
        const PeerLink* link;
        std::string key;
    };
    struct KeyLess {
        using is_transparent = void;
        template <class A, class B>
        bool operator()(const A& a, const B& b) const {
            if (a.link != b.link) return a.link < b.link;
            return std::string_view(a.key) < std::string_view(b.key);
        }
    };

    void thread();
    RtpSessionImplHolder sessionOfSocket(int socket) const;
    void endIdleSessions();

    int epoll_ = -1;
    int wake_ = -1;  // eventfd that ends the thread
    mutable std::mutex socketsLock_;
    std::unordered_map<int, RtpSessionImplHolder> sockets_;
    mutable std::mutex keysLock_;
    std::map<Key, RtpSessionImplHolder, KeyLess> keys_;
    mutable std::mutex offersLock_;
    std::unordered_map<const RTPSessionImpl*, RtpSessionImplHolder> offers_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tunnel
