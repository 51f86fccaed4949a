/*
 * Tracks the media of one dialog through its relay session: offers go to setLocalSdp or
 * setTunnelSdp with true, answers with false, and the SDP the session rewrites is written back
 * into the message. state_ records who holds the open offer (LocalOffer, TunnelOffer, AskOffer
 * when an INVITE came without one, Answered, Ended), while per-side CSeq counters tell new INVITEs
 * and UPDATEs from retransmissions and stale ones. The session is created lazily from the
 * message's tunnel. Every step runs inside LP_CATCH_ALL, so a failure never reaches the packet
 * path.
 */
#include "tunnel/media/SipDialogSet.h"

#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

const char* SideWord(bool local) { return local ? "local" : "tunnel"; }

}  // namespace

SipDialogSet::~SipDialogSet() {
    LP_SCOPE("SipDialogSet::~SipDialogSet");
    try {
        // terminated moves the session out before ending it, so a dialog already terminated is not
        // ended a second time here.
        if (!session_.IsEmpty()) session_->endOfSession();
    }
    LP_CATCH_ALL
}

bool SipDialogSet::ensureSession(IDialogMessage& message) {
    // Creation is tried again on each call while no session exists; an empty holder from the
    // factory makes this return false.
    if (session_.IsEmpty()) session_ = factory_(message.tunnel());
    return !session_.IsEmpty();
}

void SipDialogSet::transactionStart(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::transactionStart");
    try {
        // Only requests open a transaction. Their branch is kept per side, so a later CANCEL from
        // that side can be given the same branch by transactionSet.
        if (!message.isRequest()) return;
        LP_LOG(LogSeverity::Trace, 5, "Started new transaction: " << message.summary());
        (local ? localTransactionId_ : tunnelTransactionId_) = message.transactionId();
    }
    LP_CATCH_ALL
}

void SipDialogSet::transactionSet(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::transactionSet");
    try {
        // Used for a CANCEL: it gets the branch of the INVITE it cancels, so both name the same
        // transaction.
        message.setTopViaBranch(local ? localTransactionId_ : tunnelTransactionId_);
    }
    LP_CATCH_ALL
}

void SipDialogSet::transactionEnd(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::transactionEnd");
    try {
        // `local` is the request's side, which is the opposite of the side the response came from.
        std::string& kept = local ? localTransactionId_ : tunnelTransactionId_;
        if (kept.empty()) {
            LP_LOG(LogSeverity::Trace, 5, "*!* DEBUG: transaction is ended already, msg=\r\n" << message.encode());
            return;
        }
        const std::string id = message.transactionId();
        // A mismatch is only logged; the kept id is cleared either way.
        if (id != kept)
            LP_LOG(LogSeverity::Trace, 5, "*!* DEBUG: transaction ID doesn't match: kept=" << kept << " vs " << id);
        LP_LOG(LogSeverity::Trace, 5, "End transaction: " << message.summary());
        kept.clear();
    }
    LP_CATCH_ALL
}

void SipDialogSet::setOffer(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::setOffer");
    try {
        LP_LOG(LogSeverity::Trace, 5, "DS:setOffer(" << SideWord(local) << ")");
        // Example: last=5 and CSeq 5 arrives, a retransmission that gets the first copy's
        // treatment; CSeq 4 is stale and ignored; CSeq 6 is a new offer.
        uint32_t& last = local ? lastInviteCSeqLocal_ : lastInviteCSeqTunnel_;
        SentOffer& sent = local ? sentLocal_ : sentTunnel_;
        const uint32_t arrived = message.cseq();
        if (last >= arrived) {
            LP_LOG(LogSeverity::Trace, 5,
                   "INV CSeq check(" << SideWord(local) << "): last=" << last << "; arrived=" << arrived);
            if (last == arrived) repeatOffer(message, sent);
            return;
        }
        last = arrived;
        // A new INVITE forgets the previous offer's outcome and any offer made in a response, so
        // repeats of those no longer apply.
        sent = SentOffer{};
        responseOffer_.reset();
        if (!ensureSession(message)) {
            LP_LOG(LogSeverity::Critical, 0, "Can not create RTP session!");
            return;
        }
        std::optional<std::string> sdp = message.sdp();
        if (!sdp) {
            // No SDP: the answerer's response must carry the offer, and the ACK the answer.
            state_ = local ? DialogState::LocalAskOffer : DialogState::TunnelAskOffer;
            return;
        }
        if (local) {
            LP_LOG(LogSeverity::Trace, 5, "Set local SDP");
            state_ = DialogState::LocalOffer;
            session_->setLocalSource(message.sourceAddress());
            session_->setLocalSdp(message.interfaceAddress(), *sdp, true);
        } else {
            LP_LOG(LogSeverity::Trace, 5, "Set tunnel SDP");
            state_ = DialogState::TunnelOffer;
            const std::string before = *sdp;
            // The session may rewrite the tunnel SDP in place; the message body is replaced only
            // if the text changed.
            session_->setTunnelSdp(message.interfaceAddress(), *sdp, true);
            if (*sdp != before) message.setSdp(*sdp);
        }
        // No media could be set up: a re-INVITE falls back to Answered with the media agreed
        // before, a first INVITE to Ended. Marking sent.refused makes its retransmissions refused
        // too.
        if (session_->offerFailed()) {
            state_ = answered_ ? DialogState::Answered : DialogState::Ended;
            message.refuseMedia();
            sent.refused = true;
        } else {
            // Keeps the body as it left, so a retransmission can be given the same text.
            sent.sdp = message.sdp();
        }
    }
    LP_CATCH_ALL
}

void SipDialogSet::repeatOffer(IDialogMessage& message, const SentOffer& sent) {
    if (sent.refused) {
        message.refuseMedia();
        return;
    }
    // Example: a tunnel offer went on rewritten; its retransmission arrives with the original
    // text, which differs, and is replaced by the rewritten one.
    if (sent.sdp && message.sdp() && *message.sdp() != *sent.sdp) message.setSdp(*sent.sdp);
}

// `local` is the side the response came from. It either answers the other side's open offer, or
// makes the offer itself when the INVITE had none, or repeats an answer already given.
void SipDialogSet::responseSdp(IDialogMessage& message, bool local, std::string& sdp) {
    const std::string before = sdp;
    const std::string address = message.interfaceAddress();
    if (local) session_->setLocalSource(message.sourceAddress());
    const DialogState asked = local ? DialogState::TunnelAskOffer : DialogState::LocalAskOffer;
    const DialogState offered = local ? DialogState::LocalOffer : DialogState::TunnelOffer;
    // A local response answers an open tunnel offer (and the reverse in the next branch); the
    // dialog is answered from now on.
    if (local && state_ == DialogState::TunnelOffer) {
        session_->setLocalSdp(address, sdp, false);
        answered_ = true;
        state_ = DialogState::Answered;
        responseOffer_.reset();
    } else if (!local && state_ == DialogState::LocalOffer) {
        session_->setTunnelSdp(address, sdp, false);
        answered_ = true;
        state_ = DialogState::Answered;
        responseOffer_.reset();
    } else if (state_ == asked || (state_ == offered && responseOffer_ && responseOffer_->local == local)) {
        // The INVITE had no offer: the first response with SDP makes it,
        // provisional or not, and its answer comes in the ACK.
        if (state_ == offered && sdp == responseOffer_->received) {
            // Example: a tunnel INVITE without SDP leaves TunnelAskOffer; a local 183 with SDP
            // makes the offer, and the state turns to LocalOffer. A 200 with the same text gets
            // the rewrite made for the 183 instead of a new offer, while different text is a new
            // offer.
            sdp = responseOffer_->sent;
        } else {
            if (local)
                session_->setLocalSdp(address, sdp, true);
            else
                session_->setTunnelSdp(address, sdp, true);
            state_ = offered;
            responseOffer_ = ResponseOffer{local, before, sdp};
        }
    } else if (!local && state_ == DialogState::Answered) {
        // The answer once more (the 2xx after an early answer, or a
        // retransmission): the local party must still see the relay's ports.
        session_->repeatTunnelAnswer(address, sdp);
    }
    // Only a changed text is written back, so an unchanged body is left untouched.
    if (sdp != before) message.setSdp(sdp);
}

void SipDialogSet::setOkSdp(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::setOkSdp");
    try {
        LP_LOG(LogSeverity::Trace, 5, "DS:setOkSdp(" << SideWord(local) << ")");
        // A response comes from the side opposite the INVITE, so it must carry that side's last
        // INVITE CSeq; otherwise it answers an older INVITE and is ignored.
        const uint32_t invite = local ? lastInviteCSeqTunnel_ : lastInviteCSeqLocal_;
        if (message.cseq() != invite) {
            LP_LOG(LogSeverity::Critical, 0,
                   "CSeq on 200 OK doesn't match last INVITE! OK CSeq=" << message.cseq() << "; INV CSeq=" << invite
                                                                         << " YOU MAY HAVE NO AUDIO DATA!");
            return;
        }
        if (session_.IsEmpty()) {
            // A session can only be missing here if setOffer could not create one; only a dialog
            // still waiting for its offer gets a second attempt.
            if (state_ != DialogState::LocalAskOffer && state_ != DialogState::TunnelAskOffer) {
                LP_LOG(LogSeverity::Critical, 0, "RTP Session has been already terminated");
                return;
            }
            if (!ensureSession(message)) return;
            LP_LOG(LogSeverity::Trace, 5,
                   "RTP session created on " << (state_ == DialogState::TunnelAskOffer ? "t_ask_offer" : "l_ask_offer"));
        }
        std::optional<std::string> sdp = message.sdp();
        if (!sdp) {
            LP_LOG(LogSeverity::Critical, 0, "OK w/out SDP: " << message.summary());
            return;
        }
        responseSdp(message, local, *sdp);
    }
    LP_CATCH_ALL
}

void SipDialogSet::setEarlySdp(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::setEarlySdp");
    try {
        LP_LOG(LogSeverity::Trace, 5, "DS:setEarlySdp(" << SideWord(local) << ")");
        const uint32_t invite = local ? lastInviteCSeqTunnel_ : lastInviteCSeqLocal_;
        std::optional<std::string> sdp = message.sdp();
        // Early SDP counts only for the current INVITE of the other side and an existing session;
        // anything else is passed on untouched.
        if (message.cseq() != invite || session_.IsEmpty() || !sdp) return;
        responseSdp(message, local, *sdp);
    }
    LP_CATCH_ALL
}

void SipDialogSet::ringing(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::ringing");
    try {
        const uint32_t invite = local ? lastInviteCSeqTunnel_ : lastInviteCSeqLocal_;
        const DialogState offered = local ? DialogState::TunnelOffer : DialogState::LocalOffer;
        // The session is told only while it holds an offer from the other side that has no answer
        // yet.
        if (message.cseq() != invite || state_ != offered || session_.IsEmpty()) return;
        session_->offerRinging();
    }
    LP_CATCH_ALL
}

void SipDialogSet::setAnswer(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::setAnswer");
    try {
        LP_LOG(LogSeverity::Trace, 5, "DS:setAnswer(" << SideWord(local) << ")");
        // An ACK shares the counter of its own side's INVITE, since it carries that INVITE's CSeq;
        // equal is the usual case, and lower is an ACK for an older INVITE.
        uint32_t& last = local ? lastInviteCSeqLocal_ : lastInviteCSeqTunnel_;
        const uint32_t arrived = message.cseq();
        if (last > arrived) {
            LP_LOG(LogSeverity::Trace, 5,
                   "ACK CSeq check(" << SideWord(local) << "): last=" << last << "; arrived=" << arrived);
            return;
        }
        last = arrived;
        std::optional<std::string> sdp = message.sdp();
        if (!sdp) {
            // The usual ACK: the answer came in the 200. Only an offer made in
            // the 200 wants its answer here.
            const bool answerDue = (local && state_ == DialogState::TunnelOffer) ||
                                   (!local && state_ == DialogState::LocalOffer);
            if (answerDue)
                LP_LOG(LogSeverity::Error, 1, "ACK without the answer to the offer in its 200: " << message.summary());
            else
                LP_LOG(LogSeverity::Trace, 5, "ACK without SDP: " << message.summary());
            return;
        }
        if (session_.IsEmpty()) return;
        const std::string before = *sdp;
        // SDP in an ACK counts only as the answer to an offer made in the 2xx; otherwise it is
        // left as it came.
        if (local && state_ == DialogState::TunnelOffer) {
            session_->setLocalSource(message.sourceAddress());
            session_->setLocalSdp(message.interfaceAddress(), *sdp, false);
        } else if (!local && state_ == DialogState::LocalOffer) {
            session_->setTunnelSdp(message.interfaceAddress(), *sdp, false);
        } else {
            return;
        }
        answered_ = true;
        state_ = DialogState::Answered;
        responseOffer_.reset();
        if (*sdp != before) message.setSdp(*sdp);
    }
    LP_CATCH_ALL
}

void SipDialogSet::updateOffer(IDialogMessage& message, bool local) {
    LP_SCOPE("SipDialogSet::updateOffer");
    try {
        // UPDATEs keep their own per-side counters and sent records, apart from the INVITE ones,
        // with the same rule: equal repeats, lower is ignored.
        uint32_t& last = local ? lastUpdateCSeqLocal_ : lastUpdateCSeqTunnel_;
        SentOffer& sent = local ? sentUpdateLocal_ : sentUpdateTunnel_;
        const uint32_t arrived = message.cseq();
        if (last >= arrived) {
            if (last == arrived) repeatOffer(message, sent);
            return;
        }
        last = arrived;
        sent = SentOffer{};
        std::optional<std::string> sdp = message.sdp();
        // Without SDP an UPDATE only refreshes; while another offer is open
        // its answer is a 491, and the media stays where it is.
        if (!sdp || session_.IsEmpty() || state_ != DialogState::Answered) return;
        LP_LOG(LogSeverity::Trace, 5, "DS:updateOffer(" << SideWord(local) << ")");
        if (local) {
            session_->setLocalSource(message.sourceAddress());
            session_->setLocalSdp(message.interfaceAddress(), *sdp, true);
        } else {
            const std::string before = *sdp;
            session_->setTunnelSdp(message.interfaceAddress(), *sdp, true);
            if (*sdp != before) message.setSdp(*sdp);
        }
        if (session_->offerFailed()) {
            // No ports for the new media: the UPDATE goes on without its
            // offer's rewrite, and the call keeps what it has.
            sent.refused = true;
            message.refuseMedia();
            return;
        }
        sent.sdp = message.sdp();
        // Remembering the side and CSeq lets updateAnswer tell this offer's answer from others.
        // Example: a local UPDATE with CSeq 7 stores {local, 7}; a tunnel 2xx with CSeq 7 answers
        // it.
        state_ = local ? DialogState::LocalOffer : DialogState::TunnelOffer;
        pendingUpdate_ = PendingUpdate{local, arrived};
    }
    LP_CATCH_ALL
}

void SipDialogSet::updateAnswer(IDialogMessage& message, bool local, bool accepted) {
    LP_SCOPE("SipDialogSet::updateAnswer");
    try {
        if (session_.IsEmpty()) return;
        std::optional<std::string> sdp = message.sdp();
        // An answer belongs to the pending UPDATE only if it comes from the other side with the
        // same CSeq.
        const bool ours = pendingUpdate_ && pendingUpdate_->local != local && pendingUpdate_->cseq == message.cseq();
        if (!ours) {
            // The answer once more (a retransmitted 2xx): the local party
            // must still see the relay's ports.
            if (!local && accepted && sdp && state_ == DialogState::Answered) {
                const std::string before = *sdp;
                session_->repeatTunnelAnswer(message.interfaceAddress(), *sdp);
                if (*sdp != before) message.setSdp(*sdp);
            }
            return;
        }
        LP_LOG(LogSeverity::Trace, 5, "DS:updateAnswer(" << SideWord(local) << ")");
        pendingUpdate_.reset();
        state_ = DialogState::Answered;
        // A refusal, or an answer without SDP, releases the pending media, and the dialog keeps
        // what it was answered with before.
        if (!accepted || !sdp) {
            session_->releaseMedia();
            return;
        }
        const std::string before = *sdp;
        if (local) {
            session_->setLocalSource(message.sourceAddress());
            session_->setLocalSdp(message.interfaceAddress(), *sdp, false);
        } else {
            session_->setTunnelSdp(message.interfaceAddress(), *sdp, false);
        }
        if (*sdp != before) message.setSdp(*sdp);
    }
    LP_CATCH_ALL
}

void SipDialogSet::rejected(IDialogMessage& /*message*/) {
    LP_SCOPE("SipDialogSet::offerRejected");
    try {
        LP_LOG(LogSeverity::Trace, 5, "DS:offerRejected");
        if (!session_.IsEmpty()) session_->releaseMedia();
        // SipCall removes the entry only when it was never answered; an answered call keeps its
        // media.
        state_ = answered_ ? DialogState::Answered : DialogState::Ended;
    }
    LP_CATCH_ALL
}

void SipDialogSet::terminated(IDialogMessage& /*message*/) {
    LP_SCOPE("SipDialogSet::terminated");
    try {
        LP_LOG(LogSeverity::Trace, 5, "DS:terminated");
        state_ = DialogState::Ended;
        // The member is emptied before endOfSession runs, so a throwing endOfSession still leaves
        // no session behind, and the destructor cannot end it again.
        RtpSessionHolder session = std::move(session_);
        session_.Reset();
        if (!session.IsEmpty()) session->endOfSession();
    }
    LP_CATCH_ALL
}

}  // namespace tunnel
