#pragma once
// The offer/answer state of one INVITE dialog and the relay session it
// drives: each offer and answer is handed to the session with the side it
// came from, so the session knows which SDP to rewrite.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "tunnel/media/IDialogMessage.h"
#include "tunnel/media/IRtpSession.h"

namespace tunnel {

using RtpSessionFactory = std::function<RtpSessionHolder(TunnelHolder)>;

enum class DialogState : uint32_t {
    Idle = 0,
    LocalAskOffer = 1,   // local INVITE without SDP: the offer comes in the tunnel side's 2xx
    TunnelAskOffer = 2,  // the same from the tunnel side
    LocalOffer = 3,      // the local side's offer is with the session
    TunnelOffer = 4,     // the tunnel side's offer is with the session
    Answered = 5,
    Ended = 6,
};

class SipDialogSet {
public:
    explicit SipDialogSet(const RtpSessionFactory& factory) : factory_(factory) {}
    // Ends the session, so no socket, port or key outlives the record.
    ~SipDialogSet();
    SipDialogSet(const SipDialogSet&) = delete;
    SipDialogSet& operator=(const SipDialogSet&) = delete;

    void transactionStart(IDialogMessage& message, bool local);
    void transactionSet(IDialogMessage& message, bool local);
    void transactionEnd(IDialogMessage& message, bool local);
    void setOffer(IDialogMessage& message, bool local);
    void setOkSdp(IDialogMessage& message, bool local);
    void setEarlySdp(IDialogMessage& message, bool local);
    // A provisional answer without SDP to the pending offer: its callee is alerted.
    void ringing(IDialogMessage& message, bool local);
    void setAnswer(IDialogMessage& message, bool local);
    // An UPDATE's offer inside an answered dialog, and the answer to it from
    // the other side (accepted: a 2xx); a refused or SDP-less answer drops
    // the pending offer and the call keeps its media.
    void updateOffer(IDialogMessage& message, bool local);
    void updateAnswer(IDialogMessage& message, bool local, bool accepted);
    void rejected(IDialogMessage& message);
    void terminated(IDialogMessage& message);

    DialogState state() const { return state_; }
    bool answered() const { return answered_; }
    bool hasSession() const { return !session_.IsEmpty(); }
    // The relay ended the session: its media stayed silent past the limit.
    bool idledOut() const { return !session_.IsEmpty() && session_->idledOut(); }

private:
    bool ensureSession(IDialogMessage& message);
    // Hands a response's SDP over by side and state (2xx and provisional answers).
    void responseSdp(IDialogMessage& message, bool local, std::string& sdp);

    // How a side's latest INVITE left: a retransmission of it must leave the
    // same way, the offer rewritten or refused, not as its sender wrote it.
    struct SentOffer {
        std::optional<std::string> sdp;
        bool refused = false;
    };
    void repeatOffer(IDialogMessage& message, const SentOffer& sent);

    const RtpSessionFactory& factory_;
    RtpSessionHolder session_;
    uint32_t lastInviteCSeqLocal_ = 0;
    uint32_t lastInviteCSeqTunnel_ = 0;
    SentOffer sentLocal_;
    SentOffer sentTunnel_;
    // The UPDATE whose offer is with the session (its side and CSeq), and the
    // latest UPDATE of each side, whose retransmissions leave as it did.
    struct PendingUpdate {
        bool local = false;
        uint32_t cseq = 0;
    };
    std::optional<PendingUpdate> pendingUpdate_;
    uint32_t lastUpdateCSeqLocal_ = 0;
    uint32_t lastUpdateCSeqTunnel_ = 0;
    SentOffer sentUpdateLocal_;
    SentOffer sentUpdateTunnel_;
    // An offer made in a response to an INVITE that had none (in a
    // provisional answer, then the 2xx), as it came and as it left: a later
    // response that repeats it leaves as the first did, on the same ports.
    struct ResponseOffer {
        bool local = false;
        std::string received;
        std::string sent;
    };
    std::optional<ResponseOffer> responseOffer_;
    DialogState state_ = DialogState::Idle;
    bool answered_ = false;
    std::string localTransactionId_;
    std::string tunnelTransactionId_;
};

}  // namespace tunnel
