#pragma once
// TCP connections whose owner stopped reading them (the SIP library does
// after any message it cannot use, as nothing then shows where the next one
// starts): their owner would never learn that the peer closed, and the
// descriptor would stay until the idle limit. Watched here, such a
// connection is shut down both ways once its peer has closed; its owner
// sees that hang-up, and closes it.
//
// Which connections the owner no longer reads is read from the owner's own
// epoll set, the one its loop waits on this watch's descriptor with: a
// connection it still reads is never touched.
#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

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

    // Finds the owner's epoll set, once the owner's loop waits on
    // Descriptor(); false when no single set of the process does (nothing
    // is ever taken then).
    bool FindOwnerSet();

    // A look at the connections costs a pass over the owner's set: one
    // unusable message after another gets one look per gap, each taking
    // all the owner stopped reading since the one before.
    static constexpr std::chrono::milliseconds kLookGap{100};
    std::chrono::milliseconds UntilNextLook() const;

    // Takes the TCP connections the owner no longer reads: those whose peer
    // already closed are shut down now, the others watched. How many it took.
    size_t TakeUnread();

    // Shuts down the watched connections whose peer has closed; how many.
    size_t Process();

private:
    // Which connection a descriptor named when it was taken: a descriptor
    // its owner closed meanwhile may name another connection by now.
    struct Peer {
        sockaddr_storage address{};
        socklen_t length = 0;
        bool operator==(const Peer& other) const;
    };
    static bool PeerOf(int fd, Peer& peer);
    // The descriptors in the owner's set it no longer asks to read, in order.
    std::vector<int> Unread() const;

    int epoll_ = -1;
    int ownerSet_ = -1;
    std::map<int, Peer> watched_;
    std::chrono::steady_clock::time_point lastLook_{};
};

}  // namespace platform
