#include "engine/sip/HostLookup.h"

#include <cctype>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/sip/Stack.h"
#include "platform/AltSignalStack.h"
#include "platform/Thread.h"
#include "platform/UdpSocket.h"

namespace sip {
namespace {

struct Job {
    std::string name;
    std::function<void(uint32_t)> done;
};

// The waiting lookups and the threads that work through them. Never
// destroyed: a thread may still wait on the resolver when the process ends.
struct Lookups {
    std::mutex lock;
    std::deque<Job> queue;
    int threads = 0;
};

Lookups& Shared() {
    static Lookups* lookups = new Lookups;
    return *lookups;
}

void Work() {
    platform::SetCurrentThreadName("Host lookup");
    platform::AltSignalStack crashStack;
    Lookups& lookups = Shared();
    for (;;) {
        Job job;
        {
            std::lock_guard guard(lookups.lock);
            if (lookups.queue.empty()) {
                --lookups.threads;
                return;
            }
            job = std::move(lookups.queue.front());
            lookups.queue.pop_front();
        }
        uint32_t address = 0;
        if (!platform::ResolveIpv4(job.name, address)) address = 0;
        auto done = std::move(job.done);
        Stack::Post([done, address] { done(address); });
    }
}

}  // namespace

void HostLookup::Start(const std::string& name, std::function<void(uint32_t address)> done) {
    Lookups& lookups = Shared();
    std::lock_guard guard(lookups.lock);
    lookups.queue.push_back({name, std::move(done)});
    if (lookups.threads >= kThreads) return;
    try {
        std::thread(Work).detach();
        ++lookups.threads;
    } catch (const std::system_error&) {
        if (lookups.threads > 0) return;  // a running thread takes it
        // Nobody would ever take them: they are names that did not resolve.
        for (Job& job : lookups.queue) {
            auto failed = std::move(job.done);
            Stack::Post([failed] { failed(0); });
        }
        lookups.queue.clear();
    }
}

bool HostLookup::IsHostName(const std::string& text) {
    bool letter = false;
    for (unsigned char c : text) {
        if (std::isalpha(c)) letter = true;
        else if (!std::isdigit(c) && c != '-' && c != '.') return false;
    }
    return letter;
}

}  // namespace sip
