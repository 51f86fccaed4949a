/*
 * Small shared helpers: splitting text into words, filtering dial strings, naming threads, looking
 * up IPv4 addresses and managing the start-at-login entry. Each function stands alone and keeps no
 * state between calls.
 */
#include "app/core/AppHelpers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "platform/ProgramPaths.h"
#include "platform/Thread.h"

int SplitString(const std::string& text, std::vector<std::string>& words, const std::string& separators) {
    words.clear();
    size_t start = 0;
    // Running up to text.size() takes the last word, and skipping empty spans drops repeated
    // separators: "a,,b" with "," gives "a" (end 1), nothing at 2, then "b" (end taken as 4), and
    // stops at start 5.
    while (start <= text.size()) {
        size_t end = text.find_first_of(separators, start);
        if (end == std::string::npos) end = text.size();
        if (end > start) words.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return static_cast<int>(words.size());
}

void SetThreadName(int threadId, const char* name) {
    if (!name) return;
    if (threadId == -1) {
        platform::SetCurrentThreadName(name);
        return;
    }
    // Another thread of this process is named through its task entry.
    std::ofstream comm("/proc/self/task/" + std::to_string(threadId) + "/comm");
    // The kernel keeps at most 15 characters of a thread name, so longer names are cut before
    // writing.
    if (comm) comm << std::string(name).substr(0, 15);
}

std::string FilterDialString(const std::string& text) {
    std::string kept;
    for (char c : text) {
        if (c == '#' || c == '*' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            kept += c;
    }
    return kept;
}

std::string IntToWString(int value) { return std::to_string(value); }

std::string GetVersionString() { return "7.0.4526.0"; }

std::string ResolveHostToIp(const std::string& host) {
    if (host.empty()) return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int error = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (error != 0 || !found) {
        if (found) ::freeaddrinfo(found);
        // A name that exists but has addresses of another family only.
        if (error == EAI_ADDRFAMILY) return {};
        return "Unresolved:" + host;
    }
    std::string text;
    // Only the first address the lookup returns is used; an address that inet_ntop cannot format
    // gives "".
    if (found->ai_family == AF_INET && found->ai_addr) {
        char buffer[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        if (::inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer)) text = buffer;
    }
    ::freeaddrinfo(found);
    return text;
}

platform::XdgAutostart ProgramAutostart() {
    // Every call builds a new entry from the executable's current path, so IsAutorunEnabled and
    // SetAutorun each look at the file afresh.
    return platform::XdgAutostart("tevra-voip-client", platform::ExecutablePath(), "Tevra VoIP Client");
}

bool IsAutorunEnabled() { return ProgramAutostart().IsEnabled(); }

bool SetAutorun(bool enable) { return ProgramAutostart().SetEnabled(enable); }
