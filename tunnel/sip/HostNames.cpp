#include "tunnel/sip/HostNames.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace tunnel {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kResolvedFor{60};
constexpr std::chrono::seconds kUnresolvedFor{30};
constexpr size_t kMostNames = 1000;

struct Entry {
    bool answered = false;  // a lookup has ended
    uint32_t address = 0;   // its result; 0: did not resolve
    Clock::time_point until;
    bool looking = false;
    std::vector<std::function<void()>> waiting;
};

// Never destroyed: a thread may still wait on the resolver when the process ends.
struct Names {
    std::mutex lock;
    std::map<std::string, Entry> entries;
    std::deque<std::string> queue;
    int threads = 0;
};

Names& Shared() {
    static Names* names = new Names;
    return *names;
}

bool ParseDotted(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

uint32_t LookUp(const std::string& name) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return 0;
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

void Work() {
    Names& names = Shared();
    for (;;) {
        std::string name;
        {
            std::lock_guard guard(names.lock);
            if (names.queue.empty()) {
                --names.threads;
                return;
            }
            name = std::move(names.queue.front());
            names.queue.pop_front();
        }
        const uint32_t address = LookUp(name);
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard guard(names.lock);
            Entry& entry = names.entries[name];
            entry.answered = true;
            entry.address = address;
            entry.until = Clock::now() + (address ? kResolvedFor : kUnresolvedFor);
            entry.looking = false;
            waiting.swap(entry.waiting);
        }
        for (auto& then : waiting) then();
    }
}

// The lock is held.
void StartLookup(Names& names, const std::string& name, Entry& entry) {
    if (entry.looking) return;
    entry.looking = true;
    names.queue.push_back(name);
    if (names.threads >= HostNames::kThreads) return;
    try {
        std::thread(Work).detach();
        ++names.threads;
    } catch (const std::system_error&) {
        if (names.threads > 0) return;  // a running thread takes it
        // No thread to look it up: it counts as a name that did not resolve.
        names.queue.pop_back();
        entry.looking = false;
        entry.answered = true;
        entry.address = 0;
        entry.until = Clock::now() + kUnresolvedFor;
    }
}

// The lock is held: what is known of the name now, starting a lookup when it
// is due.
std::optional<uint32_t> KnownLocked(Names& names, const std::string& name) {
    auto found = names.entries.find(name);
    if (found == names.entries.end()) {
        if (names.entries.size() >= kMostNames) {
            for (auto it = names.entries.begin(); it != names.entries.end();)
                it = it->second.looking ? std::next(it) : names.entries.erase(it);
        }
        found = names.entries.emplace(name, Entry{}).first;
    }
    Entry& entry = found->second;
    if (entry.answered && Clock::now() >= entry.until) {
        // An address serves on while it is looked up again; a failure is
        // asked again before anything is sent to the name.
        if (entry.address == 0) entry.answered = false;
        StartLookup(names, name, entry);
    } else if (!entry.answered) {
        StartLookup(names, name, entry);
    }
    if (!entry.answered) return std::nullopt;
    return entry.address;
}

}  // namespace

bool HostNames::IsName(const std::string& host) {
    uint32_t address = 0;
    return !ParseDotted(host, address);
}

std::optional<uint32_t> HostNames::Known(const std::string& host) {
    uint32_t address = 0;
    if (ParseDotted(host, address)) return address;
    if (host.empty()) return 0;
    Names& names = Shared();
    std::lock_guard guard(names.lock);
    return KnownLocked(names, host);
}

void HostNames::WhenKnown(const std::string& host, std::function<void()> then) {
    uint32_t address = 0;
    if (!ParseDotted(host, address) && !host.empty()) {
        Names& names = Shared();
        std::lock_guard guard(names.lock);
        if (!KnownLocked(names, host)) {
            names.entries[host].waiting.push_back(std::move(then));
            return;
        }
    }
    then();
}

}  // namespace tunnel
