#pragma once
// A hand-driven SIP peer on a loopback UDP socket, for tests that must send
// what no well-behaved peer would: it writes requests and responses as text
// and keeps every message it receives, so a test can wait for one and later
// ask what else arrived.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../sip/RawPeer.h"

namespace e2e {

struct SipText {
    std::string text;

    bool IsRequest(const std::string& method) const { return text.compare(0, method.size() + 1, method + " ") == 0; }
    bool IsResponse(int status) const {
        const std::string prefix = "SIP/2.0 " + std::to_string(status) + " ";
        return text.compare(0, prefix.size(), prefix) == 0;
    }
    // The first header line of that name (case as written), without its name.
    std::string Header(const std::string& name) const {
        size_t at = text.find("\r\n" + name + ":");
        if (at == std::string::npos) return std::string();
        size_t start = at + 3 + name.size();
        size_t end = text.find("\r\n", start);
        std::string value = text.substr(start, end - start);
        size_t first = value.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : value.substr(first);
    }
    std::string Body() const {
        size_t at = text.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : text.substr(at + 4);
    }
    // The tag parameter of a From or To value.
    static std::string Tag(const std::string& value) {
        size_t at = value.find(";tag=");
        if (at == std::string::npos) return std::string();
        size_t end = value.find_first_of(";>", at + 5);
        return value.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    }
    // The URI inside <...> of a Contact value.
    static std::string Uri(const std::string& value) {
        size_t open = value.find('<');
        size_t close = value.find('>', open);
        return open == std::string::npos || close == std::string::npos ? value : value.substr(open + 1, close - open - 1);
    }
};

class SipWire {
public:
    SipWire() { fd_ = siptest::BindLoopbackUdp(port_); }
    ~SipWire() { close(fd_); }
    SipWire(const SipWire&) = delete;
    SipWire& operator=(const SipWire&) = delete;

    int Port() const { return port_; }
    void SendTo(int port, std::string text) {
        // Lines are written with \n; SIP wants CRLF, and Content-Length is ours to fill.
        std::string out;
        for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        size_t split = out.find("\r\n\r\n");
        size_t bodyLength = split == std::string::npos ? 0 : out.size() - split - 4;
        size_t at = out.find("Content-Length: ?");
        if (at != std::string::npos) out.replace(at, 17, "Content-Length: " + std::to_string(bodyLength));
        siptest::SendLoopbackUdp(fd_, out, port);
    }

    // The first message so far, or arriving within timeoutMs, that matches
    // and was not taken before.
    std::optional<SipText> Wait(const std::function<bool(const SipText&)>& match, int timeoutMs = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (size_t next = 0;;) {
            for (; next < seen_.size(); ++next) {
                if (taken_[next] || !match(seen_[next])) continue;
                taken_[next] = true;
                return seen_[next];
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            // Past the deadline, what already waits on the socket still counts.
            if (!Receive(static_cast<int>(std::max<long long>(left.count(), 0))) && left.count() <= 0)
                return std::nullopt;
        }
    }
    std::optional<SipText> WaitRequest(const std::string& method, int timeoutMs = 15000) {
        return Wait([&](const SipText& m) { return m.IsRequest(method); }, timeoutMs);
    }
    // A final or provisional response of that status to a request of that Call-ID.
    std::optional<SipText> WaitResponse(int status, const std::string& callId, int timeoutMs = 15000) {
        return Wait([&](const SipText& m) { return m.IsResponse(status) && m.Header("Call-ID") == callId; }, timeoutMs);
    }
    // Reads whatever arrives within ms, then tells whether any message of
    // this method came at all.
    bool Received(const std::string& method, int ms) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (!Receive(static_cast<int>(std::max<long long>(left.count(), 0))) && left.count() <= 0) break;
        }
        for (const SipText& m : seen_)
            if (m.IsRequest(method)) return true;
        return false;
    }

    // The first line of everything received, for failure messages.
    std::string Transcript() const {
        std::string out = "--- peer received\n";
        for (const SipText& m : seen_) out += getenv("SIPWIRE_FULL") ? m.text + "\n" : m.text.substr(0, m.text.find("\r\n")) + "\n";
        return out;
    }

private:
    // One datagram, waiting up to timeoutMs; false when none came.
    bool Receive(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[8192];
        long n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        seen_.push_back(SipText{std::string(buffer, static_cast<size_t>(n))});
        taken_.push_back(false);
        return true;
    }

    int fd_ = -1;
    int port_ = 0;
    std::vector<SipText> seen_;
    std::vector<bool> taken_;
};

}  // namespace e2e
