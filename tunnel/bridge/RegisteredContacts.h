#pragma once
// The contacts that phones behind a bridge's tunnels registered with the
// phone system, each with the peer bridge (office) its REGISTER came through.
// Several offices may hang on one far bridge; a request from the phone
// system for one of their phones names no tunnel, only the phone's contact,
// and goes to the office that contact was registered through. Learned from
// the registrar's 2xx to the REGISTERs that come out of the tunnels: a
// REGISTER alone proves nothing (anyone who reaches an office's SIP port can
// send one naming another's phone), and one the registrar refuses changes
// nothing it holds.
//
// The phone system names a phone by its contact's user, host and port, with
// or without the contact's parameters, so the table is keyed by those. A
// phone may hold several bindings under one such key (a softphone that
// logged in again registers a new rinstance and removes its old one): each
// binding is kept apart, as the registrar keeps it, and the key is forgotten
// only when its last binding expires or is registered again with expiry 0,
// or when the table is full and it is the oldest.
//
// The table outlives the service: save() gives the entries of offices that
// can be told apart (their hellos prove an instance) as text for the
// service's state folder, one line a key with its latest expiry, and
// restore() takes them back after a restart. A restored entry knows its
// office by name, ID and instance until the office's tunnel is back; a
// phone's next REGISTER ties it to that tunnel's link again. Which bindings
// a restored key held is not kept, so it lasts until its saved expiry
// whatever bindings are removed meanwhile: a key that outlives its phone
// leads nowhere the phone system sends to, one lost early loses calls.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tunnel/conn/PeerLink.h"
#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class RegisteredContacts {
public:
    explicit RegisteredContacts(size_t capacity = 4096) : capacity_(capacity) {}

    // What a REGISTER asks of the registrar: each binding it names, with the
    // lifetime it asks for (0 removes it). A "*" is not among them: it
    // removes every binding of the user, those of phones in other offices
    // too, so they run out on their own instead, which loses no call.
    struct Asked {
        struct Binding {
            std::string key;      // see keyOf
            std::string binding;  // see bindingOf
            int64_t lifetime = 0;
        };
        std::vector<Binding> bindings;
        // Roughly what it holds, to bound what waits for answers.
        size_t bytes() const;
    };
    static Asked asked(const SipMessage& request);

    // The registrar's 2xx (`accepted`) to a REGISTER that asked `asked`
    // through a tunnel of `office` from `address` (the office's address as
    // the tunnel shows it). Only the bindings the REGISTER named change,
    // each as the 2xx lists it (its expires, or the 2xx's Expires, or as
    // asked; found as a registrar compares contacts, so a parameter it adds
    // of its own hides none); one the 2xx leaves out is one the registrar
    // does not hold. A
    // registrar lists every binding of the user, other phones' in other
    // offices among them: those are not this office's to learn. A 2xx that
    // lists no contact at all (some registrars answer so) took them as
    // asked. True when a contact is new, or went to another office or away:
    // a change worth keeping at once.
    bool learn(const Asked& asked, const SipMessage& accepted, const PeerLinkHolder& office, int64_t nowSeconds,
               const std::string& address = "");
    // A REGISTER the registrar took as asked.
    bool learn(const SipMessage& request, const PeerLinkHolder& office, int64_t nowSeconds,
               const std::string& address = "");
    // The office link through which a phone registered this URI (a contact,
    // as a request's Request-URI names it); nothing when none did, or when
    // the entry was restored and no REGISTER has come through since.
    PeerLinkHolder officeOf(const std::string& uri, int64_t nowSeconds);
    // Whether the URI was registered through `office`: its very link, or a
    // link of the same name, ID and (non-zero) instance.
    bool registeredThrough(const std::string& uri, const PeerLink& office, int64_t nowSeconds);

    // Whether the URI was registered through an office other than `office`
    // (whose tunnel comes from `address`) while the table holds the contacts
    // of several offices. An office that comes back under another instance
    // from the same address (its service could not keep its instance) is
    // taken for the same: with one office alone, every contact is that
    // office's, whatever it was called before.
    bool registeredThroughAnother(const std::string& uri, const PeerLink& office, const std::string& address,
                                  int64_t nowSeconds);

    size_t size();

    // Whether the entries changed since the last call (and so want saving).
    bool takeChanged();
    // The unexpired entries of offices with an instance, one a line.
    std::string save(int64_t nowSeconds);
    struct Restored {
        size_t entries = 0;  // taken
        size_t refused = 0;  // lines that were not entries
        std::string error;   // the whole text refused: why
    };
    // Entries from text that save() wrote; expired ones are left out, broken
    // lines are counted and skipped, a text of another kind is refused whole.
    // Entries learned meanwhile are kept over restored ones.
    Restored restore(const std::string& text, int64_t nowSeconds);

private:
    struct Entry {
        PeerLinkHolder link{};  // empty for an entry restored from a save
        std::string name{};
        uint32_t id = 0;
        uint32_t instance = 0;
        int64_t expiry = 0;                         // the latest of the bindings' and the restored one
        std::string address{};                      // of the office's tunnel, when known
        std::map<std::string, int64_t> bindings{};  // expiry by bindingOf
        int64_t restoredExpiry = 0;                 // of the unknown bindings of a restored entry
    };
    // user@host:port of a SIP URI, the host in lower case, 5060 for no port.
    static std::string keyOf(const SipUri& uri);
    // One binding of a key: the whole contact URI, compared as a registrar
    // compares contacts (the host and the parameters without regard to
    // case, the parameters in any order).
    static std::string bindingOf(const SipUri& uri);
    // Drops the bindings over by now; the entry's expiry follows the rest.
    static void settle(Entry& entry, int64_t nowSeconds);
    // One binding of `key` set to last `lifetime` more seconds through
    // `office` (0: removed), under the lock; links let go of are left in
    // `replaced`, to be released after it. True as for learn.
    bool apply(const Asked::Binding& binding, int64_t lifetime, const PeerLinkHolder& office, int64_t nowSeconds,
               const std::string& address, std::vector<PeerLinkHolder>& replaced);
    bool learnAs(const Asked& asked, const std::map<std::string, int64_t>* listed, const PeerLinkHolder& office,
                 int64_t nowSeconds, const std::string& address);
    void makeRoom(int64_t nowSeconds);
    const Entry* find(const std::string& uri, int64_t nowSeconds);
    static bool sameOffice(const Entry& entry, const PeerLink& office);
    static bool sameOffice(const Entry& a, const Entry& b);

    const size_t capacity_;
    std::mutex lock_;
    std::map<std::string, Entry> entries_;
    bool changed_ = false;
};

}  // namespace tunnel
