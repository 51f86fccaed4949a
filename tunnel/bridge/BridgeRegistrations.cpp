// The bridge's table of registered contacts follows the registrar: a
// REGISTER that comes out of a tunnel waits for its final answer, and only
// a 2xx changes which office the phone system's calls for its contacts go
// to. A REGISTER refused (a challenge to one who cannot answer it), lost or
// never answered leaves every phone's calls where they went.
#include <chrono>

#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void BridgeImpl::awaitRegistrar(SipPacket& packet) {
    TunnelHolder tunnel = packet.tunnel();
    if (!tunnel) return;
    const SipMessage& m = packet.peek();
    // On top, under the Via the stack adds as it sends: the one toward the
    // tunnel, which the answer brings back.
    const std::vector<std::string> vias = m.values(SipMessage::List::Via);
    const std::string key = vias.empty() ? "" : PendingRegistrations::keyOf(m.callId(), m.cseq(), vias.front());
    if (key.empty()) return;
    PendingRegistrations::Registration registration{RegisteredContacts::asked(m), tunnel->link(), ""};
    if (registration.asked.bindings.empty() || !registration.office) return;
    uint16_t port = 0;
    tunnel->getAddress(registration.address, port);
    registrations_.remember(key, std::move(registration), PendingRegistrations::Clock::now());
}

void BridgeImpl::registrarAnswered(const SipMessage& response) {
    LP_METHOD("BridgeImpl::registrarAnswered");
    if (response.cseqMethod() != "REGISTER" || response.status() < 200) return;
    if (!response.answersOwnRequest()) {
        // Sent to the SIP port by anyone, naming a REGISTER: not the
        // registrar's answer on the transaction that carried it.
        if (response.status() < 300)
            LP_LOG(LogSeverity::Log, 2,
                   "A " << response.status() << " to REGISTER " << EscapedForLog(response.callId()) << " from "
                        << response.sourceHost() << ":" << response.sourcePort()
                        << " answers no REGISTER sent on: no registered contact changes by it");
        return;
    }
    // The stack's own Via on top, the one toward the tunnel under it.
    const std::vector<std::string> vias = response.values(SipMessage::List::Via);
    const std::string key =
        vias.size() < 2 ? "" : PendingRegistrations::keyOf(response.callId(), response.cseq(), vias[1]);
    if (key.empty()) return;
    std::optional<PendingRegistrations::Registration> registration =
        registrations_.take(key, PendingRegistrations::Clock::now());
    const bool accepted = response.status() < 300;
    if (!registration) {
        if (accepted)
            LP_LOG(LogSeverity::Log, 2,
                   "REGISTER " << EscapedForLog(response.callId()) << " answered " << response.status()
                               << " no longer awaited: its contacts are not learnt until the phone registers again");
        return;
    }
    if (!accepted) {
        LP_LOG(LogSeverity::Trace, 5,
               "REGISTER " << EscapedForLog(response.callId()) << " answered " << response.status()
                           << ": the registered contacts stay as they were");
        return;
    }
    if (contacts_.learn(registration->asked, response, registration->office, NowSeconds(), registration->address))
        saveContacts(true);
}

void BridgeImpl::logForgottenRegistrations() {
    LP_METHOD("BridgeImpl::logForgottenRegistrations");
    if (const size_t forgotten = registrations_.takeForgotten())
        LP_LOG(LogSeverity::Log, 2,
               forgotten << " REGISTER(s) through the tunnels of bridge " << name_
                         << " forgotten before the registrar answered (too many waiting, or too long): an answer "
                            "that comes now changes no registered contact");
}

}  // namespace tunnel
