#pragma once
// A DNS server of the test's own: UDP 127.0.0.1:53 in the test program's
// private network, made this process's resolver by binding a resolv.conf of
// the test over /etc/resolv.conf in a mount namespace of the process's own.
// It answers every A query with one address after a delay, or never.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "tests/support/PrivateTestEnvironment.h"

namespace calls {

class TestDnsServer {
public:
    ~TestDnsServer() { Stop(); }

    // answerAfterMs < 0: never answers. address: what every name resolves to.
    // resolverTimeoutSeconds: how long the process's resolver waits for an
    // answer (one try). False, with why, when the process cannot have a
    // resolver of its own (no private network, not root).
    bool Start(int answerAfterMs, uint32_t address, int resolverTimeoutSeconds, std::string& why) {
        if (!testsupport::CurrentTestEnvironment().privateNetwork) {
            why = "no network of its own to run a DNS server in";
            return false;
        }
        if (!UseOwnResolver(resolverTimeoutSeconds, why)) return false;
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(53);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            why = "cannot bind 127.0.0.1:53";
            return false;
        }
        answerAfterMs_ = answerAfterMs;
        address_ = address;
        thread_ = std::thread([this] { Serve(); });
        return true;
    }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Queries() const { return queries_.load(); }

private:
    // Once per process, before any thread runs: a mount namespace whose
    // /etc/resolv.conf is a file of this process's; each server rewrites it.
    static bool UseOwnResolver(int timeoutSeconds, std::string& why) {
        static std::string file;
        static bool ready = false;
        if (!ready) {
            char pattern[] = "/tmp/tevra-resolv-XXXXXX";
            int fd = ::mkstemp(pattern);
            if (fd < 0) {
                why = "no file for resolv.conf";
                return false;
            }
            ::close(fd);
            file = pattern;
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
                why = "cannot bind a resolv.conf of its own (needs root)";
                return false;
            }
            ready = true;
        }
        std::ofstream(file, std::ios::trunc) << "nameserver 127.0.0.1\noptions timeout:" << timeoutSeconds
                                             << " attempts:1\n";
        return true;
    }

    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            uint8_t query[512];
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            long n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n < 12) continue;
            ++queries_;
            if (answerAfterMs_ < 0) continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(answerAfterMs_));
            std::string answer = Answer(query, static_cast<size_t>(n));
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
    }

    // The query's header and question, then one A record pointing back at the question's name.
    std::string Answer(const uint8_t* query, size_t length) const {
        size_t end = 12;
        while (end < length && query[end] != 0) end += query[end] + 1u;
        end += 5;  // the root label, type and class
        if (end > length) end = length;
        std::string out(reinterpret_cast<const char*>(query), end);
        out[2] = static_cast<char>(0x81);  // a response, recursion desired
        out[3] = static_cast<char>(0x80);  // recursion available, no error
        out[6] = 0;
        out[7] = 1;  // one answer
        out[8] = out[9] = out[10] = out[11] = 0;
        const uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4,
                                  static_cast<uint8_t>(address_ >> 24), static_cast<uint8_t>(address_ >> 16),
                                  static_cast<uint8_t>(address_ >> 8), static_cast<uint8_t>(address_)};
        out.append(reinterpret_cast<const char*>(record), sizeof record);
        return out;
    }

    int fd_ = -1;
    int answerAfterMs_ = -1;
    uint32_t address_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> queries_{0};
    std::thread thread_;
};

}  // namespace calls
