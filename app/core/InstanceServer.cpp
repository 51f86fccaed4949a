/*
 * Listens on a local socket on a thread of its own and serves one connection at a time: it checks
 * the peer's user, reads one request line, hands the request to the window with a Post call and
 * answers "ok" or "refused". Stop wakes the thread through an eventfd, joins it, then closes both
 * descriptors and removes the socket file. SendInstanceRequest is the starting side: it connects,
 * sends one line and reads the answer.
 */
#include "app/core/InstanceServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "app/core/IWindowServices.h"
#include "app/core/InstanceRequest.h"
#include "platform/LocalSocket.h"
#include "platform/Log.h"

namespace {
// A peer that connects and says nothing holds the server up no longer than this.
constexpr int kRequestTimeoutMs = 2000;
}  // namespace

InstanceServer::InstanceServer(IWindowServices& window) : InstanceServer(window, ::geteuid()) {}

InstanceServer::InstanceServer(IWindowServices& window, uid_t allowedUser) : window_(window), allowedUser_(allowedUser) {}

InstanceServer::~InstanceServer() { Stop(); }

bool InstanceServer::Start(const std::string& socketPath) {
    // A second Start first closes whatever a previous one left open, so only one thread and one
    // listening socket exist at a time.
    Stop();
    listenFd_ = platform::ListenLocal(socketPath);
    if (listenFd_ < 0) {
        platform::Log(1, "InstanceServer - cannot listen on %s\n", socketPath.c_str());
        return false;
    }
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0 || !thread_.Start("InstanceServer", [this] { Loop(); })) {
        Stop();
        return false;
    }
    // path_ is set only after full success, so Stop removes the socket file only when this server
    // is listening on it.
    path_ = socketPath;
    return true;
}

void InstanceServer::Stop() {
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        // Writing to the eventfd makes Loop's poll report it readable and return; without it Join
        // would wait forever on a blocked poll.
        ssize_t n = ::write(wakeFd_, &one, sizeof one);
        (void)n;
    }
    // Joined before the descriptors are closed, so the thread never polls a closed descriptor.
    thread_.Join();
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
    listenFd_ = wakeFd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
}

void InstanceServer::Loop() {
    while (true) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // Any poll error other than EINTR ends the loop, as a stop does.
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A peer that sends nothing holds up the next connection for up to kRequestTimeoutMs per
        // read or send.
        Serve(fd);
        ::close(fd);
    }
}

bool InstanceServer::Serve(int fd) {
    uid_t peer = 0;
    if (!platform::PeerUserId(fd, peer) || peer != allowedUser_) {
        platform::Log(1, "InstanceServer - refused a request from user %ld\n", static_cast<long>(peer));
        platform::SendText(fd, "refused\n", kRequestTimeoutMs);
        return false;
    }
    std::string line;
    std::optional<InstanceRequest> request;
    // A line that does not come in time, runs past kMaxInstanceRequestLine or fails to parse
    // leaves request empty; only its length is logged.
    if (platform::ReadLine(fd, kMaxInstanceRequestLine, kRequestTimeoutMs, line)) request = ParseInstanceRequest(line);
    if (!request) {
        platform::Log(1, "InstanceServer - refused a malformed request (%zu bytes)\n", line.size());
        platform::SendText(fd, "refused\n", kRequestTimeoutMs);
        return false;
    }
    if (onlyShutdown_ && request->kind != InstanceRequest::Kind::Shutdown) {
        platform::Log(1, "InstanceServer - refused \"%s\": this instance takes only \"shutdown\"\n",
                      FormatInstanceRequest(*request).c_str());
        platform::SendText(fd, "refused\n", kRequestTimeoutMs);
        return false;
    }
    switch (request->kind) {
        case InstanceRequest::Kind::Call: window_.PostDialNumber(request->number); break;
        case InstanceRequest::Kind::Restore: window_.PostRestore(); break;
        case InstanceRequest::Kind::Shutdown: window_.PostExitCommand(); break;
    }
    platform::Log(1, "InstanceServer - request \"%s\" handed to the window\n", FormatInstanceRequest(*request).c_str());
    platform::SendText(fd, "ok\n", kRequestTimeoutMs);
    return true;
}

InstanceAnswer SendInstanceRequest(const std::string& socketPath, const std::string& requestLine, int timeoutMs) {
    int fd = platform::ConnectLocal(socketPath);
    if (fd < 0) return InstanceAnswer::NoAnswer;
    std::string answer;
    // The send and the read each get timeoutMs, so the caller may wait up to twice that.
    bool answered = platform::SendText(fd, requestLine + "\n", timeoutMs) && platform::ReadLine(fd, 64, timeoutMs, answer);
    ::close(fd);
    if (!answered) return InstanceAnswer::NoAnswer;
    // Any answer other than "ok" counts as a refusal.
    return answer == "ok" ? InstanceAnswer::Accepted : InstanceAnswer::Refused;
}
