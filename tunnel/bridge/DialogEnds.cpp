#include "tunnel/bridge/DialogEnds.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "tunnel/bridge/NameAddress.h"

namespace tunnel {
namespace {

// A bare value's parameters are the header's, not the URI's: they stay off
// the request URI and the route a BYE is sent to.
std::string UriOf(const std::string& value) {
    if (std::optional<std::string> uri = BracketedUri(value)) return *uri;
    return value.substr(0, value.find(';'));
}

// What may stand in a header line we write: no line breaks of a peer's making.
bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }

// The tag of a From or To value ("" when it has none).
std::string TagOf(const std::string& value) {
    std::string lower = value;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t close = lower.rfind('>');
    const size_t at = lower.find(";tag=", close == std::string::npos ? 0 : close);
    if (at == std::string::npos) return "";
    const size_t start = at + 5;
    const size_t end = value.find_first_of("; \t", start);
    return value.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

void DialogEnds::makeRoom() {
    if (records_.size() < capacity_) return;
    auto oldest = std::min_element(records_.begin(), records_.end(),
                                   [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
    records_.erase(oldest);
}

void DialogEnds::fromLocal(const SipMessage& request, const std::string& tunnelKey) {
    const std::string method = request.method();
    std::lock_guard guard(lock_);
    auto found = records_.find(request.callId());
    if (method == "BYE") {
        if (found != records_.end()) records_.erase(found);
        return;
    }
    if (found != records_.end()) {
        // A retransmission, a second fork's INVITE, or the local party
        // counting on in the dialog (an ACK or a CANCEL repeats its INVITE's).
        Record& record = found->second;
        if (method != "ACK" && method != "CANCEL") record.localCseq = std::max(record.localCseq, request.cseq());
        return;
    }
    if (method != "INVITE" || !request.toTag().empty()) return;
    const auto contacts = request.values(SipMessage::List::Contact);
    const auto from = request.header("From"), to = request.header("To");
    if (contacts.empty() || !from || !to) return;
    makeRoom();
    Record record;
    record.localCalled = true;
    record.localParty = *from;
    record.tunnelParty = *to;
    record.localTarget = UriOf(contacts.front());
    record.localCseq = request.cseq();
    record.tunnelKey = tunnelKey;
    // The callee's route set: the Record-Route values as the request has
    // them, those of the local side below this bridge's (added on the way
    // back), in order.
    record.routes = request.values(SipMessage::List::RecordRoute);
    record.order = ++next_;
    records_[request.callId()] = std::move(record);
}

void DialogEnds::fromTunnel(const SipMessage& request, const std::string& tunnelKey) {
    const std::string method = request.method();
    std::lock_guard guard(lock_);
    auto found = records_.find(request.callId());
    if (method == "BYE") {
        if (found != records_.end()) records_.erase(found);
        return;
    }
    if (found != records_.end()) {
        // Every request of the dialog from a tunnel is the party beyond it
        // counting on (an ACK or a CANCEL repeats the CSeq of its INVITE).
        Record& record = found->second;
        if (method != "ACK" && method != "CANCEL") record.tunnelCseq = std::max(record.tunnelCseq, request.cseq());
        return;
    }
    if (method != "INVITE" || !request.toTag().empty()) return;
    const auto from = request.header("From"), to = request.header("To");
    if (!from || !to) return;
    makeRoom();
    Record record;
    record.tunnelParty = *from;
    record.localParty = *to;
    record.tunnelCseq = request.cseq();
    record.tunnelKey = tunnelKey;
    // Toward the caller beyond the tunnel: the Record-Route values that came
    // with its INVITE, below this bridge's, in order.
    const auto contacts = request.values(SipMessage::List::Contact);
    if (!contacts.empty()) record.tunnelTarget = UriOf(contacts.front());
    record.tunnelRoutes = request.values(SipMessage::List::RecordRoute);
    record.order = ++next_;
    records_[request.callId()] = std::move(record);
}

void DialogEnds::localAnswer(const SipMessage& response, std::optional<size_t> ownRecordRoute) {
    const int status = response.status();
    if (response.cseqMethod() != "INVITE" || status < 200) return;
    std::lock_guard guard(lock_);
    auto found = records_.find(response.callId());
    if (found == records_.end() || found->second.localCalled) return;
    Record& record = found->second;
    if (status >= 300) {
        if (!record.confirmed) records_.erase(found);
        return;
    }
    if (record.confirmed) return;  // a retransmission, or another fork
    const auto contacts = response.values(SipMessage::List::Contact);
    const auto to = response.header("To");
    if (contacts.empty() || !to || response.toTag().empty()) return;
    record.localParty = *to;
    record.localTarget = UriOf(contacts.front());
    // The caller's route set is the Record-Route values in reverse; toward
    // the local party it goes on from this bridge's value through those the
    // local side added above it.
    const auto recordRoutes = response.values(SipMessage::List::RecordRoute);
    const size_t above = std::min(ownRecordRoute.value_or(0), recordRoutes.size());
    record.routes.assign(recordRoutes.rbegin() + static_cast<std::ptrdiff_t>(recordRoutes.size() - above),
                         recordRoutes.rend());
    record.confirmed = true;
}

void DialogEnds::tunnelAnswer(const SipMessage& response, size_t localRecordRoutes) {
    const int status = response.status();
    if (response.cseqMethod() != "INVITE" || status < 200) return;
    std::lock_guard guard(lock_);
    auto found = records_.find(response.callId());
    if (found == records_.end() || !found->second.localCalled) return;
    Record& record = found->second;
    if (status >= 300) {
        if (!record.confirmed) records_.erase(found);
        return;
    }
    if (record.confirmed || response.toTag().empty()) return;
    if (auto to = response.header("To")) record.tunnelParty = *to;
    const auto contacts = response.values(SipMessage::List::Contact);
    if (!contacts.empty()) record.tunnelTarget = UriOf(contacts.front());
    // The callee beyond the tunnel is reached through the values added
    // beyond it (above those of the local side), in reverse.
    const auto recordRoutes = response.values(SipMessage::List::RecordRoute);
    const size_t beyond = recordRoutes.size() - std::min(localRecordRoutes, recordRoutes.size());
    record.tunnelRoutes.assign(recordRoutes.rend() - static_cast<std::ptrdiff_t>(beyond), recordRoutes.rend());
    record.confirmed = true;
}

DialogEnds::Ends DialogEnds::endBoth(const std::string& callId) {
    Record record;
    {
        std::lock_guard guard(lock_);
        auto found = records_.find(callId);
        if (found == records_.end()) return {};
        record = std::move(found->second);
        records_.erase(found);
    }
    Ends ends;
    if (!record.confirmed || !OneLine(callId) || !OneLine(record.tunnelParty) || !OneLine(record.localParty))
        return ends;
    ends.tunnelKey = record.tunnelKey;
    auto bye = [&callId](const std::string& target, const std::vector<std::string>& routes, const std::string& from,
                         const std::string& to, uint32_t cseq) -> std::optional<Bye> {
        if (target.empty() || !OneLine(target)) return std::nullopt;
        std::string text = "BYE " + target + " SIP/2.0\r\n";
        for (const std::string& route : routes)
            if (OneLine(route)) text += "Route: " + route + "\r\n";
        text += "From: " + from + "\r\nTo: " + to + "\r\nCall-ID: " + callId + "\r\nCSeq: " +
                std::to_string(cseq + 1) + " BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
        return Bye{std::move(text), routes.empty() ? target : UriOf(routes.front())};
    };
    ends.local = bye(record.localTarget, record.routes, record.tunnelParty, record.localParty, record.tunnelCseq);
    ends.tunnel = bye(record.tunnelTarget, record.tunnelRoutes, record.localParty, record.tunnelParty, record.localCseq);
    if (ends.tunnel) ends.tunnel->target.clear();
    return ends;
}

bool DialogEnds::inConfirmedDialog(const SipMessage& message) {
    const std::string from = message.fromTag(), to = message.toTag();
    if (from.empty() || to.empty()) return false;
    std::lock_guard guard(lock_);
    auto found = records_.find(message.callId());
    if (found == records_.end() || !found->second.confirmed) return false;
    const std::string local = TagOf(found->second.localParty), beyond = TagOf(found->second.tunnelParty);
    return (from == local && to == beyond) || (from == beyond && to == local);
}

std::vector<std::string> DialogEnds::confirmedCalls() {
    std::lock_guard guard(lock_);
    std::vector<std::string> calls;
    for (const auto& [callId, record] : records_)
        if (record.confirmed) calls.push_back(callId);
    return calls;
}

size_t DialogEnds::size() {
    std::lock_guard guard(lock_);
    return records_.size();
}

}  // namespace tunnel
