#pragma once
// One request over UDP from a socket of its own, for tests that ask a
// program whether it still answers.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "../sip/RawPeer.h"

namespace e2e {

// Sends the text to port on loopback, %VIA%, %TARGET% and %SENTBY% filled
// in, and gives the status of the first final answer; 0 when none came
// within patience.
inline int FinalAnswer(int port, std::string text, std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    static std::atomic<int> sequence{0};  // tests send from several threads at once
    int mine = 0;
    const int fd = siptest::BindLoopbackUdp(mine);
    if (fd < 0) return 0;
    const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(mine) + ";branch=z9hG4bK-h" +
                            std::to_string(++sequence);
    for (size_t at; (at = text.find("%VIA%")) != std::string::npos;) text.replace(at, 5, via);
    for (size_t at; (at = text.find("%TARGET%")) != std::string::npos;)
        text.replace(at, 8, "127.0.0.1:" + std::to_string(port));
    for (size_t at; (at = text.find("%SENTBY%")) != std::string::npos;)
        text.replace(at, 8, "127.0.0.1:" + std::to_string(mine));
    siptest::SendLoopbackUdp(fd, text, port);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (status == 0 && std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) != 1) continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 12 || std::string(buffer, 8) != "SIP/2.0 ") continue;
        const int code = std::atoi(buffer + 8);
        if (code >= 200) status = code;
    }
    ::close(fd);
    return status;
}

// An OPTIONS for FinalAnswer to fill in.
inline std::string Options(const std::string& callId) {
    return "OPTIONS sip:%TARGET% SIP/2.0\r\nVia: %VIA%\r\nMax-Forwards: 70\r\nTo: <sip:%TARGET%>\r\n"
           "From: <sip:o@127.0.0.1>;tag=o1\r\nCall-ID: " + callId + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace e2e
