/*
 * Builds connections over TCP sockets, inbound from accept or outbound through a non-blocking
 * connect with a timeout. Each call goes to one of two halves: sends and free buffers to the
 * multiplexer, receives and returned buffers to the demultiplexer. Both halves are created in the
 * constructor over the same descriptor, and the destructor drops them before closing it.
 */
#include "tunnel/conn/ConnectionImpl.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tunnel/conn/DemultiplexerImpl.h"
#include "tunnel/conn/MultiplexerImpl.h"
#include "tunnel/conn/RtpData.h"
#include "tunnel/conn/SocketIo.h"

namespace tunnel {
namespace {

bool ResolveIPv4(const std::string& host, in_addr& address) {
    // A dotted address is used as it is; otherwise the name is looked up and its first IPv4 result
    // is taken.
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    ::freeaddrinfo(found);
    return true;
}

}  // namespace

ConnectionImpl::ConnectionImpl(int socket, MemBufferHolder first, int silenceMs, bool quiet) : socket_(socket) {
    // Set here for every socket, including accepted ones made without SOCK_NONBLOCK.
    SetNonBlocking(socket_);
    SetNoDelay(socket_);
    multiplexer_ = new MultiplexerImpl(socket_, first, quiet);
    demultiplexer_ = new DemultiplexerImpl(socket_, silenceMs);
}

ConnectionImpl::~ConnectionImpl() {
    // Both halves are dropped before the descriptor they share is closed.
    multiplexer_.Reset();
    demultiplexer_.Reset();
    ::close(socket_);
}

bool ConnectionImpl::IsValidImpl() const {
    return !multiplexer_.IsEmpty() && !demultiplexer_.IsEmpty();
}

MTObjects::THolder<ConnectionImpl> ConnectionImpl::accept(int listenSocket, sockaddr_in& peer, int silenceMs) {
    socklen_t length = sizeof peer;
    int socket = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (socket < 0) return {};
    // Quiet, so a peer that is not yet accepted is sent nothing until startKeepAlives.
    return MTObjects::THolder<ConnectionImpl>(new ConnectionImpl(socket, {}, silenceMs, /*quiet=*/true));
}

MTObjects::THolder<ConnectionImpl> ConnectionImpl::connect(const std::string& host, uint16_t port,
                                                           MemBufferHolder first, int timeoutMs) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!ResolveIPv4(host, address.sin_addr)) return {};
    int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) return {};
    int result = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // A non-blocking connect reports EINPROGRESS while it is under way. It then polls for
    // writability up to timeoutMs, retrying on EINTR, and takes SO_ERROR as the result. An
    // immediate success skips this step, and any other error fails.
    if (result != 0 && errno == EINPROGRESS) {
        pollfd entry{socket, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        int ready;
        do ready = ::poll(&entry, 1, timeoutMs);
        while (ready < 0 && errno == EINTR);
        if (ready == 1 && ::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) result = 0;
    }
    // The socket is closed on every failure path after it was opened.
    if (result != 0) {
        ::close(socket);
        return {};
    }
    return MTObjects::THolder<ConnectionImpl>(new ConnectionImpl(socket, first));
}

bool ConnectionImpl::send(MemBufferHolder buffer) { return multiplexer_->send(buffer); }

MemBufferHolder ConnectionImpl::receive(int ms) { return demultiplexer_->receive(ms); }

bool ConnectionImpl::sendRtp(int socket, const std::string& key, DatagramFilter* filter) {
    MemBufferHolder buffer = getFreeBuffer();
    if (buffer.IsEmpty()) return false;
    DatagramOrigin origin;
    // The origin is gathered only when a filter needs it. A buffer that was not filled, or that
    // the filter refused, goes back to the sending half's pool.
    if (!RTPData::readFrom(*buffer, socket, key, filter ? &origin : nullptr) || (filter && !filter->accept(origin))) {
        multiplexer_->recycleBuffer(buffer);
        return false;
    }
    return send(buffer);
}

MemBufferHolder ConnectionImpl::getFreeBuffer() { return multiplexer_->getFreeBuffer(); }

// Received buffers return to the receiving half's pool, while getFreeBuffer draws from the sending
// half's pool.
void ConnectionImpl::recycle(MemBufferHolder buffer) { demultiplexer_->recycleBuffer(buffer); }

void ConnectionImpl::startKeepAlives() { multiplexer_->startKeepAlives(); }

ConnectionEnd ConnectionImpl::endReason() const { return demultiplexer_->endReason(); }

}  // namespace tunnel
