#pragma once
// The REGISTERs a bridge has sent on from its tunnels toward the registrar
// and whose final answer has not come back yet, each with what it asked and
// the office it came through: the table of registered contacts changes only
// with the registrar's 2xx to one of them. A REGISTER is known again by its
// Call-ID, its CSeq and the Via the bridge put under its own toward the
// tunnel (the tunnel's address and a branch drawn from the office's), which
// every answer to it carries back.
//
// Bounded, as anyone who reaches an office's SIP port may send REGISTERs
// that are never answered: one waits no longer than its transaction can
// last, and past the room (in entries and in bytes) the oldest is forgotten.
// A forgotten REGISTER's 2xx changes nothing; the phone's next refresh does.
#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tunnel/bridge/RegisteredContacts.h"
#include "tunnel/conn/PeerLink.h"

namespace tunnel {

class PendingRegistrations {
public:
    using Clock = std::chrono::steady_clock;

    struct Registration {
        RegisteredContacts::Asked asked;
        PeerLinkHolder office;
        std::string address;  // of the office's tunnel
    };

    // A non-INVITE transaction ends within 32 s (timer F), with an answer
    // of the stack's own when the registrar gives none: what waits longer
    // was lost on its way.
    static constexpr std::chrono::seconds kLongestWait{64};

    explicit PendingRegistrations(size_t entries = 4096, size_t bytes = size_t{4} << 20)
        : entries_(entries), bytes_(bytes) {}

    // The key of a REGISTER, or of an answer to it, by its Call-ID, CSeq and
    // the Via toward the tunnel; empty when that Via names no branch.
    static std::string keyOf(const std::string& callId, uint32_t cseq, const std::string& tunnelVia);

    // A REGISTER on its way to the registrar; one sent again replaces itself.
    void remember(const std::string& key, Registration registration, Clock::time_point now);
    // The REGISTER a final answer is to, no longer waiting; nothing when
    // none waits under the key (never sent, forgotten, or answered before).
    std::optional<Registration> take(const std::string& key, Clock::time_point now);

    size_t size();
    // How many were forgotten unanswered (aged or pushed out) since the last call.
    size_t takeForgotten();

private:
    struct Waiting {
        std::string key;
        Registration registration;
        size_t bytes = 0;
        Clock::time_point since;
    };
    using Order = std::list<Waiting>;  // oldest first

    // Moves what goes into `gone`, which the caller lets go of after the lock.
    void drop(Order::iterator it, Order& gone);
    void forgetAged(Clock::time_point now, Order& gone);

    const size_t entries_;
    const size_t bytes_;
    std::mutex lock_;
    Order order_;
    std::unordered_map<std::string, Order::iterator> byKey_;
    size_t held_ = 0;  // bytes
    size_t forgotten_ = 0;
};

}  // namespace tunnel
