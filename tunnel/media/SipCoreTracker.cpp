#include "tunnel/media/SipCoreTracker.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <stdexcept>

#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"
#include "tunnel/media/SdpBody.h"
#include "tunnel/media/SdpDocument.h"

namespace tunnel {
namespace {

constexpr const char* kMagicCookie = "z9hG4bK";

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Finds `;name=value` in one header value: [at, end) covers it and the value
// is returned; at is npos when the parameter is absent.
std::string FindParam(const std::string& value, const std::string& name, size_t& at, size_t& end) {
    at = Lower(value).find(";" + name + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + name.size() + 2;
    end = value.find_first_of(";, \t", start);
    if (end == std::string::npos) end = value.size();
    return value.substr(start, end - start);
}

// Where the message's session description sits, if it has one.
SdpBody FindSdp(const SipMessage& message) {
    return SdpBody::find(message.header("Content-Type").value_or(""), message.header("Content-Encoding").value_or(""),
                         message.body());
}

const char* FromWord(bool fromLocal) { return fromLocal ? "from the local side" : "from the tunnel"; }

// A SIP packet seen by the tracker, from one side.
class PacketMessage final : public IDialogMessage {
public:
    explicit PacketMessage(SipPacket& packet) : packet_(packet) {}

    bool isRequest() const override { return packet_.peek().isRequest(); }
    bool isCancel() const override { return isRequest() && packet_.peek().method() == "CANCEL"; }
    std::string callId() const override { return packet_.peek().callId(); }
    std::string fromTag() const override {
        std::string tag = packet_.peek().fromTag();
        if (tag.empty()) throw std::invalid_argument("Missing parameter tag");
        return tag;
    }
    std::optional<std::string> toTag() const override {
        std::string tag = packet_.peek().toTag();
        if (tag.empty()) return std::nullopt;
        return tag;
    }
    uint32_t cseq() const override { return packet_.peek().cseq(); }
    std::string transactionId() const override {
        auto vias = packet_.peek().values(SipMessage::List::Via);
        if (vias.empty()) return "";
        size_t at, end;
        std::string branch = FindParam(vias.front(), "branch", at, end);
        if (branch.rfind(kMagicCookie, 0) == 0) branch.erase(0, std::strlen(kMagicCookie));
        return branch;
    }
    void setTopViaBranch(const std::string& transactionId) override {
        SipMessage& message = packet_.message();
        auto vias = message.values(SipMessage::List::Via);
        if (vias.empty()) return;
        std::string& top = vias.front();
        const std::string branch = kMagicCookie + transactionId;
        size_t at, end;
        FindParam(top, "branch", at, end);
        if (at == std::string::npos)
            top += ";branch=" + branch;
        else
            top.replace(at, end - at, ";branch=" + branch);
        message.setValues(SipMessage::List::Via, vias);
    }
    bool hasVia() const override { return !packet_.peek().values(SipMessage::List::Via).empty(); }
    std::string summary() const override { return packet_.peek().summary(); }
    std::string encode() const override { return packet_.peek().logText(); }
    void refuseMedia() override { packet_.refuseMedia(); }

    std::optional<std::string> sdp() const override {
        const Body& body = read();
        if (body.error) return std::nullopt;
        return body.text;
    }
    // Put back where the description sat: the whole body, or its part of
    // a multipart body, which keeps its other parts and boundaries.
    void setSdp(const std::string& sdp) override {
        SipMessage& message = packet_.message();
        const SdpBody where = FindSdp(message);
        if (!where.found() || !where.problem().empty()) return;
        message.setBody(message.header("Content-Type").value_or("application/sdp"), where.with(sdp));
        body_.reset();
    }
    // Why the session description cannot be read; nothing when there is none
    // or it can be read.
    const std::optional<std::string>& unreadable() const { return read().error; }
    // The coding that keeps the description from being read ("" when none).
    const std::string& encoding() const { return read().encoding; }
    void dropBody() {
        SipMessage& message = packet_.message();
        message.setBody("", "");
        message.removeHeader("Content-Encoding");
        body_.reset();
    }

    std::string interfaceAddress() const override { return packet_.ifaceAddress(); }
    std::string sourceAddress() const override { return packet_.peek().sourceHost(); }
    TunnelHolder tunnel() const override { return packet_.tunnel(); }

private:
    struct Body {
        std::optional<std::string> text;
        std::optional<std::string> error;
        std::string encoding;
    };

    // The core asks for the description several times per message, and the
    // tracker once more before it: the body is parsed only once.
    const Body& read() const {
        if (!body_) {
            Body body;
            const SdpBody where = FindSdp(packet_.peek());
            if (!where.problem().empty()) {
                body.error = where.problem();
                body.encoding = where.encoding();
            } else if (where.found()) {
                body.text = where.sdp();
                std::string error;
                if (!SdpDocument::parse(*body.text, &error)) body.error = error;
            }
            body_ = std::move(body);
        }
        return *body_;
    }

    SipPacket& packet_;
    mutable std::optional<Body> body_;
};

// True (logged, and the request marked for a 488) when an offer cannot be read.
bool RefusedUnread(SipPacket& packet, const PacketMessage& message, bool fromLocal) {
    LP_SCOPE("SipCoreTracker::refusedUnread");
    // An offer the relay cannot read is one it cannot carry: the INVITE,
    // re-INVITE or UPDATE is refused where it enters, and the call stays as
    // it was.
    const std::optional<std::string>& error = message.unreadable();
    if (!error) return false;
    // A coding the relay does not read: the sender is told to send it plain
    // (RFC 3261 8.2.3).
    const bool encoded = !message.encoding().empty();
    LP_LOG(LogSeverity::Error, 1,
           packet.peek().method() << " " << FromWord(fromLocal) << " refused (" << (encoded ? 415 : 488)
                                  << "), its session description cannot be read (" << EscapedForLog(*error)
                                  << "): " << EscapedForLog(packet.peek().summary()));
    if (encoded)
        packet.refuseMedia(415, "Unsupported Media Type", {{"Accept-Encoding", "identity"}});
    else
        packet.refuseMedia(488, "Not Acceptable Here");
    return true;
}

// True (and logged) when the answer to an UPDATE cannot be read.
bool PassedUnread(SipPacket& packet, PacketMessage& message, bool fromLocal) {
    LP_SCOPE("SipCoreTracker::passedUnread");
    // An answer cannot be refused: it goes on without its body, and the
    // relay takes no part in its media. Passed on as it came, the sender's
    // own addresses and ports would reach the other side, where they lead
    // nowhere; an encoded body rewritten as plain text would have a label
    // that lies.
    const std::optional<std::string>& error = message.unreadable();
    if (!error) return false;
    const SipMessage& m = packet.peek();
    LP_LOG(LogSeverity::Error, 1,
           (m.isRequest() ? m.method() : std::to_string(m.status()) + " to " + m.cseqMethod())
               << " " << FromWord(fromLocal) << " passed on without its body, its session description cannot be read ("
               << EscapedForLog(*error) << "): " << EscapedForLog(m.summary()));
    message.dropBody();
    return true;
}

// True when the description in a response to an INVITE, or in an ACK,
// cannot be read. Carried on without it, the call would connect and carry
// nothing; the bridge ends it instead (and says why). The body never goes
// on: it names the sender's own addresses and ports.
bool EndsUnread(SipPacket& packet, PacketMessage& message) {
    const std::optional<std::string>& error = message.unreadable();
    if (!error) return false;
    packet.refuseAnswer(*error);
    message.dropBody();
    return true;
}

}  // namespace

void SipCoreTracker::onInvite(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    if (RefusedUnread(packet, message, fromLocal)) return;
    core_.onInvite(message, fromLocal);
}

void SipCoreTracker::onAck(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    if (message.unreadable()) {
        // Only an ACK that owes an answer decides the call's media; any
        // other body in an ACK answers nothing and only loses itself.
        if (core_.answerDue(message, fromLocal))
            EndsUnread(packet, message);
        else
            PassedUnread(packet, message, fromLocal);
        return;
    }
    core_.onAck(message, fromLocal);
}

void SipCoreTracker::onByeOrCancel(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    core_.onByeOrCancel(message, fromLocal);
}

void SipCoreTracker::onProvisional(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    if (EndsUnread(packet, message)) return;
    core_.onProvisional(message, fromLocal);
}

void SipCoreTracker::onSuccess(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    if (EndsUnread(packet, message)) return;
    core_.onSuccess(message, fromLocal);
}

void SipCoreTracker::onFailure(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    // The side is the bridge's to say: a failure the local stack made itself
    // (a transaction that timed out) was received from nowhere.
    core_.onFailure(message, fromLocal);
}

void SipCoreTracker::onUpdate(SipPacket& packet, bool fromLocal) {
    PacketMessage message(packet);
    if (RefusedUnread(packet, message, fromLocal)) return;
    core_.onUpdate(message, fromLocal);
}

void SipCoreTracker::onUpdateAnswer(SipPacket& packet, bool fromLocal, bool accepted) {
    PacketMessage message(packet);
    // The core still sees it: an answer it cannot read closes the open
    // offer, and the call keeps the media it had. A refusal's body answers
    // nothing, so it goes unremarked.
    if (accepted) PassedUnread(packet, message, fromLocal);
    core_.onUpdateAnswer(message, fromLocal, accepted);
}

void SipCoreTracker::onEnded(const std::string& callId) { core_.endCall(callId); }

void SipCoreTracker::onUnsent(SipPacket& invite, bool fromLocal) {
    PacketMessage message(invite);
    core_.onUnsent(message, fromLocal);
}

}  // namespace tunnel
