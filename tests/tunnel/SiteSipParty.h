#pragma once
// A SIP party in a few lines of plain text over UDP: it sends requests,
// reads what arrives and answers requests by their Via, so a test sees every
// byte that reaches it. Its socket is opened in the network namespace given
// (a host of a SitePair), or in the test's own network.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/SitePair.h"

namespace tunneltest {

class SiteSipParty {
public:
    // A UDP socket on address:port inside the namespace (port 0: any; a
    // namespace of -1: the test's own network).
    SiteSipParty(int namespaceFd, const std::string& address, uint16_t port = 0) : address_(address) {
        std::optional<testsupport::SitePair::Enter> inside;
        if (namespaceFd >= 0 && !inside.emplace(namespaceFd).Ok()) return;
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in bound{};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &bound.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        socklen_t length = sizeof bound;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length);
        port_ = ntohs(bound.sin_port);
    }
    ~SiteSipParty() {
        if (fd_ >= 0) ::close(fd_);
    }
    SiteSipParty(const SiteSipParty&) = delete;
    SiteSipParty& operator=(const SiteSipParty&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& address() const { return address_; }
    uint16_t port() const { return port_; }
    std::string hostPort() const { return address_ + ":" + std::to_string(port_); }

    bool SendTo(const std::string& address, uint16_t port, const std::string& text) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
        return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(text.size());
    }

    // The next message, with where it came from; nothing after timeoutMs.
    struct Received {
        std::string text, fromAddress;
        uint16_t fromPort = 0;
    };
    std::optional<Received> Receive(int timeoutMs = 20000) const {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, timeoutMs) != 1) return std::nullopt;
        // As large as a UDP datagram may be.
        std::string buffer(65536, '\0');
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (got <= 0) return std::nullopt;
        buffer.resize(static_cast<size_t>(got));
        char text[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        return Received{std::move(buffer), text, ntohs(from.sin_port)};
    }
    // The next message whose start line begins with `start` ("SIP/2.0 200",
    // "OPTIONS"); others are skipped. Nothing after timeoutMs in all.
    std::optional<Received> ReceiveStarting(const std::string& start, int timeoutMs = 20000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            auto got = Receive(static_cast<int>(left));
            if (!got) return std::nullopt;
            if (got->text.compare(0, start.size(), start) == 0) return got;
        }
    }

    // A request from this party; the rest of the headers (and a body) follow `extra`.
    std::string Request(const std::string& method, const std::string& uri, const std::string& callId, int cseq = 1,
                        const std::string& extra = "", const std::string& body = "") const {
        return RequestText("UDP", hostPort(), method, uri, callId, cseq, extra, body);
    }
    static std::string RequestText(const std::string& transport, const std::string& hostPort,
                                   const std::string& method, const std::string& uri, const std::string& callId,
                                   int cseq, const std::string& extra, const std::string& body) {
        const std::string contact =
            "<sip:party@" + hostPort + (transport == "TCP" ? ";transport=tcp" : "") + ">";
        std::string text = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/" + transport + " " + hostPort +
                           ";branch=z9hG4bK-" + callId + "-" + std::to_string(cseq) +
                           ";rport\r\nMax-Forwards: 70\r\nFrom: <sip:party@" + hostPort + ">;tag=" + callId +
                           "\r\nTo: <" + uri + ">\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) +
                           " " + method + "\r\nContact: " + contact + "\r\n" + extra;
        if (!body.empty()) text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }
    // An offer of one audio stream at this party's address.
    std::string Offer(uint16_t mediaPort) const {
        return "v=0\r\no=party 1 1 IN IP4 " + address_ + "\r\ns=-\r\nc=IN IP4 " + address_ + "\r\nt=0 0\r\nm=audio " +
               std::to_string(mediaPort) + " RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    }

    // Answers a received request with status (and an SDP body, when one is
    // given), sent back to where it came from.
    bool Answer(const Received& request, int status, const std::string& reason, const std::string& sdp = "") const {
        return SendTo(request.fromAddress, request.fromPort, ResponseText(request.text, status, reason, sdp));
    }
    // The text of such an answer (a Contact line, when one is given, goes with it).
    static std::string ResponseText(const std::string& request, int status, const std::string& reason,
                                    const std::string& sdp = "", const std::string& contact = "") {
        std::string response = "SIP/2.0 " + std::to_string(status) + " " + reason + "\r\n";
        size_t at = 0;
        while (at < request.size()) {
            size_t end = request.find("\r\n", at);
            if (end == std::string::npos || end == at) break;
            std::string line = request.substr(at, end - at);
            at = end + 2;
            std::string name = line.substr(0, line.find(':'));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == "via" || name == "v" || name == "from" || name == "f" || name == "call-id" || name == "i" ||
                name == "cseq" || name == "record-route")
                response += line + "\r\n";
            else if (name == "to" || name == "t")
                response += line + (line.find("tag=") == std::string::npos ? ";tag=answered" : "") + "\r\n";
        }
        if (!contact.empty()) response += "Contact: <" + contact + ">\r\n";
        if (!sdp.empty()) response += "Content-Type: application/sdp\r\n";
        response += "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        return response;
    }

private:
    std::string address_;
    uint16_t port_ = 0;
    int fd_ = -1;
};

// The value of the first header `name` in a message ("" when there is none).
inline std::string HeaderOf(const std::string& message, const std::string& name) {
    const std::string key = "\r\n" + name + ":";
    size_t at = message.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    while (at < message.size() && message[at] == ' ') ++at;
    return message.substr(at, message.find("\r\n", at) - at);
}

// The values of every Record-Route line of a message, in order.
inline std::vector<std::string> RecordRoutes(const std::string& message) {
    std::vector<std::string> values;
    const std::string head = message.substr(0, message.find("\r\n\r\n"));
    for (size_t at = head.find("\r\nRecord-Route:"); at != std::string::npos;
         at = head.find("\r\nRecord-Route:", at + 2)) {
        const size_t start = at + 15, end = head.find("\r\n", start);
        const std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int depth = 0;
        std::string value;
        for (char c : line) {
            if (c == '<') ++depth;
            if (c == '>') --depth;
            if (c == ',' && depth == 0) {
                values.push_back(value);
                value.clear();
            } else if (!(value.empty() && c == ' ')) {
                value += c;
            }
        }
        if (!value.empty()) values.push_back(value);
    }
    return values;
}

// A SIP party on one TCP connection it opens from address (any port) to a
// service, as a phone system that talks TCP does: it reads every message
// that comes back on that connection.
class SiteSipStream {
public:
    SiteSipStream(int namespaceFd, const std::string& address, const std::string& toAddress, uint16_t toPort)
        : address_(address) {
        std::optional<testsupport::SitePair::Enter> inside;
        if (namespaceFd >= 0 && !inside.emplace(namespaceFd).Ok()) return;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(toPort);
        ::inet_pton(AF_INET, toAddress.c_str(), &to.sin_addr);
        socklen_t length = sizeof local;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(local.sin_port);
    }
    ~SiteSipStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    SiteSipStream(const SiteSipStream&) = delete;
    SiteSipStream& operator=(const SiteSipStream&) = delete;

    bool Ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& address() const { return address_; }
    std::string hostPort() const { return address_ + ":" + std::to_string(port_); }

    bool Send(const std::string& text) const {
        return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    }
    std::string Request(const std::string& method, const std::string& uri, const std::string& callId, int cseq = 1,
                        const std::string& extra = "", const std::string& body = "") const {
        return SiteSipParty::RequestText("TCP", hostPort(), method, uri, callId, cseq, extra, body);
    }
    // The next message on the connection whose start line begins with
    // `start`; others (and keep-alive line ends) are skipped. Nothing after
    // timeoutMs in all, or once the connection has closed.
    std::optional<std::string> ReceiveStarting(const std::string& start, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            while (auto message = Cut())
                if (message->compare(0, start.size(), start) == 0) return message;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0 || closed_) return std::nullopt;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left)) != 1) return std::nullopt;
            char chunk[8192];
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) closed_ = true;
            else buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

private:
    // One whole message off the front of what was read.
    std::optional<std::string> Cut() {
        while (buffer_.compare(0, 2, "\r\n") == 0) buffer_.erase(0, 2);
        const size_t head = buffer_.find("\r\n\r\n");
        if (head == std::string::npos) return std::nullopt;
        std::string length = HeaderOf(buffer_.substr(0, head + 2), "Content-Length");
        if (length.empty()) length = HeaderOf(buffer_.substr(0, head + 2), "l");
        const size_t total = head + 4 + static_cast<size_t>(std::atoi(length.c_str()));
        if (buffer_.size() < total) return std::nullopt;
        std::string message = buffer_.substr(0, total);
        buffer_.erase(0, total);
        return message;
    }

    std::string address_;
    uint16_t port_ = 0;
    int fd_ = -1;
    bool closed_ = false;
    std::string buffer_;
};


}  // namespace tunneltest
