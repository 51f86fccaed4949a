/*
 * Work that needs host names waits here in one queue, held in a State that the gate, the lookup
 * threads' callbacks and posted drains share through shared pointers. wait queues work when a name
 * is not known yet or an earlier item uses it, and asks to be woken when its names become known.
 * Each wakeup posts at most one drain to the stack, which runs ready items one at a time outside
 * the lock and erases each after it ran. stop empties the queue and turns later wakeups and drains
 * into no-ops.
 */
#include "tunnel/sip/HostNameGate.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

#include "tunnel/sip/HostNames.h"

namespace tunnel {

struct HostNameGate::State : std::enable_shared_from_this<State> {
    struct Item {
        uint64_t id = 0;
        std::vector<std::string> names;
        std::function<void()> work;
        // Set while its work runs, so a later pass skips it; its names still count as ahead, so
        // items sharing them wait until it is erased.
        bool running = false;
    };

    Poster post;
    std::mutex lock;  // never held while work runs
    std::deque<Item> items;
    uint64_t nextId = 0;
    bool stopped = false;
    bool draining = false;  // a drain is handed to the stack or runs

    // A lookup ended: what waits for it may go on.
    void wake() {
        std::lock_guard guard(lock);
        if (stopped || draining) return;
        draining = true;
        // The capture keeps State alive after the gate is gone; stopped then makes the drain
        // return at once.
        post([self = shared_from_this()] { self->drain(); });
    }

    void watch(const std::vector<std::string>& names) {
        for (const std::string& name : names)
            HostNames::WhenKnown(name, [self = shared_from_this()] { self->wake(); });
    }

    // On the stack's thread: runs, in order, what has its names and waits
    // behind nothing that needs them.
    void drain() {
        for (;;) {
            std::function<void()> work;
            uint64_t id = 0;
            std::vector<std::string> unknown;
            {
                std::lock_guard guard(lock);
                if (stopped) {
                    draining = false;
                    return;
                }
                // Names of every earlier item: with A(x), B(x,y), C(y) queued and both names
                // known, A runs, then B, and C waits for B because y is ahead.
                std::set<std::string> ahead;
                for (Item& item : items) {
                    bool known = true;
                    for (const std::string& name : item.names)
                        if (!HostNames::Known(name)) {
                            known = false;
                            unknown.push_back(name);
                        }
                    const bool behind = std::any_of(item.names.begin(), item.names.end(),
                                                    [&](const std::string& name) { return ahead.count(name) != 0; });
                    if (!item.running && known && !behind) {
                        item.running = true;
                        work = item.work;
                        id = item.id;
                        break;
                    }
                    ahead.insert(item.names.begin(), item.names.end());
                }
                // Cleared under the lock wake takes, so a wakeup after this point posts a fresh
                // drain instead of being lost.
                if (!work) draining = false;
            }
            if (!work) {
                // A name looked up again (its failure grew old) is watched anew.
                watch(unknown);
                return;
            }
            try {
                work();
            } catch (...) {
                // The work logs its own failures; the order goes on all the same.
            }
            std::lock_guard guard(lock);
            // Matched by id, not position: the work may have queued more items, or stop may have
            // emptied the queue, leaving nothing to erase.
            items.erase(std::remove_if(items.begin(), items.end(), [id](const Item& item) { return item.id == id; }),
                        items.end());
        }
    }
};

HostNameGate::HostNameGate(Poster runOnStack) : state_(std::make_shared<State>()) {
    state_->post = std::move(runOnStack);
}

HostNameGate::~HostNameGate() { stop(); }

bool HostNameGate::wait(const std::vector<std::string>& hosts, std::function<void()> work) {
    std::vector<std::string> names;
    for (const std::string& host : hosts)
        if (HostNames::IsName(host) && std::find(names.begin(), names.end(), host) == names.end())
            names.push_back(host);
    // Only dotted addresses: nothing to wait for, so the caller runs the work itself.
    if (names.empty()) return false;
    std::vector<std::string> unknown;
    {
        std::lock_guard guard(state_->lock);
        // The work is dropped, yet true still keeps the caller from running it.
        if (state_->stopped) return true;
        for (const std::string& name : names)
            if (!HostNames::Known(name)) unknown.push_back(name);
        const bool behind = std::any_of(state_->items.begin(), state_->items.end(), [&](const State::Item& item) {
            return std::find_first_of(item.names.begin(), item.names.end(), names.begin(), names.end()) !=
                   item.names.end();
        });
        // Work whose names are all known but shared with a queued item still queues, so it leaves
        // after that one.
        if (unknown.empty() && !behind) return false;
        state_->items.push_back({state_->nextId++, names, std::move(work), false});
    }
    // Outside the lock: WhenKnown calls wake at once on this thread when the name became known
    // meanwhile, and wake takes the same lock.
    state_->watch(unknown);
    return true;
}

void HostNameGate::stop() {
    std::deque<State::Item> dropped;
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
        // Swapped out so the dropped work is destroyed only when dropped leaves scope, after the
        // lock is released.
        dropped.swap(state_->items);
    }
}

}  // namespace tunnel
