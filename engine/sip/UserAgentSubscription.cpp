// The user agent's client subscriptions (presence, message summary,
// tunnel-info): SUBSCRIBE and its refreshes, our own end, and the NOTIFYs.
#include "engine/sip/UserAgent.h"

#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_tag.h>

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <string>

#include "engine/sip/SubscriptionRefresh.h"
#include "engine/sip/UserAgentInternal.h"
#include "platform/Log.h"

namespace sip {

namespace {
// How long a subscription we ended waits for the notifier's final NOTIFY.
constexpr int kFinalNotifyWaitMs = 32000;

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
}  // namespace

void UserAgent::addAcceptedNotifyType(const std::string& type) {
    std::string lower = Lower(type);
    if (std::find(notifyTypes_.begin(), notifyTypes_.end(), lower) == notifyTypes_.end()) notifyTypes_.push_back(lower);
}

ClientSubscriptionHandle UserAgent::makeSubscription(AppDialogSet* ads, const NameAddr& target, const std::string& event,
                                                     int expires, const std::string& accept, const Contents& body,
                                                     bool useTcp) {
    ClientSubscriptionHandle h;
    if (!nua_ || !ads) return h;
    // Refreshed ten seconds before they expire (SubscriptionRefresh.h).
    static const bool refreshInPlace = [] {
        const bool inPlace = SubscriptionRefreshInPlace();
        if (!inPlace) platform::Log(1, "* subscribe() subscriptions refresh on the SIP library's own timing\n");
        return inPlace;
    }();
    (void)refreshInPlace;
    ads->requestProfile_ = ads->getUserProfile();
    ads->usage_ = AppDialogSet::Usage::ClientSubscription;
    ads->subscribeTarget_ = target;
    ads->subscribeEvent_ = event;
    ads->subscribeAccept_ = accept;
    ads->subscribeType_ = body.type;
    ads->subscribeBody_ = body.body;
    ads->subscribeExpires_ = expires;
    ads->subscribeTcp_ = useTcp;
    if (!sendSubscribe(ads)) {
        ads->subscriptionDone_ = true;
        destroyLater(ads->id_);
        return h;
    }
    h.ua = this;
    h.id = ads->id_;
    h.event = event;
    return h;
}

bool UserAgent::sendSubscribe(AppDialogSet* ads) {
    SharedUserProfile profile = ads->requestProfile_;
    NameAddr from = profile ? profile->getDefaultFrom() : NameAddr();
    if (!ads->nh_) {
        if (!newHandle(ads, ads->subscribeTarget_, from)) return false;
        ads->subscriptionAccepted_ = false;
    }
    std::string route = RouteFor(profile);
    if (!route.empty() && ads->subscribeTcp_) route.insert(route.size() - 1, ";transport=tcp");
    std::string userAgent = profile ? profile->getUserAgent() : std::string();
    // The library's own Contact names its UDP transport; over TCP, and with
    // a public address learnt by STUN, the Contact is written here.
    std::string contact;
    bool overridden = profile && profile->hasOverrideHostAndPort();
    if (overridden || ads->subscribeTcp_) {
        Uri c;
        c.user = from.uri.user;
        c.host = overridden ? profile->getOverrideHost() : localHost_;
        c.port = overridden ? profile->getOverridePort() : localPort_;
        if (ads->subscribeTcp_) c.params = ";transport=tcp";
        contact = "<" + c.ToString() + ">";
    }
    std::string expires = std::to_string(ads->subscribeExpires_);
    bool withBody = !ads->subscribeType_.empty();
    ads->authAnswered_ = false;
    nua_subscribe(ads->nh_,
                  SIPTAG_EVENT_STR(ads->subscribeEvent_.c_str()),
                  SIPTAG_EXPIRES_STR(expires.c_str()),
                  TAG_IF(!ads->subscribeCallId_.empty(), SIPTAG_CALL_ID_STR(ads->subscribeCallId_.c_str())),
                  TAG_IF(!ads->subscribeAccept_.empty(), SIPTAG_ACCEPT_STR(ads->subscribeAccept_.c_str())),
                  TAG_IF(withBody, SIPTAG_CONTENT_TYPE_STR(ads->subscribeType_.c_str())),
                  TAG_IF(withBody, SIPTAG_PAYLOAD_STR(ads->subscribeBody_.c_str())),
                  TAG_IF(!contact.empty(), SIPTAG_CONTACT_STR(contact.c_str())),
                  TAG_IF(contact.empty() && !from.uri.user.empty(), NUTAG_M_USERNAME(from.uri.user.c_str())),
                  TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
                  TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())),
                  TAG_END());
    return true;
}

void UserAgent::endSubscription(ClientSubscriptionHandle h) {
    AppDialogSet* ads = find(h.id);
    if (!ads || ads->usage_ != AppDialogSet::Usage::ClientSubscription || ads->subscriptionEnding_) return;
    ads->subscriptionEnding_ = true;
    if (ads->retryTimerToken_) {
        cancelTimer(ads->retryTimerToken_);
        ads->retryTimerToken_ = 0;
    }
    if (!ads->nh_) {
        destroyLater(ads->id_);
        return;
    }
    nua_unsubscribe(ads->nh_, TAG_END());
    DialogSetId id = ads->id_;
    ads->retryTimerToken_ = runLater(kFinalNotifyWaitMs, [this, id] {
        if (AppDialogSet* again = find(id)) {
            again->retryTimerToken_ = 0;
            destroyLater(id);
        }
    });
}

void UserAgent::subscriptionTerminated(AppDialogSet* ads, const Message* msg) {
    if (!ads->subscriptionDone_ && !ads->subscriptionEnding_) {
        ads->subscriptionDone_ = true;
        auto it = subHandlers_.find(ads->subscribeEvent_);
        if (it != subHandlers_.end() && it->second) {
            ClientSubscriptionHandle h;
            h.ua = this;
            h.id = ads->id_;
            h.event = ads->subscribeEvent_;
            it->second->onTerminated(h, msg);
        }
    }
    destroyLater(ads->id_);
}

// Client-subscription handler kind (presence, message-summary, tunnel-info).
// Library events:
//   nua_r_subscribe   answers to our SUBSCRIBE (first, refresh): 401/407 ->
//                     digest answer; 408 or a failure with Retry-After ->
//                     onRequestRetry (>= 0: a new SUBSCRIBE after that many
//                     seconds); other >= 300 -> onTerminated
//   nua_i_notify      the first NOTIFY -> onNewSubscription; then by state
//                     onUpdatePending / onUpdateActive / onUpdateExtension,
//                     "terminated" -> onTerminated; no NOTIFY in time (no
//                     message) -> onTerminated. The library itself answers a
//                     NOTIFY of a subscription 200 before it reports it, so
//                     the body cannot change the answer; the 200 sent here
//                     covers any it leaves to us.
//   nua_r_unsubscribe our own end; the dialog set goes with the final NOTIFY
void UserAgent::onSubscriptionEvent(AppDialogSet* ads, int event, int status, const sip_s* sip) {
    auto found = subHandlers_.find(ads->subscribeEvent_);
    ClientSubscriptionHandler* handler = found == subHandlers_.end() ? nullptr : found->second;
    ClientSubscriptionHandle h;
    h.ua = this;
    h.id = ads->id_;
    h.event = ads->subscribeEvent_;
    switch (event) {
    case nua_r_subscribe: {
        if (status < 200) return;
        Message msg = MessageFromSip(sip);
        if (msg.status == 0) msg.status = status;
        if (!msg.callId.empty()) ads->subscribeCallId_ = msg.callId;
        if (ads->subscriptionEnding_) {
            if (status >= 300) destroyLater(ads->id_);
            return;
        }
        if ((status == 401 || status == 407) && answerChallenge(ads, msg, false)) return;
        if (status < 300) {
            ads->authAnswered_ = false;
            ads->subscriptionAccepted_ = true;
            return;
        }
        int retry = -1;
        if (handler && (status == 408 || msg.retryAfter > 0)) retry = handler->onRequestRetry(h, msg.retryAfter, msg);
        // Ending a subscription the notifier never took would only make its
        // owner subscribe again at once, and be refused again, in a loop.
        else if (handler && !ads->subscriptionAccepted_)
            retry = handler->onRequestRefused(h, msg);
        if (retry < 0 && retry != ClientSubscriptionHandler::kHoldRefused) {
            subscriptionTerminated(ads, &msg);
            return;
        }
        // A new subscription on a new handle, after the delay; the dialog set
        // (and so every handle the engine keeps) stays the same.
        if (ads->nh_) {
            nua_handle_bind(ads->nh_, nullptr);
            nua_handle_destroy(ads->nh_);
            ads->nh_ = nullptr;
        }
        // Held: the dialog set stays, without a handle, until we end it.
        if (retry == ClientSubscriptionHandler::kHoldRefused) return;
        DialogSetId id = ads->id_;
        ads->retryTimerToken_ = runLater(retry * 1000, [this, id] {
            AppDialogSet* again = find(id);
            if (!again) return;
            again->retryTimerToken_ = 0;
            if (again->subscriptionEnding_ || again->subscriptionDone_) return;
            again->subscriptionReported_ = false;
            if (!sendSubscribe(again)) subscriptionTerminated(again, nullptr);
        });
        return;
    }
    case nua_r_unsubscribe:
        if (status >= 300) destroyLater(ads->id_);
        return;
    case nua_i_notify: {
        if (!sip) {  // the library gave up waiting for a NOTIFY
            if (ads->subscriptionEnding_) destroyLater(ads->id_);
            else subscriptionTerminated(ads, nullptr);
            return;
        }
        Message msg = MessageFromSip(sip);
        ads->subscriptionAccepted_ = true;
        bool terminatedState = strcasecmp(msg.subscriptionState.c_str(), "terminated") == 0;
        if (ads->subscriptionEnding_ || ads->subscriptionDone_) {
            nua_respond(ads->nh_, 200, sip_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
            eventAnswered_ = true;
            if (terminatedState) destroyLater(ads->id_);
            return;
        }
        if (handler && !ads->subscriptionReported_) {
            ads->subscriptionReported_ = true;
            handler->onNewSubscription(h, msg);
        }
        if (terminatedState) {
            if (!eventAnswered_) nua_respond(ads->nh_, 200, sip_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
            eventAnswered_ = true;
            subscriptionTerminated(ads, &msg);
            return;
        }
        if (handler && find(h.id)) {
            if (strcasecmp(msg.subscriptionState.c_str(), "pending") == 0) handler->onUpdatePending(h, msg, false);
            else if (strcasecmp(msg.subscriptionState.c_str(), "active") == 0) handler->onUpdateActive(h, msg, false);
            else handler->onUpdateExtension(h, msg, false);
        }
        if (!eventAnswered_ && ads->nh_) {
            nua_respond(ads->nh_, 200, sip_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
            eventAnswered_ = true;
        }
        return;
    }
    default:
        return;
    }
}

}  // namespace sip
