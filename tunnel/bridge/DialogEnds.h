#pragma once
// What a bridge must know of each call through it to end the call toward
// both its parties: the dialog's Call-ID and tags, each party's target and
// the route set toward it from this bridge (toward the local party the
// Record-Route values that the local side added, toward the party beyond
// the tunnel those added beyond it), the CSeq each party has reached, and
// the tunnel the call went through. Learned from the INVITE, its 2xx and the
// requests of the dialog as they pass; a BYE or a refused INVITE ends the
// record. Used when the relay gave the call's media up (its parties silent,
// or the office gone for good) and when the service stops: without a BYE
// each party would sit in the call, in silence, for as long as it cares to.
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

    // A request on its way from the local side into the tunnel `tunnelKey`.
    void fromLocal(const SipMessage& request, const std::string& tunnelKey = "");
    // A request out of the tunnel `tunnelKey` on its way to the local side.
    void fromTunnel(const SipMessage& request, const std::string& tunnelKey = "");
    // An answer to an INVITE on its way back: from the local side (its
    // Record-Route values above `ownRecordRoute`, which is this bridge's, are
    // the local side's) or from a tunnel (its lowest `localRecordRoutes`
    // values are those its request collected on the local side).
    void localAnswer(const SipMessage& response, std::optional<size_t> ownRecordRoute);
    void tunnelAnswer(const SipMessage& response, size_t localRecordRoutes = 0);

    struct Bye {
        std::string text;    // the request, without a Via: the stack adds its own
        std::string target;  // where it goes first: the first route, else the party
    };
    // The BYEs that end the confirmed dialog of the call: toward the local
    // party on behalf of the party beyond the tunnel, and into the tunnel
    // toward that party on behalf of the local one (its target is left
    // empty: the tunnel takes it, and the bridge beyond routes it by its
    // Request-URI and Routes). The record goes. Nothing where no such
    // dialog is known.
    struct Ends {
        std::optional<Bye> local;
        std::optional<Bye> tunnel;
        std::string tunnelKey;  // the tunnel the call went through
    };
    Ends endBoth(const std::string& callId);
    // Toward the local party only.
    std::optional<Bye> end(const std::string& callId) { return endBoth(callId).local; }
    // Whether the message belongs to the call's confirmed dialog (its tags
    // are the two parties'): a response to a re-INVITE, not to a first one.
    bool inConfirmedDialog(const SipMessage& message);
    // The Call-IDs of the confirmed dialogs.
    std::vector<std::string> confirmedCalls();

    size_t size();

private:
    struct Record {
        bool localCalled = false;         // the local party placed the call
        std::string tunnelParty;          // name-addr of the party beyond the tunnel, with its tag once known
        std::string localParty;           // name-addr of the local party, with its tag once known
        std::string localTarget;          // the local party's Contact URI
        std::vector<std::string> routes;  // toward the local party, first hop first
        std::string tunnelTarget;         // the party beyond the tunnel's Contact URI
        std::vector<std::string> tunnelRoutes;  // toward the party beyond the tunnel, first hop first
        std::string tunnelKey;
        uint32_t tunnelCseq = 0;          // the highest CSeq the party beyond the tunnel sent
        uint32_t localCseq = 0;           // the highest CSeq the local party sent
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
