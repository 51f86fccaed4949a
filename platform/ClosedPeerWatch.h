#pragma once
// TCP connections whose owner stopped reading them (the SIP library, after a
// message whose start it could not read, has no way to find where the next
// one starts): their owner would never learn that the peer closed, and the
// descriptor would stay until the idle limit. Watched here, such a
// connection is shut down both ways once its peer has closed; its owner
// sees that hang-up, and closes it.
#include <cstdint>
#include <chrono>
#include <cstddef>
#include <map>

namespace platform {

class ClosedPeerWatch {
public:
    ClosedPeerWatch();
    ~ClosedPeerWatch();
    ClosedPeerWatch(const ClosedPeerWatch&) = delete;
    ClosedPeerWatch& operator=(const ClosedPeerWatch&) = delete;

    // Readable when a watched connection's peer has closed: Process then.
    // -1 when no watch could be made.
    int Descriptor() const { return epoll_; }

    // Takes the connections to localPort that brought bytes within the
    // last `within` (the one whose message could not be read among them; a
    // connection its owner still reads may be too, and is closed only as its
    // owner would close it): those whose peer already closed are shut down
    // now, the others watched. How many it took.
    size_t TakeRecent(uint16_t localPort, std::chrono::milliseconds within);

    // A look at the connections costs a pass over every descriptor: a
    // peer sending one unreadable message after another gets one look per
    // gap, each taking all that brought bytes since the one before.
    static constexpr std::chrono::milliseconds kLookGap{100};
    std::chrono::milliseconds UntilNextLook() const;
    size_t TakeSinceLastLook(uint16_t localPort);

    // Shuts down the watched connections whose peer has closed; how many.
    size_t Process();

private:
    // Which connection a descriptor named when it was taken: a descriptor
    // its owner closed meanwhile may name another connection by now.
    struct Peer {
        uint32_t address = 0;
        uint16_t port = 0;
        bool operator==(const Peer&) const = default;
    };
    int epoll_ = -1;
    std::map<int, Peer> watched_;
    std::chrono::steady_clock::time_point lastLook_{};
};

}  // namespace platform
