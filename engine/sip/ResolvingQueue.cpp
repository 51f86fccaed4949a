/*
 * Keeps a FIFO queue for each call of work that must wait for a host name lookup, so each call's
 * work runs in the order it arrived while lookups proceed off the stack thread. Run either runs
 * the work at once or queues it and calls Drain. Drain runs ready items from the front until it
 * meets a host name, then starts HostLookup and returns. The lookup's callback, Resolved, runs
 * that front item and resumes Drain. A generation number for each queue lets Resolved ignore
 * callbacks for a queue that was forgotten or cleared, and the mutex is released before any work
 * runs.
 */
#include "engine/sip/ResolvingQueue.h"

#include <utility>

#include "engine/sip/HostLookup.h"
#include "platform/Log.h"
#include "platform/UdpSocket.h"

namespace sip {

void ResolvingQueue::Run(DialogSetId call, const std::string& host, Work work) {
    {
        std::lock_guard guard(lock_);
        auto found = calls_.find(call);
        // Work is queued when the call already has work waiting, to keep order, or when its host
        // needs a lookup. Otherwise it falls through and runs at once.
        if (found != calls_.end() || HostLookup::IsHostName(host)) {
            Pending& pending = calls_[call];
            // A new generation is taken only when the queue starts out empty and idle. A callback
            // from an erased and recreated queue therefore carries an old number.
            if (pending.items.empty() && !pending.looking) pending.generation = ++generations_;
            pending.items.push_back({host, std::move(work)});
            // Nulling work records that it was queued, so Drain is called below instead of running
            // it directly.
            work = nullptr;
        }
    }
    if (work) work(host);
    else Drain(call);
}

void ResolvingQueue::Drain(DialogSetId call) {
    for (;;) {
        Item item;
        {
            std::lock_guard guard(lock_);
            auto found = calls_.find(call);
            if (found == calls_.end()) return;
            Pending& pending = found->second;
            // A lookup for the front item is already in flight; its Resolved callback continues
            // the drain.
            if (pending.looking) return;
            if (pending.items.empty()) {
                // Removing the empty queue lets the next Run for the call run its work directly.
                calls_.erase(found);
                return;
            }
            Item& front = pending.items.front();
            if (HostLookup::IsHostName(front.host)) {
                // The item stays at the front while it is looked up; Resolved pops it.
                pending.looking = true;
                const uint64_t generation = pending.generation;
                const std::string name = front.host;
                platform::Log(1, "* resolve() %s, off the stack thread\n", name.c_str());
                HostLookup::Start(name, [this, call, generation](uint32_t address) {
                    Resolved(call, generation, address);
                });
                return;
            }
            item = std::move(front);
            pending.items.pop_front();
        }
        // Outside the lock: the work may end the call, which forgets it.
        item.work(item.host);
    }
}

void ResolvingQueue::Resolved(DialogSetId call, uint64_t generation, uint32_t address) {
    Item item;
    {
        std::lock_guard guard(lock_);
        auto found = calls_.find(call);
        // The call ended (or the queue was cleared) while its name was looked up.
        if (found == calls_.end() || found->second.generation != generation || !found->second.looking) return;
        Pending& pending = found->second;
        // The generation check rejects stale callbacks: Forget erases generation 3, a new Run
        // creates generation 4, and the late callback carrying 3 returns without touching the new
        // queue.
        pending.looking = false;
        item = std::move(pending.items.front());
        pending.items.pop_front();
    }
    // Address 0 means the lookup failed; the work then gets the host name unchanged.
    if (address == 0) platform::Log(1, "* resolve() %s does not resolve\n", item.host.c_str());
    item.work(address ? platform::FormatIpv4(address) : item.host);
    // Resumes the call's queue, which may run more work, start the next lookup or erase the
    // now-empty entry.
    Drain(call);
}

void ResolvingQueue::Forget(DialogSetId call) {
    std::lock_guard guard(lock_);
    // Once the entry is erased, a pending lookup callback for the call finds nothing and returns.
    calls_.erase(call);
}

void ResolvingQueue::Clear() {
    std::lock_guard guard(lock_);
    calls_.clear();
}

size_t ResolvingQueue::Waiting(DialogSetId call) const {
    std::lock_guard guard(lock_);
    auto found = calls_.find(call);
    return found == calls_.end() ? 0 : found->second.items.size();
}

}  // namespace sip
