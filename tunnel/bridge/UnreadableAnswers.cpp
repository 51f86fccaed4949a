#include "tunnel/bridge/UnreadableAnswers.h"

#include <algorithm>
#include <cctype>

#include "tunnel/bridge/NameAddress.h"
#include "tunnel/sip/Stack.h"

namespace tunnel {
namespace {

// RFC 3261's 64 * T1, and a margin: a 2xx is sent again for that long.
constexpr std::chrono::seconds kKept{64};

constexpr const char* kReason = "Callee's Session Description Unreadable";

// What may stand in a header line we write: no line breaks of a peer's
// making, and no quote or backslash inside a quoted text of ours.
bool OneLine(const std::string& text) { return text.find_first_of("\r\n") == std::string::npos; }
std::string Quotable(const std::string& text) {
    std::string out;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\' && c != 0x7F) out += c;
    return out;
}

std::string KeyOf(const SipMessage& message) { return message.callId() + "\n" + std::to_string(message.cseq()); }

// The header lines every request of ours to the callee carries; empty when
// the response lacks one or holds a line break.
std::string DialogLines(const SipMessage& response, uint32_t cseq, const char* method) {
    const auto from = response.header("From"), to = response.header("To");
    const std::string callId = response.callId();
    if (!from || !to || callId.empty() || !OneLine(*from) || !OneLine(*to) || !OneLine(callId)) return "";
    return "From: " + *from + "\r\nTo: " + *to + "\r\nCall-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " +
           method + "\r\nMax-Forwards: 70\r\n";
}

std::unique_ptr<SipMessage> Request(const SipMessage& response, const std::vector<std::string>& routes, uint32_t cseq,
                                    const char* method, const std::string& more) {
    const std::vector<std::string> contacts = response.values(SipMessage::List::Contact);
    if (contacts.empty()) return nullptr;
    const std::string target = UriText(contacts.front());
    const std::string lines = DialogLines(response, cseq, method);
    if (lines.empty() || target.empty() || !OneLine(target)) return nullptr;
    std::string text = std::string(method) + " " + target + " SIP/2.0\r\n";
    for (const std::string& route : routes)
        if (OneLine(route)) text += "Route: " + route + "\r\n";
    return SipMessage::parse(text + lines + more + "Content-Length: 0\r\n\r\n");
}

}  // namespace

std::unique_ptr<SipMessage> UnreadableAnswers::failure(const SipMessage& response, const std::string& why) {
    std::string text = "SIP/2.0 502 " + std::string(kReason) + "\r\n";
    for (const std::string& via : response.values(SipMessage::List::Via))
        if (OneLine(via)) text += "Via: " + via + "\r\n";
    const std::string lines = DialogLines(response, response.cseq(), "INVITE");
    if (lines.empty()) return nullptr;
    text += lines.substr(0, lines.find("Max-Forwards: "));
    // Phones show the reason phrase; the Warning says what the relay found.
    text += "Warning: 399 " + OfficialHostName() +
            " \"The tunnel's relay cannot read the callee's session description (" + Quotable(why) +
            ")\"\r\nContent-Length: 0\r\n\r\n";
    return SipMessage::parse(text);
}

std::unique_ptr<SipMessage> UnreadableAnswers::ack(const SipMessage& response, const std::vector<std::string>& routes) {
    return Request(response, routes, response.cseq(), "ACK", "");
}

std::unique_ptr<SipMessage> UnreadableAnswers::bye(const SipMessage& response, const std::vector<std::string>& routes,
                                                   const std::string& why) {
    return Request(response, routes, response.cseq() + 1, "BYE",
                   "Reason: SIP;cause=502;text=\"" + Quotable(std::string(kReason) + ": " + why) + "\"\r\n");
}

std::unique_ptr<SipMessage> UnreadableAnswers::cancel(const SipMessage& response, const std::string& via) {
    // The To of the INVITE had no tag; the Request-URI matters only where
    // the INVITE's transaction is not known, and then the callee's address
    // of record is the best guess.
    const auto to = response.header("To");
    if (!to || via.empty() || !OneLine(via)) return nullptr;
    std::string untagged = *to;
    std::string lower = untagged;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (const size_t at = lower.find(";tag="); at != std::string::npos) {
        const size_t end = untagged.find(';', at + 1);
        untagged.erase(at, end == std::string::npos ? std::string::npos : end - at);
    }
    const std::string target = UriText(untagged);
    std::string lines = DialogLines(response, response.cseq(), "CANCEL");
    if (lines.empty() || target.empty() || !OneLine(target)) return nullptr;
    lines.replace(lines.find("\r\nTo: ") + 6, to->size(), untagged);
    return SipMessage::parse("CANCEL " + target + " SIP/2.0\r\nVia: " + via + "\r\n" + lines +
                             "Content-Length: 0\r\n\r\n");
}

std::string UnreadableAnswers::firstHop(const SipMessage& request) {
    const std::vector<std::string> routes = request.values(SipMessage::List::Route);
    return routes.empty() ? request.requestUri() : UriText(routes.front());
}

void UnreadableAnswers::makeRoom(std::chrono::steady_clock::time_point now) {
    std::erase_if(ended_, [now](const auto& entry) { return now - entry.second.at > kKept; });
    while (ended_.size() >= capacity_) {
        auto oldest = std::min_element(ended_.begin(), ended_.end(),
                                       [](const auto& a, const auto& b) { return a.second.at < b.second.at; });
        ended_.erase(oldest);
    }
}

bool UnreadableAnswers::ended(const SipMessage& response, bool answererLocal) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(lock_);
    const std::string key = KeyOf(response);
    auto found = ended_.find(key);
    if (found == ended_.end()) {
        makeRoom(now);
        found = ended_.emplace(key, Ended{answererLocal, {}, now}).first;
    }
    Ended& entry = found->second;
    if (response.status() >= 200) return entry.dialogs.insert(response.toTag()).second;
    return true;
}

UnreadableAnswers::After UnreadableAnswers::after(const SipMessage& message, bool fromLocal) {
    std::lock_guard guard(lock_);
    if (ended_.empty()) return After::Other;
    auto found = ended_.find(KeyOf(message));
    if (found == ended_.end()) return After::Other;
    Ended& entry = found->second;
    if (message.isRequest()) {
        // The caller's ACK of its failure: the callee's side was closed here.
        const bool fromCaller = fromLocal != entry.answererLocal;
        return fromCaller && message.method() == "ACK" ? After::Drop : After::Other;
    }
    const std::string method = message.cseqMethod();
    if (fromLocal != entry.answererLocal || (method != "INVITE" && method != "CANCEL")) return After::Other;
    const int status = message.status();
    if (method == "CANCEL" || status < 200 || status >= 300) return After::Drop;
    return entry.dialogs.insert(message.toTag()).second ? After::AckBye : After::Ack;
}

}  // namespace tunnel
