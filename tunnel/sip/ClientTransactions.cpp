#include "tunnel/sip/ClientTransactions.h"

#include <sofia-sip/msg.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nta_stateless.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/nta_tport.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/tport_tag.h>

#include <cstdlib>
#include <cstring>

#include "tunnel/log/Logging.h"
#include "tunnel/sip/SofiaMessage.h"

namespace tunnel {
namespace {

// How long a request may still arrive again after its transaction ended
// (RFC 3261's 64 * T1).
constexpr std::chrono::seconds kRetransmissionWindow{32};

std::string BranchOf(const std::string& via) {
    const size_t at = via.find(";branch=");
    if (at == std::string::npos) return "";
    std::string branch = via.substr(at + 8);
    return branch.substr(0, branch.find_first_of(";, \t"));
}

// One transaction of the request: its top Via's branch, and for requests
// without a branch of RFC 3261, its Call-ID and CSeq. ACK and CANCEL belong
// to the INVITE they answer.
std::string TransactionKey(const SipMessage& request) {
    std::vector<std::string> vias = request.values(SipMessage::List::Via);
    std::string method = request.method();
    if (method == "ACK" || method == "CANCEL") method = "INVITE";
    return (vias.empty() ? std::string() : BranchOf(vias.front())) + "|" + request.callId() + "|" +
           std::to_string(request.cseq()) + "|" + method;
}

}  // namespace

ClientTransactions::~ClientTransactions() {
    for (auto& [key, record] : records_)
        if (record->orq) nta_outgoing_destroy(record->orq);
}

void ClientTransactions::forward(nta_agent_t* agent, const SipMessage& request, const std::string& target,
                                 bool byRoute) {
    const std::string key = TransactionKey(request);
    const std::string method = request.method();
    auto found = records_.find(key);
    Record* record = found == records_.end() ? nullptr : found->second.get();
    if (method == "CANCEL" && record && record->orq) {
        // As a proxy does: the CANCEL is answered here, and the INVITE it
        // names is cancelled on its own transaction toward the next hop.
        nta_outgoing_tcancel(record->orq, nullptr, nullptr, TAG_END());
        nta_outgoing_destroy(record->orq);  // the library finishes it on its own
        record->orq = nullptr;
        record->invite.reset();
        record->unanswered.reset();
        record->ended = std::chrono::steady_clock::now();
        record->inviteFailed = true;
        answer(request, 200, "OK");
        // The library keeps the 487 of a cancelled INVITE to itself, so the
        // INVITE is answered here too.
        answer(request, 487, "Request Terminated", "INVITE");
        return;
    }
    if (method == "ACK" && record && record->inviteFailed) return;  // the library acknowledged the failure itself
    if (method == "ACK" || method == "CANCEL") {
        // An ACK of a success has a branch of its own; a CANCEL of nothing
        // we know of goes on as it came (RFC 3261 16.10).
        msg_t* msg = msg_ref_create(request.impl().msg);
        if (!agent) msg_destroy(msg);
        if (!agent || nta_msg_tsend(agent, msg, URL_STRING_MAKE(target.c_str()), TAG_END()) != 0)
            logFailure(request.summary(), target, msg_errno(request.impl().msg), "no transport toward it");
        return;
    }
    if (record) {
        // A retransmission: the library retransmits on its own while the
        // transaction runs; once it has ended, the final answer goes again.
        if (!record->orq && !record->finalResponse.empty())
            if (auto response = SipMessage::parse(record->finalResponse)) deliver_(std::move(response));
        return;
    }
    auto fresh = std::make_unique<Record>();
    fresh->owner = this;
    fresh->agent = agent;
    fresh->key = key;
    fresh->method = method;
    fresh->target = target;
    fresh->summary = request.summary();
    if (method == "INVITE") {
        fresh->invite = std::make_shared<const SipMessage>(request);
        fresh->timerC = std::chrono::steady_clock::now() + TimerC();
    }
    if (byRoute && agent)
        fresh->unanswered = fresh->invite ? fresh->invite : std::make_shared<const SipMessage>(request);
    msg_t* msg = msg_ref_create(request.impl().msg);
    fresh->orq = agent ? nta_outgoing_mcreate(agent, &ClientTransactions::onResponse,
                                              reinterpret_cast<nta_outgoing_magic_t*>(fresh.get()),
                                              URL_STRING_MAKE(target.c_str()), msg, TAG_END())
                       : nullptr;
    if (!fresh->orq) {
        msg_destroy(msg);
        logFailure(fresh->summary, target, 0, "not a destination to send to");
        answer(request, 503, "Service Unavailable");
        return;
    }
    records_.emplace(key, std::move(fresh));
}

int ClientTransactions::onResponse(nta_outgoing_magic_t* magic, nta_outgoing_t* orq, const sip_t* sip) {
    auto* record = reinterpret_cast<Record*>(magic);
    msg_t* msg = nta_outgoing_getresponse(orq);
    if (!msg) return 0;
    std::unique_ptr<SipMessage> response = WrapMessage(msg);
    const int status = response->status();
    if (status >= 300 && nta_msg_is_internal(msg)) {
        // No answer from the next hop: the library made this one. Why, in
        // our own log; the library tells only its standard error.
        int error = 0;
        if (msg_t* request = nta_outgoing_getrequest(orq)) {
            error = msg_errno(request);
            msg_destroy(request);
        }
        if (status != 503) error = 0;  // only a failed send leaves its reason on the request
        logFailure(record->summary, record->target, error,
                   status == 408 ? std::string("no answer") : std::to_string(status) + " " + response->reason());
    }
    response->setAnswersOwnRequest();
    ClientTransactions* owner = record->owner;
    record->unanswered.reset();  // the next hop has a way back: it stays on this one
    if (status >= 200) owner->ended(*record, *response);
    else if (record->invite && !record->cancelled) record->timerC = std::chrono::steady_clock::now() + TimerC();
    owner->deliver_(std::move(response));
    return 0;
}

void ClientTransactions::ended(Record& record, const SipMessage& response) {
    if (!record.orq) return;
    nta_outgoing_destroy(record.orq);
    record.orq = nullptr;
    record.invite.reset();
    record.unanswered.reset();
    record.ended = std::chrono::steady_clock::now();
    if (record.method == "INVITE") record.inviteFailed = response.status() >= 300;
    else record.finalResponse = response.encode();
}

void ClientTransactions::answer(const SipMessage& request, int status, const std::string& reason,
                                const std::string& method) {
    std::unique_ptr<SipMessage> response = SipMessage::makeResponse(request, status, reason);
    if (!response) return;
    if (!method.empty()) response->setHeader("CSeq", std::to_string(request.cseq()) + " " + method);
    // Answers reach the bridge as if from the network: the top Via is the
    // one this stack would have put on the request.
    std::vector<std::string> vias = response->values(SipMessage::List::Via);
    vias.insert(vias.begin(), "SIP/2.0/UDP 127.0.0.1;branch=z9hG4bK-answered-here");
    response->setValues(SipMessage::List::Via, vias);
    response->setAnswersOwnRequest();
    deliver_(std::move(response));
}

void ClientTransactions::logFailure(const std::string& summary, const std::string& target, int error,
                                    const std::string& otherwise) {
    LP_LOG_NOMETHOD(LogSeverity::Error, 0,
                    "Can not send " << summary << " to " << target << ": " << (error ? std::strerror(error) : otherwise));
}

bool ClientTransactions::uses(const nta_agent_t* agent) const {
    for (const auto& [key, record] : records_)
        if (record->orq && record->agent == agent) return true;
    return false;
}

std::chrono::milliseconds ClientTransactions::TimerC() {
    static const std::chrono::milliseconds value = [] {
        const char* text = std::getenv("TEVRA_TUNNEL_TIMER_C_MS");
        const long ms = text ? std::atol(text) : 0;
        return std::chrono::milliseconds(ms > 0 ? ms : 185000);
    }();
    return value;
}

void ClientTransactions::runTimerC(Record& record, std::chrono::steady_clock::time_point now) {
    if (!record.orq || !record.invite) return;
    if (!record.cancelled) {
        if (now < record.timerC) return;
        if (nta_outgoing_status(record.orq) >= 100) {
            // RFC 3261 16.8: a provisional answer came, so the next hop hears
            // a CANCEL; the 487 it owes comes back as any answer does.
            record.cancelled = true;
            record.cancelledAt = now;
            nta_outgoing_tcancel(record.orq, nullptr, nullptr, TAG_END());
            LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                            "No final answer to " << record.summary << " from " << record.target << " within "
                                                  << TimerC().count() / 1000 << " s: cancelled");
            return;
        }
    } else if (now - record.cancelledAt < kRetransmissionWindow) {
        return;
    }
    // Nothing came at all, or nothing after the CANCEL: the caller hears
    // the best answer a proxy has without any, 408.
    logFailure(record.summary, record.target, 0, record.cancelled ? "no answer to its CANCEL" : "no answer");
    nta_outgoing_destroy(record.orq);
    record.orq = nullptr;
    record.ended = now;
    record.inviteFailed = true;
    answer(*record.invite, 408, "Request Timeout");
    record.invite.reset();
    record.unanswered.reset();
}

bool ClientTransactions::beginAgain(Record& record, nta_agent_t* agent) {
    // The library puts its Via on the message it sends: each transaction
    // gets a copy of the request as it came.
    SipMessage copy(*record.unanswered);
    msg_t* msg = msg_ref_create(copy.impl().msg);
    nta_outgoing_t* const old = record.orq;
    nta_outgoing_t* orq =
        nta_outgoing_mcreate(agent, &ClientTransactions::onResponse, reinterpret_cast<nta_outgoing_magic_t*>(&record),
                             URL_STRING_MAKE(record.target.c_str()), msg, TAG_END());
    if (!orq) {
        msg_destroy(msg);
        return false;
    }
    if (record.orq != old) {
        // An answer the library made at once (a send that failed) has ended
        // the transaction already.
        nta_outgoing_destroy(orq);
        return true;
    }
    // Nothing answered the old one: no CANCEL is owed, and no dialog can
    // have come of it. The library ends an INVITE's at once; a non-INVITE's
    // it lets run out its retransmissions (it has no way to end one early),
    // and drops any answer they get.
    nta_outgoing_destroy(old);
    record.orq = orq;
    record.agent = agent;
    return true;
}

std::vector<ClientTransactions::Moved> ClientTransactions::follow(
    const std::function<nta_agent_t*(const std::string& target)>& facing) {
    // The interface toward each next hop is looked up once, before any
    // transaction changes: the lookup may open the SIP port on a new address.
    std::map<std::string, nta_agent_t*> agents;
    for (const auto& [key, record] : records_)
        if (record->orq && record->unanswered) agents.emplace(record->target, nullptr);
    for (auto& [target, agent] : agents) agent = facing(target);
    std::vector<Moved> moved;
    for (auto& [key, record] : records_) {
        if (!record->orq || !record->unanswered) continue;
        const auto found = agents.find(record->target);
        if (found == agents.end() || !found->second || found->second == record->agent) continue;
        if (beginAgain(*record, found->second)) moved.push_back({record->summary, record->target, record->agent});
    }
    return moved;
}

void ClientTransactions::sweep() {
    const auto now = std::chrono::steady_clock::now();
    for (auto& [key, record] : records_) runTimerC(*record, now);
    for (auto it = records_.begin(); it != records_.end();) {
        if (!it->second->orq && now - it->second->ended > kRetransmissionWindow) it = records_.erase(it);
        else ++it;
    }
}

}  // namespace tunnel
