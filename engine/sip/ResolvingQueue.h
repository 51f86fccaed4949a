#pragma once
// Work of one call on the stack thread that needs a host name as an address
// first (a peer's SDP whose c= line names a host, the proxy an offer is made
// toward). The name is looked up off the thread (HostLookup) while the
// stack goes on with everything else; the call's later work waits behind
// it, so each call's work still runs in the order it came. The work runs on
// the stack thread; Forget and Clear may come from any thread.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "engine/sip/UserAgent.h"

namespace sip {

class ResolvingQueue {
public:
    // Gets the host as a dotted IPv4 address once looked up; a name that
    // did not resolve comes back unchanged, and so does a host that needed no
    // lookup (empty, an address, or no host name at all).
    using Work = std::function<void(const std::string& host)>;

    // Runs work at once when nothing of the call waits and host needs no
    // lookup; else queues it behind the call's waiting work.
    void Run(DialogSetId call, const std::string& host, Work work);
    // The call ended: its waiting work is dropped.
    void Forget(DialogSetId call);
    void Clear();
    // How many of the call's pieces of work wait; for tests.
    size_t Waiting(DialogSetId call) const;

private:
    struct Item {
        std::string host;
        Work work;
    };
    // Runs what needs no lookup from the front of the call's queue, and
    // starts the lookup of the first that does.
    void Drain(DialogSetId call);
    void Resolved(DialogSetId call, uint64_t generation, uint32_t address);

    struct Pending {
        std::deque<Item> items;
        bool looking = false;
        uint64_t generation = 0;
    };
    mutable std::mutex lock_;  // never held while work runs
    std::map<DialogSetId, Pending> calls_;
    uint64_t generations_ = 0;
};

}  // namespace sip
