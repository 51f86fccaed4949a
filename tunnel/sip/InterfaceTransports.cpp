/*
 * Keeps one SIP agent per local IPv4 address on a shared port, or one agent on all addresses when
 * none could be opened, and picks the agent for a destination by asking the routing table which
 * source address the system would use toward it. create opens the first set and stores what later
 * opens need; add and keepOnly follow addresses as they come and go. Agents of addresses that went
 * away wait in leaving_ until letGo finds them idle; closeAll destroys everything.
 */
#include "tunnel/sip/InterfaceTransports.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sofia-sip/nta_tport.h>
#include <sofia-sip/sip_tag.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/tport_tag.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/sipparse/SipMessageClass.h"
#include "tunnel/sip/HostNames.h"

namespace tunnel {

// A TCP connection that stays silent this long is closed (a peer that
// vanished, one that sent what the library cannot parse and is no longer
// read, a stranger holding descriptors); so is one a message has not come
// whole on in that time. TEVRA_TUNNEL_TCP_IDLE_MS shortens it for tests.
unsigned InterfaceTransports::StreamIdleMs() {
    // Read once; a missing, zero, negative or non-numeric value gives 120000 ms.
    static const unsigned value = [] {
        const char* text = std::getenv("TEVRA_TUNNEL_TCP_IDLE_MS");
        const long ms = text ? std::atol(text) : 0;
        return ms > 0 ? static_cast<unsigned>(ms) : 120000u;
    }();
    return value;
}

// Never blocks: 0 both for a name that did not resolve and for one still being looked up, so such
// a host gets no source address.
uint32_t ResolveIPv4(const std::string& host) { return HostNames::Known(host).value_or(0); }

std::string InterfaceTransports::sourceToward(const std::string& host) {
    const uint32_t destination = ResolveIPv4(host);
    if (destination == 0) return "";
    int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return "";
    // Connecting a datagram socket sends nothing; it only asks the routing
    // table which source address it would use.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(destination);
    to.sin_port = htons(5060);
    sockaddr_in local{};
    socklen_t length = sizeof local;
    const bool routed = ::connect(probe, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                        ::getsockname(probe, reinterpret_cast<sockaddr*>(&local), &length) == 0;
    ::close(probe);
    // Any failure, as with no route to the destination, yields an empty source, which matches no
    // listened address.
    if (!routed) return "";
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
}

nta_agent_t* InterfaceTransports::open(const std::string& url) {
    // The listening transport comes only from url in the next call; the tags here set proxy rather
    // than user-agent behaviour, the platform's message class and size limit, and the caller's
    // timer C.
    nta_agent_t* agent =
        nta_agent_create(root_, reinterpret_cast<url_string_t*>(-1), callback_, magic_, NTATAG_UA(0),
                         NTATAG_SERVER_RPORT(1), NTATAG_TIMER_C(timerCMs_), TPTAG_IDLE(StreamIdleMs()),
                         TPTAG_TIMEOUT(StreamIdleMs()), NTATAG_MCLASS(platform::sipparse::SipMessageClass()),
                         NTATAG_MAXSIZE(platform::sipparse::kMaxMessageBytes), TAG_END());
    if (!agent) return nullptr;
    if (nta_agent_add_tport(agent, URL_STRING_MAKE(url.c_str()), TPTAG_IDLE(StreamIdleMs()),
                            TPTAG_TIMEOUT(StreamIdleMs()), TAG_END()) != 0) {
        // A transport that cannot be added leaves no agent behind.
        nta_agent_destroy(agent);
        return nullptr;
    }
    return agent;
}

bool InterfaceTransports::create(su_root_t* root, nta_message_f* callback, nta_agent_magic_t* magic, uint16_t port,
                                 unsigned timerCMs, const std::vector<std::string>& addresses,
                                 std::vector<std::string>& failed) {
    root_ = root;
    callback_ = callback;
    magic_ = magic;
    port_ = port;
    timerCMs_ = timerCMs;
    for (const std::string& address : addresses) {
        if (current_.count(address)) continue;
        if (nta_agent_t* agent = open("sip:" + address + ":" + std::to_string(port_)))
            current_[address] = agent;
        else
            failed.push_back(address);
    }
    // Not one address opened: a single wildcard agent listens on all of them, so the individual
    // failures are not reported; false only when that fails too.
    if (current_.empty()) {
        failed.clear();
        wildcard_ = open("sip:*:" + std::to_string(port_));
        return wildcard_ != nullptr;
    }
    return true;
}

InterfaceTransports::Added InterfaceTransports::add(const std::vector<std::string>& addresses) {
    Added added;
    if (wildcard_) return added;  // all addresses, later ones too, are listened on already
    for (const std::string& address : addresses) {
        if (current_.count(address)) continue;
        auto back = leaving_.find(address);
        if (back != leaving_.end()) {
            // Came back before its agent was closed: it never stopped listening.
            current_.insert(*back);
            leaving_.erase(back);
            continue;
        }
        if (nta_agent_t* agent = open("sip:" + address + ":" + std::to_string(port_))) {
            current_[address] = agent;
            failing_.erase(address);
            added.opened.push_back(address);
        } else if (failing_.insert(address).second) {
            added.failed.push_back(address);
        }
    }
    return added;
}

void InterfaceTransports::keepOnly(const std::vector<std::string>& addresses) {
    const std::set<std::string> kept(addresses.begin(), addresses.end());
    for (auto it = current_.begin(); it != current_.end();) {
        if (kept.count(it->first)) {
            ++it;
            continue;
        }
        // The agent stays open in leaving_ so transactions under way on it can end; letGo closes
        // it later.
        leaving_.insert(*it);
        it = current_.erase(it);
    }
    // A forgotten failure is reported again if the address returns and fails once more.
    for (auto it = failing_.begin(); it != failing_.end();) it = kept.count(*it) ? std::next(it) : failing_.erase(it);
}

std::vector<std::string> InterfaceTransports::letGo(const std::function<bool(nta_agent_t*)>& busy) {
    std::vector<std::string> gone;
    for (auto it = leaving_.begin(); it != leaving_.end();) {
        if (busy(it->second)) {
            ++it;
            continue;
        }
        nta_agent_destroy(it->second);
        gone.push_back(it->first);
        it = leaving_.erase(it);
    }
    return gone;
}

void InterfaceTransports::closeAll() {
    // Leaving agents are destroyed too, busy or not.
    for (auto* agents : {&current_, &leaving_}) {
        for (auto& [address, agent] : *agents) nta_agent_destroy(agent);
        agents->clear();
    }
    if (wildcard_) nta_agent_destroy(wildcard_);
    wildcard_ = nullptr;
}

const std::string* InterfaceTransports::addressToward(const std::string& host) const {
    std::string source = sourceToward(host);
    // A party on this very host (the softphone beside its service) is
    // reached through loopback, and sees its outbound proxy's address in the
    // Via of what it gets.
    const uint32_t destination = ResolveIPv4(host);
    if (!source.empty() && ResolveIPv4(source) == destination && current_.count("127.0.0.1")) source = "127.0.0.1";
    const auto found = current_.find(source);
    // The pointer is the map's own key, valid while that address stays in current_; with the
    // wildcard current_ is empty and this is null.
    return found == current_.end() ? nullptr : &found->first;
}

nta_agent_t* InterfaceTransports::agentToward(const std::string& host) const {
    if (nta_agent_t* agent = agentFacing(host)) return agent;
    return current_.empty() ? nullptr : current_.begin()->second;
}

nta_agent_t* InterfaceTransports::agentFacing(const std::string& host) const {
    if (wildcard_) return wildcard_;
    const std::string* address = addressToward(host);
    // Null when the source toward host is not an address listened on, including when host is not
    // known yet.
    return address ? current_.at(*address) : nullptr;
}

nta_agent_t* InterfaceTransports::agentOn(const std::string& address) const {
    const auto found = current_.find(address);
    return found == current_.end() ? nullptr : found->second;
}

std::string InterfaceTransports::addressOf(const nta_agent_t* agent) const {
    // Leaving agents are searched too, so one still finishing transactions keeps its address; the
    // wildcard and unknown agents give an empty string.
    for (const auto* agents : {&current_, &leaving_})
        for (const auto& [address, each] : *agents)
            if (each == agent) return address;
    return "";
}

tport_t* InterfaceTransports::toward(const std::string& host, const std::string& protocol) const {
    if (wildcard_) return nullptr;
    const std::string* address = addressToward(host);
    if (!address) return nullptr;
    for (tport_t* tp = tport_primaries(nta_agent_tports(current_.at(*address))); tp; tp = tport_next(tp)) {
        const tp_name_t* tpn = tport_name(tp);
        // Compared without case, so tcp matches TCP.
        if (tpn && tpn->tpn_proto && ::strcasecmp(tpn->tpn_proto, protocol.c_str()) == 0) return tp;
    }
    return nullptr;
}

}  // namespace tunnel
