// The bridge's part in ending a call whose answer its relay cannot read
// (see UnreadableAnswers): what goes to the caller, what closes the
// callee's side, and what still comes of the INVITE afterwards.
#include <algorithm>

#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

const char* FromWord(bool fromLocal) { return fromLocal ? "from the local side" : "from the tunnel"; }

std::string KeyOf(const TunnelHolder& tunnel) {
    if (!tunnel) return "";
    std::string address;
    uint16_t port = 0;
    tunnel->getAddress(address, port);
    return address + ":" + std::to_string(port);
}

}  // namespace

std::optional<size_t> BridgeImpl::ownRecordRoute(const SipPacket& packet) {
    const std::vector<std::string> recordRoutes = packet.peek().values(SipMessage::List::RecordRoute);
    for (size_t i = 0; i < recordRoutes.size(); ++i) {
        auto uri = SipUri::parse(recordRoutes[i]);
        // As processLocalResponse tells it.
        if (namesThisBridge(recordRoutes[i]) ||
            (uri && i == 0 && uri->host == packet.ifaceAddress() && uri->port == packet.ifacePort()))
            return i;
    }
    return std::nullopt;
}

std::vector<std::string> BridgeImpl::routesTowardAnswerer(const SipPacket& packet, bool fromLocal) {
    const SipMessage& m = packet.peek();
    const std::vector<std::string> recordRoutes = m.values(SipMessage::List::RecordRoute);
    // From the local side, the values above this bridge's own were added
    // between here and the answering party; from a tunnel, those above the
    // ones its request collected on this side were added beyond the tunnel.
    const size_t toward = fromLocal ? std::min(ownRecordRoute(packet).value_or(0), recordRoutes.size())
                                    : recordRoutes.size() - std::min(localRecordRoutes(m), recordRoutes.size());
    return {recordRoutes.rend() - static_cast<std::ptrdiff_t>(toward), recordRoutes.rend()};
}

void BridgeImpl::sendToward(std::unique_ptr<SipMessage> request, bool local, const SipPacket& packet,
                            const std::string& via) {
    if (!request) {
        LP_LOG_NOMETHOD(LogSeverity::Error, 1,
                        "Call " << EscapedForLog(packet.peek().callId()) << ": "
                                << "its answering party cannot be reached from its answer (no Contact or From, To, "
                                   "Call-ID): nothing sent to it");
        return;
    }
    LP_LOG_NOMETHOD(LogSeverity::Trace, 5, "Request of our own toward the answering party:\n" << request->logText());
    if (!local) {
        if (!sendThroughTunnel(*request, KeyOf(packet.tunnel()), via))
            LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                            "Call " << EscapedForLog(request->callId()) << ": its tunnel is down, no "
                                    << request->method() << " through it");
        return;
    }
    std::shared_ptr<Stack> stack = firstStack();
    if (!stack) return;
    // A BYE is a transaction of ours, its answer logged; an ACK or a CANCEL
    // goes the way the stack sends them on for others.
    if (request->method() == "BYE")
        stack->sendRequest(*request, UnreadableAnswers::firstHop(*request));
    else
        stack->send(*request);
}

void BridgeImpl::endCallOfUnreadAnswer(SipPacket& packet, bool fromLocal) {
    LP_METHOD("BridgeImpl::endCallOfUnreadAnswer");
    const SipMessage answer(packet.peek());
    const std::string why = packet.answerProblem();
    const std::string callId = answer.callId();
    const bool success = answer.status() >= 200;
    const std::vector<std::string> routes = routesTowardAnswerer(packet, fromLocal);
    // A re-INVITE's answer: the caller's side of the call is up too.
    const bool confirmed = dialogs_.inConfirmedDialog(answer);
    std::unique_ptr<SipMessage> failure = UnreadableAnswers::failure(answer, why);
    LP_LOG(LogSeverity::Error, 1,
           "Call " << EscapedForLog(callId) << ": the " << answer.status() << " to INVITE " << FromWord(fromLocal)
                   << " has a session description the relay cannot read (" << EscapedForLog(why)
                   << "): " << (failure ? "the caller gets 502" : "it goes on without its body") << ", "
                   << (success ? "the callee's dialog is acknowledged and ended with a BYE"
                               : "the callee's INVITE is cancelled")
                   << (confirmed ? ", and the call is ended with a BYE toward the caller" : ""));
    if (failure) {
        packet.replaceMessage(std::move(failure));
        std::lock_guard guard(trackerLock_);
        tracker_->onFailure(packet, fromLocal);
    }
    if (!unreadable_.ended(answer, fromLocal)) return;
    if (success) {
        sendToward(UnreadableAnswers::ack(answer, routes), fromLocal, packet);
        if (!confirmed) sendToward(UnreadableAnswers::bye(answer, routes, why), fromLocal, packet);
    } else {
        // The INVITE's transaction, by the top Via it was sent on with: from
        // here, the one under the stack's own; into a tunnel, the caller's.
        const std::vector<std::string> vias = answer.values(SipMessage::List::Via);
        const size_t at = fromLocal ? 1 : 0;
        sendToward(vias.size() > at ? UnreadableAnswers::cancel(answer, vias[at]) : nullptr, fromLocal, packet,
                   vias.size() > at ? vias[at] : "");
    }
    if (confirmed) endCall(callId, firstStack().get(), "ended, the answer to its re-INVITE cannot be read");
}

void BridgeImpl::endCallOfUnreadAck(const SipPacket& packet, bool fromLocal, Stack& stack) {
    LP_METHOD("BridgeImpl::endCallOfUnreadAck");
    const std::string callId = packet.peek().callId();
    LP_LOG(LogSeverity::Error, 1,
           "Call " << EscapedForLog(callId) << ": the ACK " << FromWord(fromLocal)
                   << " has a session description the relay cannot read (" << EscapedForLog(packet.answerProblem())
                   << "): it goes on without it, and the call is ended with a BYE toward each party");
    endCall(callId, &stack, "ended, the answer in its ACK cannot be read");
}

bool BridgeImpl::consumeAfterUnreadAnswer(SipPacket& packet, bool fromLocal) {
    const UnreadableAnswers::After after = unreadable_.after(packet.peek(), fromLocal);
    if (after == UnreadableAnswers::After::Other) return false;
    const SipMessage& m = packet.peek();
    LP_LOG_NOMETHOD(LogSeverity::Trace, 5,
                    "Of a call ended for an answer the relay cannot read, " << FromWord(fromLocal)
                                                                            << ", ends here: " << m.summary());
    if (after == UnreadableAnswers::After::Drop) return true;
    const std::vector<std::string> routes = routesTowardAnswerer(packet, fromLocal);
    sendToward(UnreadableAnswers::ack(m, routes), fromLocal, packet);
    if (after == UnreadableAnswers::After::AckBye)
        sendToward(UnreadableAnswers::bye(m, routes, "its call was refused to the caller already"), fromLocal, packet);
    return true;
}

}  // namespace tunnel
