#pragma once
// Two sites joined by one cable, for tests across a link between them: two
// network namespaces the test makes, joined by a veth pair. "Near" is the
// office (the softphone, the tunnel service that connects out), "far" the
// phone system's site (the far tunnel service, the registrar and its users).
// Each has its own loopback and a default route over the link, so route
// lookups find the link; neither forwards, so nothing goes anywhere but the
// other site. The cable can be pulled and plugged in again.
//
// The names carry the process id, so test programs running side by side
// never meet. Both namespaces, and with them the link, go when the object
// goes, also after a failed assertion; leftovers of an earlier process that
// had the same id and died without its clean-up are removed first.
//
// A program runs in a site through `ip netns exec` (In); a thread enters a
// site for a scope (Enter), and the sockets it opens and the processes it
// starts there belong to that site. `ip` runs without a shell.
//
// Customers' sites have more hosts than the two tunnel hosts: a phone system
// on a host of its own behind the far tunnel host, an outsider on the far
// site's internet side, a second office. AddHost joins such a host by a cable
// of its own to one site only. Sites do not forward, so a host reaches the
// addresses of the site it hangs on and nothing beyond it: the office never
// reaches a phone system behind the far host except through the tunnel.
#include <deque>
#include <string>
#include <vector>

namespace testsupport {

class SitePair {
public:
    static constexpr const char* kNearAddress = "10.231.0.1";
    static constexpr const char* kFarAddress = "10.231.0.2";

    SitePair();
    ~SitePair();
    SitePair(const SitePair&) = delete;
    SitePair& operator=(const SitePair&) = delete;

    // False when the sites could not be made (making namespaces needs
    // root); Error() then holds the failed command and what it printed.
    bool Ok() const { return ok_; }
    const std::string& Error() const { return error_; }

    // The namespaces' names, for `ip netns exec` and `ip -n`.
    const std::string& Near() const { return near_; }
    const std::string& Far() const { return far_; }
    // Open descriptors of the namespaces, for Enter.
    int NearFd() const { return nearFd_; }
    int FarFd() const { return farFd_; }

    // argv run inside the namespace ns.
    static std::vector<std::string> In(const std::string& ns, std::vector<std::string> argv);

    // Pulls the cable (false: both ends go down, nothing passes) or plugs it
    // in again (true: both ends up, the default routes back).
    bool SetLink(bool up);

    enum class Site { Near, Far };
    struct Host {
        std::string ns;           // for `ip netns exec` and `ip -n`
        int fd = -1;              // for Enter
        std::string address;      // the host's own address on its cable
        std::string siteAddress;  // the site's address on that cable
        std::string link;         // the host's end of its cable
        std::string siteLink;     // the site's end of it
    };
    // A host joined only to `site`, by a cable whose /24 holds hostAddress
    // (the host's end) and siteAddress (the site's end, a second interface
    // of that site); the host's default route points at the site. Null when
    // it could not be made (Error() says why). Gone with the pair.
    const Host* AddHost(Site site, const std::string& hostAddress, const std::string& siteAddress);
    // A host on a network of its own behind `router` (a host of the pair),
    // joined to it by a cable whose /24 holds hostAddress and routerAddress;
    // the router forwards between its cables, and the new host's default
    // route points at it. Which site routes that network to the router is
    // the test's layout to say. Null when it could not be made.
    const Host* AddHostBehind(const Host& router, const std::string& hostAddress, const std::string& routerAddress);
    // Pulls a host's cable (false) or plugs it in again (true, its default
    // route back), as SetLink does for the link between the sites.
    bool SetHostLink(const Host& host, bool up);

    // The calling thread in a namespace for the scope.
    class Enter {
    public:
        explicit Enter(int namespaceFd);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        bool Ok() const { return entered_; }

    private:
        int home_;
        bool entered_ = false;
    };

private:
    // `ip` with these arguments; a failure is kept in error_ (the first one).
    bool Ip(std::vector<std::string> args);
    // A new host cabled to the namespace `otherNs`, whose end gets otherAddress.
    const Host* Join(const std::string& otherNs, const std::string& hostAddress, const std::string& otherAddress);
    void Remove();
    static constexpr int kMostHosts = 8;
    static std::string HostName(int index, const std::string& id);

    std::string near_, far_, nearLink_, farLink_;
    std::deque<Host> hosts_;  // a deque: AddHost hands out pointers
    int nearFd_ = -1, farFd_ = -1;
    bool ok_ = false;
    std::string error_;
};

}  // namespace testsupport
