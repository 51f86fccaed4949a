/*
 * Wraps recv and sendmsg on non-blocking sockets: each call tries first, and only on EAGAIN or
 * EWOULDBLOCK waits with poll, bounded by the patience, before trying again. EINTR is retried
 * without counting as an error. Writes walk the iovec array forward as bytes leave, so a partial
 * send resumes where it stopped.
 */
#include "tunnel/conn/SocketIo.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace tunnel {
namespace {

// Waits for the socket to become ready; 1 ready, 0 timed out, -1 failed.
int WaitReady(int socket, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // A negative remainder means the deadline has passed; that is reported as a timeout, not
        // an error.
        if (left.count() < 0) return 0;
        pollfd entry{socket, events, 0};
        // The extra millisecond keeps a remainder that duration_cast truncated to 0 from turning
        // into a busy poll: with 0.4 ms left, the cast gives 0 and poll still waits 1 ms.
        int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        // The loop recomputes the remainder from the fixed deadline, so interruptions do not
        // lengthen the total wait.
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        return ready > 0 ? 1 : 0;
    }
}

}  // namespace

long RecvSome(int socket, void* buffer, size_t n, int patienceMs) {
    for (;;) {
        ssize_t got = ::recv(socket, buffer, n, 0);
        if (got > 0) return got;
        if (got == 0) return -1;  // the peer closed
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        // Each wait gets a fresh deadline, so the patience applies per stall, not to the whole
        // call.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
        int ready = WaitReady(socket, POLLIN, deadline);
        if (ready < 0) return ready;
        if (ready == 0) {
            // Bytes below the socket's low-water mark do not wake a wait:
            // they are still read before the patience is taken as spent.
            got = ::recv(socket, buffer, n, MSG_DONTWAIT);
            return got > 0 ? got : 0;
        }
    }
}

long SendAllv(int socket, iovec* pieces, int count, int patienceMs) {
    long total = 0;
    int first = 0;
    while (first < count) {
        msghdr message{};
        message.msg_iov = pieces + first;
        message.msg_iovlen = static_cast<size_t>(count - first);
        ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
            // A timeout returns -1 even if part of the data already went out; the running total is
            // not reported.
            if (WaitReady(socket, POLLOUT, deadline) <= 0) return -1;
            continue;
        }
        total += sent;
        auto left = static_cast<size_t>(sent);
        while (first < count && left >= pieces[first].iov_len) left -= pieces[first++].iov_len;
        if (first < count) {
            pieces[first].iov_base = static_cast<char*>(pieces[first].iov_base) + left;
            pieces[first].iov_len -= left;
        }
    }
    return total;
}

long SendAll(int socket, const void* buffer, size_t n, int patienceMs) {
    // The const_cast is needed only because iovec's base is non-const; sendmsg only reads it. The
    // piece is local, so advancing it leaves the caller untouched.
    iovec piece{const_cast<void*>(buffer), n};
    return SendAllv(socket, &piece, 1, patienceMs);
}

bool SetNonBlocking(int socket) {
    int flags = ::fcntl(socket, F_GETFL, 0);
    return flags >= 0 && ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) == 0;
}

bool SetNoDelay(int socket) {
    int on = 1;
    return ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

}  // namespace tunnel
