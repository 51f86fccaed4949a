/*
 * Wraps AF_UNIX stream sockets for a peer on the same host. MakeAddress builds and checks the one
 * address that ListenLocal and ConnectLocal both use. SendText and ReadLine each turn their
 * timeout into a single steady-clock deadline at the start, so every partial send or read and
 * every wait in WaitFor spends from the same budget. Each send and recv is non-blocking
 * (MSG_DONTWAIT) and poll does all the waiting, so the descriptor's own blocking mode does not
 * matter.
 */
#include "platform/LocalSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace platform {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The zeroed address keeps its last byte as a terminator, so a path must be at least one byte
    // shorter than sun_path; an empty path is refused too.
    if (path.empty() || path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size());
    return true;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Clamped to 0 so that a deadline already passed makes poll return at once; a negative timeout
    // would make poll wait forever.
    return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for events on fd until the deadline; false when it passed.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
    while (true) {
        pollfd entry{fd, events, 0};
        int ready = ::poll(&entry, 1, RemainingMs(deadline));
        if (ready > 0) return true;
        if (ready == 0) return false;
        // An interrupted poll is retried with only the time still left, and any other poll error
        // counts the same as a missed deadline.
        if (errno != EINTR) return false;
    }
}

}  // namespace

int ListenLocal(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    struct stat info {};
    // Only a socket file is removed; any other kind of file at path stays, and bind then fails on
    // it.
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) ::unlink(path.c_str());
    // Created with no access for anyone else from the start.
    mode_t old = ::umask(0177);
    int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(old);
    // Both failures close fd, so the caller owns a descriptor only when the result is not -1; the
    // backlog of 8 limits connections waiting to be accepted.
    if (bound != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectLocal(const std::string& path) {
    sockaddr_un address;
    if (!MakeAddress(path, address)) return -1;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool PeerUserId(int fd, uid_t& uid) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The size check rejects a shorter answer, so uid is set only from a complete credentials
    // record.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials) return false;
    uid = credentials.uid;
    return true;
}

bool SendText(int fd, const std::string& text, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE; a
        // short send just continues with the rest.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A full send buffer waits for room until the deadline, so with timeoutMs 0 it fails at
        // once; a send of 0 bytes or any other error fails immediately.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && WaitFor(fd, POLLOUT, deadline)) continue;
        return false;
    }
    return true;
}

bool ReadLine(int fd, size_t maxBytes, int timeoutMs, std::string& line) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    line.clear();
    while (true) {
        if (!WaitFor(fd, POLLIN, deadline)) return false;
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // A wakeup with nothing to read goes back to waiting under the same deadline; recv
        // returning 0 means the peer closed before a newline arrived.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        const char* end = static_cast<const char*>(std::memchr(buffer, '\n', static_cast<size_t>(n)));
        size_t take = end ? static_cast<size_t>(end - buffer) : static_cast<size_t>(n);
        // The cap counts only the bytes before the newline: with maxBytes 10, ten bytes followed
        // by a newline are accepted, while an eleventh byte before it fails.
        if (line.size() + take > maxBytes) return false;
        line.append(buffer, take);
        // One request per connection: whatever follows the line is ignored.
        if (end) return true;
    }
}

}  // namespace platform
