#include "tunnel/sip/RequestArrivals.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nta_tport.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_addrinfo.h>

#include <cctype>

namespace tunnel {
namespace {

// How long a request may arrive again, and so be answered again, after its
// transaction ended (64 * T1).
constexpr std::chrono::seconds kRetransmissionWindow{32};
// A non-INVITE ends within 64 * T1 of its start; its answer may then still
// be on its way through the tunnel.
constexpr std::chrono::seconds kNonInviteLifetime{64};

std::string Lower(const char* text) {
    std::string lower = text ? text : "";
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

}  // namespace

std::optional<std::string> RequestArrivals::KeyOf(const sip_t* sip) {
    if (!sip || !sip->sip_via || !sip->sip_call_id || !sip->sip_cseq) return std::nullopt;
    const sip_via_t* via = sip->sip_via;
    std::string key = (via->v_branch ? via->v_branch : "") + std::string("|") + Lower(via->v_host) + ":" +
                      (via->v_port ? via->v_port : "") + "|" + (sip->sip_call_id->i_id ? sip->sip_call_id->i_id : "") +
                      "|" + std::to_string(sip->sip_cseq->cs_seq) + " " +
                      (sip->sip_cseq->cs_method_name ? sip->sip_cseq->cs_method_name : "");
    return key;
}

void RequestArrivals::remember(nta_agent_t* agent, msg_t* msg, Clock::time_point now) {
    const sip_t* sip = sip_object(msg);
    if (!agent || !sip || !sip->sip_request || sip->sip_request->rq_method == sip_method_ack) return;
    tport_t* transport = tport_delivered_by(nta_agent_tports(agent), msg);
    const su_addrinfo_t* from = msg_addrinfo(msg);
    if (!transport || !from || !from->ai_addr || from->ai_addr->sa_family != AF_INET) return;
    const std::optional<std::string> key = KeyOf(sip);
    if (!key) return;
    const auto* source = reinterpret_cast<const sockaddr_in*>(from->ai_addr);
    char host[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &source->sin_addr, host, sizeof host);

    auto found = records_.find(*key);
    if (found != records_.end()) {
        // The same request again: from its own host (a retransmission, or
        // a new connection of the party) it is answered there from now on,
        // for no longer than before; another host naming it is not given
        // the answers.
        Arrival& known = found->second.arrival;
        if (known.host != host) return;
        tport_t* previous = known.transport;
        known.agent = agent;
        known.transport = tport_ref(transport);
        known.port = ntohs(source->sin_port);
        if (previous) tport_unref(previous);
        return;
    }
    if (records_.size() >= most_) sweep(now);
    // Full (a spray of requests): the record that would go first goes now.
    if (records_.size() >= most_ && !expiries_.empty()) dropFirst();

    Record record;
    record.arrival.agent = agent;
    record.arrival.transport = tport_ref(transport);
    record.arrival.host = host;
    record.arrival.port = ntohs(source->sin_port);
    record.arrival.sentByPort = sip->sip_via->v_port ? sip->sip_via->v_port : "";
    const bool invite = sip->sip_request->rq_method == sip_method_invite;
    const Clock::time_point expires =
        now + (invite ? std::chrono::duration_cast<Clock::duration>(inviteLifetime_) : kNonInviteLifetime);
    auto it = records_.emplace(*key, std::move(record)).first;
    it->second.byExpiry = expiries_.emplace(expires, *key);
}

const RequestArrivals::Arrival* RequestArrivals::find(msg_t* msg) const {
    const std::optional<std::string> key = KeyOf(sip_object(msg));
    if (!key) return nullptr;
    auto found = records_.find(*key);
    return found == records_.end() ? nullptr : &found->second.arrival;
}

void RequestArrivals::answered(msg_t* response, Clock::time_point now) {
    const sip_t* sip = sip_object(response);
    if (!sip || !sip->sip_status || sip->sip_status->st_status < 200) return;
    const std::optional<std::string> key = KeyOf(sip);
    if (!key) return;
    auto found = records_.find(*key);
    if (found == records_.end()) return;
    setExpiry(found->second, *key, now + kRetransmissionWindow);
    // A connection held by a record could never go idle. Once the final
    // answer is out, a later copy (a 2xx sent again) is sent through the
    // listening transport, which takes the party's connection while it is
    // open; the connection itself may close at its idle limit.
    Arrival& arrival = found->second.arrival;
    if (arrival.transport && tport_is_secondary(arrival.transport)) {
        tport_t* connection = arrival.transport;
        arrival.transport = tport_ref(tport_parent(connection));
        tport_unref(connection);
    }
}

void RequestArrivals::setExpiry(Record& record, const std::string& key, Clock::time_point expires) {
    expiries_.erase(record.byExpiry);
    record.byExpiry = expiries_.emplace(expires, key);
}

void RequestArrivals::erase(std::unordered_map<std::string, Record>::iterator it) {
    if (it == records_.end()) return;
    expiries_.erase(it->second.byExpiry);
    if (it->second.arrival.transport) tport_unref(it->second.arrival.transport);
    records_.erase(it);
}

void RequestArrivals::forget(const nta_agent_t* agent) {
    for (auto it = records_.begin(); it != records_.end();) {
        auto next = std::next(it);
        if (it->second.arrival.agent == agent) erase(it);
        it = next;
    }
}

void RequestArrivals::sweep(Clock::time_point now) {
    while (!expiries_.empty() && expiries_.begin()->first <= now) dropFirst();
}

void RequestArrivals::dropFirst() {
    auto it = records_.find(expiries_.begin()->second);
    if (it == records_.end())
        expiries_.erase(expiries_.begin());
    else
        erase(it);
}

void RequestArrivals::clear() {
    for (auto& [key, record] : records_)
        if (record.arrival.transport) tport_unref(record.arrival.transport);
    records_.clear();
    expiries_.clear();
}

}  // namespace tunnel
