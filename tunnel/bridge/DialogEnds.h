#pragma once
// What a bridge must know of each call through it to end the call toward
// its local party on behalf of the party beyond the tunnel: the dialog's
// Call-ID and tags, the local party's target and the route set toward it
// (the Record-Route values that the local side added), and the CSeq the
// party beyond the tunnel has reached. Learned from the INVITE, its 2xx and
// the requests of the dialog as they pass; a BYE or a refused INVITE ends
// the record. Used when the relay gave the call's media up (its parties
// silent, or the office gone for good): without a BYE the phone system's
// party would sit in the call, in silence, for as long as it cares to.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class DialogEnds {
public:
    explicit DialogEnds(size_t capacity = 4096) : capacity_(capacity) {}

    // A request on its way from the local side into a tunnel.
    void fromLocal(const SipMessage& request);
    // A request out of a tunnel on its way to the local side.
    void fromTunnel(const SipMessage& request);
    // An answer to an INVITE on its way back: from the local side (its
    // Record-Route values above `ownRecordRoute`, which is this bridge's, are
    // the local side's) or from a tunnel.
    void localAnswer(const SipMessage& response, std::optional<size_t> ownRecordRoute);
    void tunnelAnswer(const SipMessage& response);

    struct Bye {
        std::string text;    // the request, without a Via: the stack adds its own
        std::string target;  // where it goes first: the first route, else the party
    };
    // The BYE that ends the confirmed dialog of the call toward the local
    // party; the record goes. Nothing when no such dialog is known.
    std::optional<Bye> end(const std::string& callId);

    size_t size();

private:
    struct Record {
        bool localCalled = false;         // the local party placed the call
        std::string tunnelParty;          // name-addr of the party beyond the tunnel, with its tag once known
        std::string localParty;           // name-addr of the local party, with its tag once known
        std::string localTarget;          // the local party's Contact URI
        std::vector<std::string> routes;  // toward the local party, first hop first
        uint32_t tunnelCseq = 0;          // the highest CSeq the party beyond the tunnel sent
        bool confirmed = false;           // a 2xx made the dialog
        uint64_t order = 0;               // for making room: oldest first
    };
    void makeRoom();

    const size_t capacity_;
    std::mutex lock_;
    std::map<std::string, Record> records_;  // by Call-ID
    uint64_t next_ = 0;
};

}  // namespace tunnel
