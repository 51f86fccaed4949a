/*
 * Holds accepted sockets in an oldest-first list until each one's first frame has arrived whole,
 * reading them without blocking through one epoll set that the owner polls by way of
 * readyDescriptor. add counts the socket against its address, registers it with epoll and reads at
 * once; service reads the sockets epoll reports as ready, then drops the ones past their deadline.
 * Every waiting entry is in waiting_, indexed in bySocket_ while it holds a socket and counted in
 * perAddress_, and drop undoes all three together. A finished hello moves its still-open socket
 * into arrivals_, which takeArrivals hands over and empties.
 */
#include "tunnel/conn/HelloGate.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tunnel {
namespace {

// Reads up to n bytes without waiting: the count, 0 when none are waiting,
// -1 when the peer closed or the socket failed.
long ReadNow(int socket, uint8_t* into, size_t n) {
    // recv returning 0 is the peer's orderly close, so it maps to -1 and 0 can mean only that
    // nothing is waiting yet; EINTR just retries.
    for (;;) {
        ssize_t got = ::recv(socket, into, n, MSG_DONTWAIT);
        if (got > 0) return got;
        if (got == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

}  // namespace

// Both limits are raised to at least 1, so a limit of 0 still admits one connection; if
// epoll_create1 fails, epoll_ stays negative, every add closes its socket and returns false, and
// service reads nothing.
HelloGate::HelloGate(size_t maxPending, size_t maxPerAddress, int patienceMs)
    : maxPending_(std::max<size_t>(maxPending, 1)),
      maxPerAddress_(std::max<size_t>(maxPerAddress, 1)),
      patienceMs_(patienceMs),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)) {}

HelloGate::~HelloGate() {
    // Sockets in arrivals not yet taken are closed here as well.
    for (Waiting& waiting : waiting_) ::close(waiting.socket);
    for (Arrival& arrival : arrivals_) ::close(arrival.socket);
    if (epoll_ >= 0) ::close(epoll_);
}

bool HelloGate::add(int socket, const sockaddr_in& peer, uint64_t nowMs) {
    // Room is made before the new socket is counted or listed, so the connection being added can
    // never be the one dropped.
    makeRoomFor(peer.sin_addr.s_addr);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = socket;
    if (epoll_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, socket, &event) != 0) {
        ::close(socket);
        return false;
    }
    // For example, patience 3000 and now 10000 give a deadline of 13000; a negative patience
    // counts as 0, so the connection expires at the next service unless the read below completes
    // its hello.
    Waiting waiting{socket, peer, nowMs + static_cast<uint64_t>(std::max(patienceMs_, 0)), {}, 0, {}, 0};
    // Appending keeps waiting_ in deadline order while callers pass non-decreasing nowMs, which
    // service and msUntilNextDeadline rely on by looking only at the front.
    Entry entry = waiting_.insert(waiting_.end(), std::move(waiting));
    bySocket_[socket] = entry;
    ++perAddress_[peer.sin_addr.s_addr];
    // A peer that sent its hello with its connect is served at once.
    readOne(entry);
    return true;
}

void HelloGate::makeRoomFor(in_addr_t address) {
    auto fromAddress = perAddress_.find(address);
    in_addr_t victim = address;
    // An address already at its own limit gives up its oldest connection. Otherwise a connection
    // is dropped only when the gate is full: with maxPending 4 and waiting A, B, A, A, adding C
    // finds most = 3 and drops the first A.
    if (fromAddress == perAddress_.end() || fromAddress->second < maxPerAddress_) {
        if (waiting_.size() < maxPending_) return;
        size_t most = 0;
        for (const auto& [other, count] : perAddress_) most = std::max(most, count);
        // The longest waiting of an address holding the most.
        for (const Waiting& waiting : waiting_)
            if (perAddress_.at(waiting.peer.sin_addr.s_addr) == most) {
                victim = waiting.peer.sin_addr.s_addr;
                break;
            }
    }
    // The list is oldest first, so the first match is the victim address's longest-waiting
    // connection.
    for (Entry it = waiting_.begin(); it != waiting_.end(); ++it)
        if (it->peer.sin_addr.s_addr == victim) {
            drop(it);
            return;
        }
}

void HelloGate::service(uint64_t nowMs) {
    epoll_event events[64];
    int ready;
    do {
        // A timeout of 0 never blocks; a full array of 64 means more may be ready, hence the loop.
        // Lookups go through bySocket_, so an event for a socket dropped earlier in this pass is
        // skipped.
        ready = epoll_ < 0 ? 0 : ::epoll_wait(epoll_, events, 64, 0);
        for (int i = 0; i < ready; ++i) {
            auto found = bySocket_.find(events[i].data.fd);
            if (found != bySocket_.end()) readOne(found->second);
        }
    } while (ready == 64);
    // Bytes that came are read before time is up, so a hello that waited
    // while the caller was busy elsewhere still counts.
    while (!waiting_.empty() && waiting_.front().deadlineMs <= nowMs) drop(waiting_.begin());
}

std::vector<HelloGate::Arrival> HelloGate::takeArrivals() {
    std::vector<Arrival> taken;
    // The swap leaves arrivals_ empty for the next batch.
    taken.swap(arrivals_);
    return taken;
}

int HelloGate::msUntilNextDeadline(uint64_t nowMs) const {
    if (waiting_.empty()) return -1;
    const uint64_t deadline = waiting_.front().deadlineMs;
    // Overdue gives 0; the wait is capped at 2^30 ms to fit an int. For example, deadline 1500 at
    // now 1000 gives 500.
    return deadline <= nowMs ? 0 : static_cast<int>(std::min<uint64_t>(deadline - nowMs, 1u << 30));
}

HelloGate::Read HelloGate::readFrom(Waiting& waiting) {
    // Until nothing more is waiting, so a close right behind the last bytes
    // is seen now.
    for (;;) {
        // Each read asks only for what the header or payload still lacks, so nothing past the
        // first frame ever leaves the socket.
        if (waiting.headerHave < wire::kFrameHeaderSize) {
            long got = ReadNow(waiting.socket, waiting.header + waiting.headerHave,
                               wire::kFrameHeaderSize - waiting.headerHave);
            if (got < 0) return Read::Failed;
            if (got == 0) return Read::More;
            waiting.headerHave += static_cast<size_t>(got);
            if (waiting.headerHave < wire::kFrameHeaderSize) continue;
            std::optional<uint16_t> length = wire::DecodeFrameHeader(waiting.header);
            // A header whose halves do not match, or a length above kMaxHelloPayload, ends the
            // connection before any payload is allocated.
            if (!length || *length > kMaxHelloPayload) return Read::Failed;
            if (*length == 0) {  // an empty frame carries nothing: the hello is still due
                waiting.headerHave = 0;
                continue;
            }
            waiting.payload.resize(*length);
            continue;
        }
        long got = ReadNow(waiting.socket, waiting.payload.data() + waiting.payloadHave,
                           waiting.payload.size() - waiting.payloadHave);
        if (got < 0) return Read::Failed;
        if (got == 0) return Read::More;
        waiting.payloadHave += static_cast<size_t>(got);
        // Returning as soon as the payload is full leaves any later bytes in the socket for the
        // taker.
        if (waiting.payloadHave == waiting.payload.size()) return Read::Whole;
    }
}

void HelloGate::readOne(Entry entry) {
    switch (readFrom(*entry)) {
        case Read::More: return;
        case Read::Failed: drop(entry); return;
        case Read::Whole: break;
    }
    // The socket goes to the taker, open.
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry->socket, nullptr);
    // The socket leaves bySocket_ and is set to -1 before drop, so drop neither closes it nor
    // touches epoll, yet still lowers the address count and removes the entry.
    bySocket_.erase(entry->socket);
    arrivals_.push_back({entry->socket, entry->peer, std::move(entry->payload)});
    entry->socket = -1;
    drop(entry);
}

void HelloGate::drop(Entry entry) {
    if (entry->socket >= 0) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, entry->socket, nullptr);
        ::close(entry->socket);
        bySocket_.erase(entry->socket);
    }
    auto count = perAddress_.find(entry->peer.sin_addr.s_addr);
    // An address is erased when its count reaches 0, so perAddress_ holds only addresses with
    // connections still waiting, which keeps makeRoomFor's scan for the largest count short.
    if (count != perAddress_.end() && --count->second == 0) perAddress_.erase(count);
    waiting_.erase(entry);
}

}  // namespace tunnel
