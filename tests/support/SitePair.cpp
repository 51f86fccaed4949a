/*
 * Builds the two-site layout and tears it down by running the `ip` program. The constructor first
 * clears leftovers, then makes the namespaces, the veth between them, addresses, loopbacks and
 * routes, and stops at the first command that fails; Ip keeps that command's text in error_. Join
 * later adds each host as a namespace of its own, cabled to a site or to another host. The
 * destructor calls Remove, which deletes every namespace by name. Enter switches the calling
 * thread's network namespace for a scope and switches it back when the scope ends.
 */
#include "support/SitePair.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include "platform/RunProgram.h"

namespace testsupport {

SitePair::SitePair() {
    const std::string id = std::to_string(::getpid());
    // With pid 4711 this gives "tevra-near-4711" and "tevra-far-4711", and the links "tvn4711" and
    // "tvf4711".
    near_ = "tevra-near-" + id;
    far_ = "tevra-far-" + id;
    // Interface names have at most 15 characters.
    nearLink_ = "tvn" + id;
    farLink_ = "tvf" + id;
    // Deletes namespaces left under these names by an earlier process with the same pid. At this
    // point no descriptors are open and hosts_ is empty, so only the deletes by name do anything.
    Remove();
    error_.clear();
    const std::string nearPrefix = std::string(kNearAddress) + "/24";
    const std::string farPrefix = std::string(kFarAddress) + "/24";
    // The pair is made with its ends already in the two sites, so no end is
    // ever left behind in the test's own namespace.
    ok_ = Ip({"netns", "add", near_}) && Ip({"netns", "add", far_}) &&
          Ip({"link", "add", nearLink_, "netns", near_, "type", "veth", "peer", "name", farLink_, "netns", far_}) &&
          Ip({"-n", near_, "addr", "add", nearPrefix, "dev", nearLink_}) &&
          Ip({"-n", far_, "addr", "add", farPrefix, "dev", farLink_}) &&
          Ip({"-n", near_, "link", "set", "lo", "up"}) && Ip({"-n", far_, "link", "set", "lo", "up"}) &&
          SetLink(true);
    // The descriptors are opened only after every command has succeeded. If either open fails, ok_
    // turns false, and Join then refuses to add hosts.
    if (ok_) {
        nearFd_ = ::open(("/run/netns/" + near_).c_str(), O_RDONLY | O_CLOEXEC);
        farFd_ = ::open(("/run/netns/" + far_).c_str(), O_RDONLY | O_CLOEXEC);
        ok_ = nearFd_ >= 0 && farFd_ >= 0;
        if (!ok_) error_ = "cannot open /run/netns/" + near_ + " or /run/netns/" + far_;
    }
}

SitePair::~SitePair() { Remove(); }

// The results of RunProgram are ignored, so namespaces that do not exist cost nothing. The
// descriptors are reset to -1 so that a second call does not close them again.
void SitePair::Remove() {
    if (nearFd_ >= 0) ::close(nearFd_);
    if (farFd_ >= 0) ::close(farFd_);
    nearFd_ = farFd_ = -1;
    for (Host& host : hosts_) {
        if (host.fd >= 0) ::close(host.fd);
        platform::RunProgram({"ip", "netns", "del", host.ns});
    }
    hosts_.clear();
    // Deleting a namespace deletes its end of the link, and with it the other
    // end. Either may not exist (a failed start, or nothing left over). Hosts
    // a dead process with our id added are found by their names.
    for (const std::string& ns : {near_, far_}) platform::RunProgram({"ip", "netns", "del", ns});
    const std::string id = std::to_string(::getpid());
    // Goes through every possible host name up to kMostHosts, not just the entries in hosts_, so
    // hosts of a dead process with this pid are removed too.
    for (int i = 0; i < kMostHosts; ++i) platform::RunProgram({"ip", "netns", "del", HostName(i, id)});
}

// For index 2 and id "4711" this gives "tevra-host2-4711".
std::string SitePair::HostName(int index, const std::string& id) {
    return "tevra-host" + std::to_string(index) + "-" + id;
}

const SitePair::Host* SitePair::AddHost(Site site, const std::string& hostAddress, const std::string& siteAddress) {
    return Join(site == Site::Near ? near_ : far_, hostAddress, siteAddress);
}

const SitePair::Host* SitePair::AddHostBehind(const Host& router, const std::string& hostAddress,
                                              const std::string& routerAddress) {
    const std::string routerNs = router.ns;  // hosts_ grows below
    // Forwarding is switched on inside the router's namespace. If that fails, no host is made and
    // error_ holds the command.
    if (!Ip({"netns", "exec", routerNs, "sysctl", "-qw", "net.ipv4.ip_forward=1"})) return nullptr;
    return Join(routerNs, hostAddress, routerAddress);
}

const SitePair::Host* SitePair::Join(const std::string& otherNs, const std::string& hostAddress,
                                     const std::string& siteAddress) {
    // The limit matches the loop in Remove, so Remove can find every host by its name. A pair that
    // is full returns null and leaves error_ unchanged.
    if (!ok_ || static_cast<int>(hosts_.size()) >= kMostHosts) return nullptr;
    const std::string id = std::to_string(::getpid());
    const std::string index = std::to_string(hosts_.size());
    Host host;
    host.ns = HostName(static_cast<int>(hosts_.size()), id);
    host.address = hostAddress;
    host.siteAddress = siteAddress;
    const std::string siteNs = otherNs;
    // Interface names have at most 15 characters.
    const std::string hostLink = "th" + index + "h" + id;
    host.link = hostLink;
    const std::string siteLink = "th" + index + "s" + id;
    host.siteLink = siteLink;
    hosts_.push_back(host);  // removed with the pair, also when a step below fails
    Host& added = hosts_.back();
    const bool made =
        Ip({"netns", "add", added.ns}) &&
        Ip({"link", "add", hostLink, "netns", added.ns, "type", "veth", "peer", "name", siteLink, "netns", siteNs}) &&
        Ip({"-n", added.ns, "addr", "add", hostAddress + "/24", "dev", hostLink}) &&
        Ip({"-n", siteNs, "addr", "add", siteAddress + "/24", "dev", siteLink}) &&
        Ip({"-n", added.ns, "link", "set", "lo", "up"}) && Ip({"-n", added.ns, "link", "set", hostLink, "up"}) &&
        Ip({"-n", siteNs, "link", "set", siteLink, "up"}) &&
        Ip({"-n", added.ns, "route", "replace", "default", "via", siteAddress, "dev", hostLink});
    // A host that failed stays in hosts_ with fd -1 and keeps its index, so the next host gets the
    // index after it.
    if (!made) return nullptr;
    added.fd = ::open(("/run/netns/" + added.ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (added.fd < 0) {
        error_ = "cannot open /run/netns/" + added.ns;
        return nullptr;
    }
    return &added;
}

bool SitePair::SetHostLink(const Host& host, bool up) {
    // Taking the link down ends the call there. Bringing it up also has to restore the default
    // route, which went away with the link.
    if (!Ip({"-n", host.ns, "link", "set", host.link, up ? "up" : "down"})) return false;
    return !up || Ip({"-n", host.ns, "route", "replace", "default", "via", host.siteAddress, "dev", host.link});
}

// For example, In("n", {"ping", "x"}) gives {"ip", "netns", "exec", "n", "ping", "x"}.
std::vector<std::string> SitePair::In(const std::string& ns, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
    return argv;
}

bool SitePair::SetLink(bool up) {
    const char* state = up ? "up" : "down";
    // If the near end fails, the far end is never touched.
    if (!Ip({"-n", near_, "link", "set", nearLink_, state}) || !Ip({"-n", far_, "link", "set", farLink_, state}))
        return false;
    // A link going down takes its routes with it.
    return !up || (Ip({"-n", near_, "route", "replace", "default", "via", kFarAddress, "dev", nearLink_}) &&
                   Ip({"-n", far_, "route", "replace", "default", "via", kNearAddress, "dev", farLink_}));
}

bool SitePair::Ip(std::vector<std::string> args) {
    args.insert(args.begin(), "ip");
    const platform::ProgramOutcome run = platform::RunProgram(args);
    // A command counts as a success only when it started and exited with 0.
    if (run.started && run.exitCode == 0) return true;
    // Only the first failure is kept, in the form "ip netns add X failed (exit 1): <output>".
    if (error_.empty()) {
        for (const std::string& arg : args) error_ += arg + " ";
        error_ += run.started ? "failed (exit " + std::to_string(run.exitCode) + "): " + run.output : "could not start";
    }
    return false;
}

// home_ is the namespace the thread is in now, kept so the destructor can return to it. entered_
// stays false if that cannot be opened, if the descriptor is negative, or if setns fails; the
// thread then stays where it was.
SitePair::Enter::Enter(int namespaceFd) : home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    entered_ = home_ >= 0 && namespaceFd >= 0 && ::setns(namespaceFd, CLONE_NEWNET) == 0;
}

SitePair::Enter::~Enter() {
    if (entered_) (void)::setns(home_, CLONE_NEWNET);
    if (home_ >= 0) ::close(home_);
}

}  // namespace testsupport
