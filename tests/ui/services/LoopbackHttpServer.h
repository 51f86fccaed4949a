/*
 * Listens on a loopback socket whose port the kernel picks, and one background thread serves the
 * connections one at a time. For each connection it reads up to the blank line that ends the
 * headers and stores the first line under a mutex. The connection is then either sent the fixed
 * reply and closed, or kept open without an answer until the server stops. The destructor sets the
 * stop flag, and each poll wait notices it within about 50 ms, so the thread can be joined.
 */
#pragma once
// A one-thread HTTP server on 127.0.0.1 (port chosen by the kernel) that
// answers every request with a fixed reply, or never answers at all, and
// records the request lines it saw.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LoopbackHttpServer {
public:
    // reply: the whole response (status line, headers, body); empty: never answer.
    explicit LoopbackHttpServer(std::string reply) : reply_(std::move(reply)) {
        // If socket, bind, listen or getsockname fails, port_ stays 0 and no thread starts; the
        // tests check Port() against 0 for this.
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The zeroed address has port 0, so bind lets the kernel choose a port, and getsockname
        // then reads the chosen one back into address.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 8) == 0 && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
            port_ = ntohs(address.sin_port);
            thread_ = std::thread([this] { Serve(); });
        }
    }
    // stop_ is set first so Serve leaves its poll loops; the listener is closed only after the
    // thread is joined and no longer uses it.
    ~LoopbackHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    int Port() const { return port_; }
    std::vector<std::string> RequestLines() {
        std::lock_guard guard(lock_);
        // The list is returned as a copy, so callers can read it while the serving thread keeps
        // appending.
        return requestLines_;
    }

    static std::string Response(int status, const std::string& body) {
        // The exact Content-Length and Connection: close tell the client where the body ends; for
        // an empty body the length is 0.
        return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/plain\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

private:
    // Polls in 50 ms slices so a stop is noticed quickly; it returns false only once stop_ is set,
    // never because a slice timed out.
    bool WaitReadable(int fd) {
        pollfd entry{fd, POLLIN, 0};
        while (!stop_) {
            if (::poll(&entry, 1, 50) > 0) return true;
        }
        return false;
    }
    void Serve() {
        std::vector<int> held;
        while (WaitReadable(listener_)) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::string request;
            char buffer[2048];
            // Reading ends at the header terminator, on a closed or failed receive, or on stop; a
            // request that never finishes its headers is still recorded with whatever arrived.
            while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, static_cast<size_t>(got));
            }
            {
                std::lock_guard guard(lock_);
                // Without any CRLF, find returns npos and substr keeps the whole text as the
                // request line.
                requestLines_.push_back(request.substr(0, request.find("\r\n")));
            }
            if (reply_.empty()) {
                held.push_back(fd);  // keep the connection open, say nothing
                continue;
            }
            size_t sent = 0;
            // send may accept only part of the reply, so the loop resumes from the offset;
            // MSG_NOSIGNAL keeps a client that has already hung up from raising SIGPIPE.
            while (sent < reply_.size()) {
                ssize_t n = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
            ::close(fd);
        }
        // Unanswered connections are closed only when serving stops, so their clients wait until
        // their own time-outs run out.
        for (int fd : held) ::close(fd);
    }

    std::string reply_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> requestLines_;
};
