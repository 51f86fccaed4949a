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

#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace tunnel {

namespace {
// A TCP connection that brought a message the library cannot parse is no
// longer read, so the peer's close is never seen and the descriptor would
// stay for good. The library sends a CRLF keep-alive (which every SIP peer
// ignores) on each connection at this interval; on one whose peer is gone it
// fails, and the library closes the connection.
constexpr unsigned kStreamProbeMs = 2000;
}  // namespace

uint32_t ResolveIPv4(const std::string& host) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) return ntohl(parsed.s_addr);
    // A lookup blocks the thread that makes it, for seconds when no name
    // server answers; a name that did not resolve is not asked again for a
    // while, so requests to it do not hold up everything behind them.
    using Clock = std::chrono::steady_clock;
    static std::mutex lock;
    static std::map<std::string, Clock::time_point> unresolved;
    {
        std::lock_guard guard(lock);
        auto known = unresolved.find(host);
        if (known != unresolved.end()) {
            if (Clock::now() < known->second) return 0;
            unresolved.erase(known);
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) {
        std::lock_guard guard(lock);
        if (unresolved.size() >= 1000) unresolved.clear();
        unresolved[host] = Clock::now() + std::chrono::seconds(30);
        return 0;
    }
    const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    ::freeaddrinfo(found);
    return address;
}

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
    if (!routed) return "";
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
}

nta_agent_t* InterfaceTransports::create(su_root_t* root, nta_message_f* callback, nta_agent_magic_t* magic,
                                         uint16_t port, const std::vector<std::string>& addresses,
                                         std::vector<std::string>& failed) {
    port_ = port;
    agent_ = nta_agent_create(root, reinterpret_cast<url_string_t*>(-1), callback, magic, NTATAG_UA(0),
                              NTATAG_SERVER_RPORT(1), TPTAG_KEEPALIVE(kStreamProbeMs), TAG_END());
    if (!agent_) return nullptr;
    for (const std::string& address : addresses) {
        if (open(address))
            current_.insert(address);
        else
            failed.push_back(address);
    }
    if (opened_.empty()) {
        failed.clear();
        const std::string all = "sip:*:" + std::to_string(port_);
        if (nta_agent_add_tport(agent_, URL_STRING_MAKE(all.c_str()), TPTAG_IDENT("*all"),
                                TPTAG_KEEPALIVE(kStreamProbeMs), TAG_END()) != 0) {
            nta_agent_destroy(agent_);
            agent_ = nullptr;
            return nullptr;
        }
        wildcard_ = true;
    }
    return agent_;
}

bool InterfaceTransports::open(const std::string& address) {
    if (opened_.count(address)) return true;
    const std::string url = "sip:" + address + ":" + std::to_string(port_);
    if (nta_agent_add_tport(agent_, URL_STRING_MAKE(url.c_str()), TPTAG_IDENT(address.c_str()),
                            TPTAG_KEEPALIVE(kStreamProbeMs), TAG_END()) != 0)
        return false;
    opened_.insert(address);
    return true;
}

InterfaceTransports::Added InterfaceTransports::add(const std::vector<std::string>& addresses) {
    Added added;
    if (!agent_ || wildcard_) return added;  // all addresses, later ones too, are listened on already
    for (const std::string& address : addresses) {
        const bool known = opened_.count(address) != 0;
        if (open(address)) {
            current_.insert(address);
            failing_.erase(address);
            if (!known) added.opened.push_back(address);
        } else if (failing_.insert(address).second) {
            added.failed.push_back(address);
        }
    }
    return added;
}

void InterfaceTransports::keepOnly(const std::vector<std::string>& addresses) {
    std::set<std::string> kept;
    for (const std::string& address : addresses)
        if (current_.count(address)) kept.insert(address);
    current_.swap(kept);
}

const char* InterfaceTransports::nameToward(const std::string& host) const {
    if (!agent_ || wildcard_) return nullptr;
    std::string source = sourceToward(host);
    // A party on this very host (the softphone beside its service) is
    // reached through loopback, and sees its outbound proxy's address in the
    // Via of what it gets.
    const uint32_t destination = ResolveIPv4(host);
    if (!source.empty() && ResolveIPv4(source) == destination && current_.count("127.0.0.1")) source = "127.0.0.1";
    const auto found = opened_.find(source);
    if (found == opened_.end() || !current_.count(*found)) return nullptr;
    return found->c_str();
}

tport_t* InterfaceTransports::toward(const std::string& host, const std::string& protocol) const {
    const char* name = nameToward(host);
    if (!name) return nullptr;
    for (tport_t* tp = tport_primaries(nta_agent_tports(agent_)); tp; tp = tport_next(tp)) {
        const char* ident = tport_ident(tp);
        const tp_name_t* tpn = tport_name(tp);
        if (ident && ::strcmp(ident, name) == 0 && tpn && tpn->tpn_proto &&
            ::strcasecmp(tpn->tpn_proto, protocol.c_str()) == 0)
            return tp;
    }
    return nullptr;
}

}  // namespace tunnel
