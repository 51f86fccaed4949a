/*
 * Fits a SipCore behind the bridge's IDialogTracker interface, so the bridge feeds it SIP packets
 * with their side. onEnded maps to endCall, and takeEndedByRelay drains the core's idled-out
 * calls.
 */
#pragma once
// The bridge's dialog tracker: SipCore fed with the bridge's SIP packets.
#include <memory>

#include "tunnel/media/SipCore.h"
#include "tunnel/sip/IDialogTracker.h"

namespace tunnel {

class SipCoreTracker final : public IDialogTracker {
public:
    explicit SipCoreTracker(RtpSessionFactory factory = &createRtpSession) : core_(std::move(factory)) {}
    // Builds a tracker whose sessions come from the relay's own createRtpSession.
    static std::unique_ptr<IDialogTracker> make() { return std::make_unique<SipCoreTracker>(); }

    void onInvite(SipPacket& packet, bool fromLocal) override;
    void onAck(SipPacket& packet, bool fromLocal) override;
    void onByeOrCancel(SipPacket& packet, bool fromLocal) override;
    void onProvisional(SipPacket& packet, bool fromLocal) override;
    void onSuccess(SipPacket& packet, bool fromLocal) override;
    void onFailure(SipPacket& packet, bool fromLocal) override;
    void onUnsent(SipPacket& invite, bool fromLocal) override;
    void onEnded(const std::string& callId) override;
    void onUpdate(SipPacket& packet, bool fromLocal) override;
    void onUpdateAnswer(SipPacket& packet, bool fromLocal, bool accepted) override;
    std::vector<std::string> takeEndedByRelay() override { return core_.takeIdledOut(); }

    // Read-only access to the core, e.g. for callCount or states.
    const SipCore& core() const { return core_; }

private:
    SipCore core_;
};

}  // namespace tunnel
