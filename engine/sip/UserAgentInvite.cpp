// The user agent's invite sessions: the INVITE and its answers, offer and
// answer, re-INVITE, INFO, REFER and Replaces, and the session's events.
#include "engine/sip/UserAgent.h"

#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_tag.h>

#include <string>

#include "engine/sip/UserAgentInternal.h"
#include "platform/Log.h"
#include "platform/sipparse/LibraryText.h"

namespace sip {

ClientInviteSessionHandle UserAgent::makeInviteSession(AppDialogSet* ads, const NameAddr& target, const Contents& offer,
                                                       const std::string& contactUser, const std::string& replaces) {
    // Every early exit returns this handle with its ua and id left unset, so callers can tell a
    // failed start from a running session.
    ClientInviteSessionHandle h;
    if (!nua_ || !ads) return h;
    SharedUserProfile profile = ads->getUserProfile();
    // Kept on the dialog set so that later requests and answers in this session use the profile in
    // force now.
    ads->requestProfile_ = profile;
    ads->usage_ = AppDialogSet::Usage::ClientInvite;
    NameAddr from = profile ? profile->getDefaultFrom() : NameAddr();
    // If no library handle can be made, the dialog set is scheduled for deletion and the caller
    // gets the empty handle.
    if (!newHandle(ads, target, from)) {
        destroyLater(ads->id_);
        return h;
    }
    // The Allow value is set on the handle rather than passed with this one INVITE.
    nua_set_hparams(ads->nh_, SIPTAG_ALLOW_STR(sessionAllow_.c_str()), TAG_END());
    std::string route = RouteFor(profile);
    std::string userAgent = profile ? profile->getUserAgent() : std::string();
    std::string contact;
    if (profile && profile->hasOverrideHostAndPort()) {
        Uri c;
        c.user = contactUser.empty() ? from.uri.user : contactUser;
        c.host = profile->getOverrideHost();
        c.port = profile->getOverridePort();
        contact = "<" + c.ToString() + ">";
    }
    // Each TAG_IF drops its tag when the value is empty; the username tag is only sent when no
    // full Contact was built, so the two never go together.
    nua_invite(ads->nh_,
               TAG_IF(!offer.Empty(), SIPTAG_CONTENT_TYPE_STR(offer.type.c_str())),
               TAG_IF(!offer.Empty(), SIPTAG_PAYLOAD_STR(offer.body.c_str())),
               TAG_IF(!contactUser.empty() && contact.empty(), NUTAG_M_USERNAME(contactUser.c_str())),
               TAG_IF(!contact.empty(), SIPTAG_CONTACT_STR(contact.c_str())),
               TAG_IF(!replaces.empty(), SIPTAG_REPLACES_STR(replaces.c_str())),
               TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
               TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())),
               TAG_END());
    // The handle is filled in only after the INVITE has gone out.
    h.ua = this;
    h.id = ads->id_;
    return h;
}

void UserAgent::provisional(ServerInviteSessionHandle h, int status) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // No-op when the dialog set is gone or has no handle; the reason phrase is the standard one
    // for the status code.
    nua_respond(ads->nh_, status, sip_status_phrase(status), TAG_END());
}

void UserAgent::accept(ServerInviteSessionHandle h, const Contents& answer) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // The profile recorded when the request was taken in, not the dialog set's current one.
    SharedUserProfile profile = ads->requestProfile_;
    std::string userAgent = profile ? profile->getUserAgent() : std::string();
    // The flag is set before the 200 goes out.
    ads->finalAnswerSent_ = true;
    nua_respond(ads->nh_, 200, sip_200_OK,
                TAG_IF(!answer.Empty(), SIPTAG_CONTENT_TYPE_STR(answer.type.c_str())),
                TAG_IF(!answer.Empty(), SIPTAG_PAYLOAD_STR(answer.body.c_str())),
                TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
                TAG_END());
}

void UserAgent::reject(ServerInviteSessionHandle h, int status, int retryAfterSeconds) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // Marks the end as ours, so the termination later reported from nua_i_state or
    // nua_i_terminated says EndedLocally rather than PeerEnded.
    ads->endedLocally_ = true;
    ads->finalAnswerSent_ = true;
    // A Retry-After header is added only for a positive value: 0 adds none, 30 gives "30".
    std::string retryAfter = retryAfterSeconds > 0 ? std::to_string(retryAfterSeconds) : std::string();
    // When the INVITE being refused is the event now being delivered, the answer is tied to that
    // request and eventAnswered_ records that it has been answered.
    if (eventHandle_ == ads->nh_) {
        nua_respond(ads->nh_, status, sip_status_phrase(status), NUTAG_WITH_THIS(nua_),
                    TAG_IF(!retryAfter.empty(), SIPTAG_RETRY_AFTER_STR(retryAfter.c_str())), TAG_END());
        eventAnswered_ = true;
    } else {
        nua_respond(ads->nh_, status, sip_status_phrase(status),
                    TAG_IF(!retryAfter.empty(), SIPTAG_RETRY_AFTER_STR(retryAfter.c_str())), TAG_END());
    }
}

void UserAgent::refuseOffer(InviteSessionHandle h, int status) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    nua_respond(ads->nh_, status, sip_status_phrase(status), TAG_END());
}

void UserAgent::redirect(ServerInviteSessionHandle h, const NameAddr& target) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    ads->endedLocally_ = true;
    ads->finalAnswerSent_ = true;
    std::string contact = target.ToString();
    // The target goes out as the Contact of a 302.
    nua_respond(ads->nh_, 302, sip_302_Moved_temporarily, SIPTAG_CONTACT_STR(contact.c_str()), TAG_END());
}

void UserAgent::provideOffer(InviteSessionHandle h, const Contents& offer) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // On an incoming call that is not yet connected, the offer travels with accept(); only an
    // established session sends it as a re-INVITE.
    if (ads->usage_ == AppDialogSet::Usage::ServerInvite && !ads->sessionConnected_) return;  // goes with accept
    nua_invite(ads->nh_, SIPTAG_CONTENT_TYPE_STR(offer.type.c_str()), SIPTAG_PAYLOAD_STR(offer.body.c_str()),
               TAG_END());
}

void UserAgent::provideAnswer(InviteSessionHandle h, const Contents& answer) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // Same rule as provideOffer: before connection the answer belongs to accept().
    if (ads->usage_ == AppDialogSet::Usage::ServerInvite && !ads->sessionConnected_) return;  // goes with accept
    nua_respond(ads->nh_, 200, sip_200_OK, SIPTAG_CONTENT_TYPE_STR(answer.type.c_str()),
                SIPTAG_PAYLOAD_STR(answer.body.c_str()), TAG_END());
}

void UserAgent::info(InviteSessionHandle h, const Contents& body, const std::string& headers) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // Header lines come with the contents or beside them; both are sent.
    std::string lines = headers;
    // Example: headers "A: 1" and contents headers "B: 2" give "A: 1\r\nB: 2"; either one alone is
    // sent unchanged.
    if (!body.headers.empty()) lines += (lines.empty() ? "" : "\r\n") + body.headers;
    // The body and its type are sent only when the contents name a type.
    nua_info(ads->nh_, TAG_IF(!body.type.empty(), SIPTAG_CONTENT_TYPE_STR(body.type.c_str())),
             TAG_IF(!body.type.empty(), SIPTAG_PAYLOAD_STR(body.body.c_str())),
             TAG_IF(!lines.empty(), SIPTAG_HEADER_STR(lines.c_str())), TAG_END());
}

void UserAgent::respondInfo(InviteSessionHandle h, int status) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_ || eventHandle_ != ads->nh_) return;
    nua_respond(ads->nh_, status, sip_status_phrase(status), NUTAG_WITH_THIS(nua_), TAG_END());
    eventAnswered_ = true;
}

void UserAgent::refer(InviteSessionHandle h, const NameAddr& target, const std::string& replaces) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    NameAddr to = target;
    std::string referTo = to.ToString();
    // With Replaces, the URI carries a header, so Refer-To is rebuilt in angle brackets around the
    // URI alone.
    if (!replaces.empty()) {
        // The Replaces value travels as an escaped header of the Refer-To URI.
        to.uri.params += "?Replaces=" + EscapeUriHeaderValue(replaces);
        referTo = "<" + to.uri.ToString() + ">";
    }
    ++ads->refersPending_;
    nua_refer(ads->nh_, SIPTAG_REFER_TO_STR(referTo.c_str()), TAG_END());
}

void UserAgent::endSession(InviteSessionHandle h) { endDialogSet(h.id); }

InviteSessionHandle UserAgent::findSessionByReplaces(const Replaces& replaces) {
    InviteSessionHandle h;
    if (!nua_ || replaces.callId.empty()) return h;
    // The parts are joined into Replaces text, e.g. "abc;to-tag=1;from-tag=2", so that the library
    // can parse it and match a dialog.
    std::string text = replaces.callId + ";to-tag=" + replaces.toTag + ";from-tag=" + replaces.fromTag;
    su_home_t home[1] = {SU_HOME_INIT(home)};
    sip_replaces_t* rp = sip_replaces_make(home, text.c_str());
    nua_handle_t* nh = rp ? nua_handle_by_replaces(nua_, rp) : nullptr;
    if (nh) {
        DialogSetId id = IdOf(nua_handle_magic(nh));
        // Only the dialog set id is kept; the handle reference from the lookup is released at
        // once.
        nua_handle_unref(nh);
        // A handle whose session has already ended yields the empty handle.
        if (id && isSessionAlive(id)) {
            h.ua = this;
            h.id = id;
        }
    }
    // The scratch home is freed on every path, including a failed parse.
    su_home_deinit(home);
    return h;
}

bool UserAgent::dialogOf(InviteSessionHandle h, NameAddr& peer, std::string& replaces) {
    AppDialogSet* ads = find(h.id);
    // Only a connected session that has not terminated has a dialog to describe; on false, peer
    // and replaces are left untouched.
    if (!ads || !ads->nh_ || !ads->sessionConnected_ || ads->sessionTerminated_) return false;
    su_home_t home[1] = {SU_HOME_INIT(home)};
    bool ok = false;
    sip_replaces_t* rp = nua_handle_make_replaces(ads->nh_, home, 0);
    sip_to_t const* remote = nua_handle_remote(ads->nh_);
    if (rp && remote) {
        std::string text = platform::sipparse::HeaderText(reinterpret_cast<msg_header_t const*>(rp));
        std::string uri = platform::sipparse::UrlText(remote->a_url);
        // The remote URI is wrapped in angle brackets before it is parsed, so that its parameters
        // stay part of the URI.
        if (!text.empty() && !uri.empty() && ParseNameAddr("<" + uri + ">", peer)) {
            replaces = text;
            ok = true;
        }
    }
    su_home_deinit(home);
    return ok;
}

void UserAgent::terminated(AppDialogSet* ads, TerminatedReason reason, const Message* msg) {
    // Several events (BYE, call state, handle end, failure) lead here; only the first reaches the
    // handler.
    if (ads->sessionTerminated_) return;
    ads->sessionTerminated_ = true;
    InviteSessionHandle h;
    h.ua = this;
    h.id = ads->id_;
    if (inviteHandler_) inviteHandler_->onTerminated(h, reason, msg);
}

void UserAgent::onNotifyInDialog(AppDialogSet* ads, const sip_s* sip) {
    Message msg = MessageFromSip(sip);
    // A transfer report is only believed for a REFER of ours still waiting on
    // its outcome; any other could end the call on a peer's say-so.
    const bool refer = msg.event == "refer";
    // Only refer NOTIFYs are checked; NOTIFYs for any other event always get a 200.
    if (refer && ads->refersPending_ == 0) {
        nua_respond(ads->nh_, 481, sip_481_No_transaction, NUTAG_WITH_THIS(nua_), TAG_END());
        eventAnswered_ = true;
        return;
    }
    nua_respond(ads->nh_, 200, sip_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
    eventAnswered_ = true;
    // Example: with one REFER waiting, an active NOTIFY leaves the count at 1, and a terminated
    // one drops it to 0, so any later refer NOTIFY gets 481.
    if (refer && msg.subscriptionState == "terminated") --ads->refersPending_;
    auto it = subHandlers_.find(msg.event);
    if (it == subHandlers_.end() || !it->second) return;
    ClientSubscriptionHandle h;
    h.ua = this;
    h.id = ads->id_;
    h.event = msg.event;
    if (msg.subscriptionState == "terminated") {
        it->second->onTerminated(h, &msg);
    } else if (msg.subscriptionState == "pending") {
        it->second->onUpdatePending(h, msg, false);
    } else {
        it->second->onUpdateActive(h, msg, false);
    }
}

// Invite-session handler kind (and the client subscription of a REFER, whose
// NOTIFYs arrive on the session's handle). Library events:
//   nua_r_invite     answers to our INVITE / re-INVITE: 1xx with a To tag ->
//                    onNewSession(client), with SDP -> onEarlyMedia else
//                    onProvisional; 2xx -> onNewSession, onAnswer, onConnected;
//                    401/407 -> digest answer; >= 300 -> onFailure and
//                    onTerminated, or onOfferRejected for a re-INVITE
//   nua_i_invite     a re-INVITE on a known session -> onOffer
//   nua_i_ack        the ACK of our 2xx -> onAnswer (late offer), onConnectedConfirmed
//   nua_i_bye, nua_i_cancel  the peer ended -> onTerminated(PeerEnded)
//   nua_r_bye        our BYE was answered -> onTerminated(EndedLocally)
//   nua_i_state      call state; "terminated" ends what no other event ended
//   nua_i_terminated the handle is done -> the dialog set is deleted
//   nua_i_info / nua_r_info   INFO received / answered -> onInfo / onInfoSuccess|Failure
//   nua_i_refer / nua_r_refer REFER received / answered -> onRefer (then 603
//                    unless answered) / onReferAccepted|Rejected
//   nua_i_notify     NOTIFY of the REFER subscription -> ClientSubscriptionHandler
//                    onUpdate*, onTerminated when the state is terminated;
//                    481 when no REFER of ours waits on one
void UserAgent::onInviteEvent(AppDialogSet* ads, int event, int status, const sip_s* sip, const void* rawTags) {
    const tagi_t* tags = static_cast<const tagi_t*>(rawTags);
    InviteSessionHandle h;
    h.ua = this;
    h.id = ads->id_;
    ClientInviteSessionHandle ch;
    ch.ua = this;
    ch.id = ads->id_;
    InviteSessionHandler* handler = inviteHandler_;
    // Runs on every event; noteLocalCseq only counts responses that carry a status and a CSeq, and
    // it keeps the highest CSeq, which byeEnded builds on.
    noteLocalCseq(ads, sip);
    switch (event) {
    case nua_r_invite: {
        Message msg = MessageFromSip(sip);
        // A message without its own status takes the event's status.
        if (msg.status == 0) msg.status = status;
        if (status < 200) {
            if (status == 100) return;
            // The first 1xx carrying a To tag announces the outgoing session once; provisional
            // answers without a tag do not.
            if (!ads->newSessionReported_ && !msg.toTag.empty() && ads->usage_ == AppDialogSet::Usage::ClientInvite) {
                ads->newSessionReported_ = true;
                if (handler) handler->onNewSession(ch, msg);
            }
            if (handler) {
                if (!msg.body.empty() && msg.contentType == "application/sdp") handler->onEarlyMedia(ch, msg, msg.body);
                else handler->onProvisional(ch, msg);
            }
            return;
        }
        if (status < 300) {
            // Must come before sessionConnected_ is set: noteDialog ignores a connected session,
            // so this records the route set of the first 2xx only, and a re-INVITE's 2xx changes
            // nothing.
            noteDialog(ads, sip, true);
            // onConnected fires only for the 2xx that first connects the session.
            bool first = !ads->sessionConnected_;
            ads->sessionConnected_ = true;
            // Only our own first INVITE starts a client session: the 2xx to a
            // re-INVITE on an answered incoming call is no new session.
            if (!ads->newSessionReported_ && ads->usage_ == AppDialogSet::Usage::ClientInvite) {
                ads->newSessionReported_ = true;
                if (handler) handler->onNewSession(ch, msg);
            }
            if (handler && !msg.body.empty()) handler->onAnswer(h, msg, msg.body);
            if (handler && first) handler->onConnected(ch, msg);
            return;
        }
        // A challenge that gets a digest answer waits for the next response; one that cannot be
        // answered falls through to failure.
        if ((status == 401 || status == 407) && answerChallenge(ads, msg, false)) return;
        if (ads->sessionConnected_) {
            // A refused re-offer: the session goes on.
            if (handler) handler->onOfferRejected(h, &msg);
            return;
        }
        // The 487 that completes our own CANCEL is no failure: the call only ends.
        if (status == 487 && ads->cancelled_) {
            terminated(ads, TerminatedReason::Cancelled, &msg);
            return;
        }
        if (handler) handler->onFailure(ch, msg);
        terminated(ads, TerminatedReason::Failed, &msg);
        return;
    }
    case nua_i_invite: {  // a re-INVITE on a known session
        Message msg = MessageFromSip(sip);
        if (handler && !msg.body.empty()) handler->onOffer(h, msg, msg.body);
        else if (handler) handler->onOfferRequired(h, msg);
        return;
    }
    case nua_i_ack: {
        // A callee's own tag first appears in the ACK's To; noteLocalTag keeps it only if no local
        // tag is known yet.
        noteLocalTag(ads, sip);
        Message msg = MessageFromSip(sip);
        bool first = !ads->sessionConnected_;
        ads->sessionConnected_ = true;
        if (handler && !msg.body.empty()) handler->onAnswer(h, msg, msg.body);
        if (handler && first) handler->onConnectedConfirmed(h, msg);
        return;
    }
    case nua_i_bye:
    case nua_i_cancel: {
        Message msg = MessageFromSip(sip);
        terminated(ads, TerminatedReason::PeerEnded, &msg);
        return;
    }
    case nua_r_bye: {
        if (status < 200) return;
        // byeEnded keeps the BYE for resending only on 408 or 503 and when the dialog data is
        // complete; the call is reported ended in any case.
        if (status >= 300) byeEnded(ads, status, sip);
        Message msg = MessageFromSip(sip);
        terminated(ads, TerminatedReason::EndedLocally, &msg);
        return;
    }
    case nua_r_cancel:
        // The outcome of a CANCEL arrives as the 487 to the INVITE, handled above.
        return;
    case nua_i_state: {
        // Stays at init if the event carries no call-state tag.
        int state = nua_callstate_init;
        tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
        if (state == nua_callstate_ready) ads->sessionConnected_ = true;
        if (state == nua_callstate_terminated)
            terminated(ads, ads->endedLocally_ ? TerminatedReason::EndedLocally : TerminatedReason::PeerEnded, nullptr);
        return;
    }
    case nua_i_terminated:
        terminated(ads, ads->endedLocally_ ? TerminatedReason::EndedLocally : TerminatedReason::PeerEnded, nullptr);
        // Deletion is scheduled rather than done here.
        destroyLater(ads->id_);
        return;
    case nua_i_info: {
        Message msg = MessageFromSip(sip);
        if (handler) handler->onInfo(h, msg);
        // A default 200 unless respondInfo answered during the handler call.
        if (!eventAnswered_) nua_respond(ads->nh_, 200, sip_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
        return;
    }
    case nua_r_info: {
        if (status < 200) return;
        Message msg = MessageFromSip(sip);
        if (handler) {
            if (status < 300) handler->onInfoSuccess(h, msg);
            else handler->onInfoFailure(h, msg);
        }
        return;
    }
    case nua_i_refer: {
        Message msg = MessageFromSip(sip);
        if (handler) handler->onRefer(h, msg);
        // This phone carries out no transfer a peer asks for: accepting one
        // would report a success that never comes.
        if (!eventAnswered_) nua_respond(ads->nh_, 603, sip_603_Decline, NUTAG_WITH_THIS(nua_), TAG_END());
        // Set even when the handler answered, so no other code answers this REFER again.
        eventAnswered_ = true;
        return;
    }
    case nua_r_refer: {
        if (status < 200) return;
        // A refused REFER will bring no NOTIFYs, so it stops counting as pending; an accepted one
        // stays pending until its terminated NOTIFY.
        if (status >= 300 && ads->refersPending_ > 0) --ads->refersPending_;
        Message msg = MessageFromSip(sip);
        if (handler) {
            if (status < 300) handler->onReferAccepted(h, msg);
            else handler->onReferRejected(h, msg);
        }
        return;
    }
    case nua_i_notify:
        onNotifyInDialog(ads, sip);
        return;
    default:
        return;
    }
}

}  // namespace sip
