#pragma once
// The contacts that phones behind a bridge's tunnels registered with the
// phone system, each with the peer bridge (office) its REGISTER came through.
// Several offices may hang on one far bridge; a request from the phone
// system for one of their phones names no tunnel, only the phone's contact,
// and goes to the office that contact was registered through. Learned from
// the REGISTER requests that come out of the tunnels; a contact is forgotten
// at its expiry, when it is registered again with expiry 0, or when the
// table is full and it is the oldest.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "tunnel/conn/PeerLink.h"
#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class RegisteredContacts {
public:
    explicit RegisteredContacts(size_t capacity = 4096) : capacity_(capacity) {}

    // A REGISTER from a tunnel of `office`.
    void learn(const SipMessage& request, const PeerLinkHolder& office, int64_t nowSeconds);
    // The office through which a phone registered this URI (a contact, as a
    // request's Request-URI names it); nothing when none did.
    PeerLinkHolder officeOf(const std::string& uri, int64_t nowSeconds);

    size_t size();

private:
    struct Entry {
        PeerLinkHolder office;
        int64_t expiry = 0;
    };
    // user@host:port of a SIP URI, the host in lower case, 5060 for no port.
    static std::string keyOf(const SipUri& uri);
    void makeRoom(int64_t nowSeconds);

    const size_t capacity_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
};

}  // namespace tunnel
