// The user agent's registrations: the REGISTER and its refreshes, retries
// and removal, and the registrar's answers.
#include "engine/sip/UserAgent.h"

#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_tag.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <string>

#include "engine/sip/UserAgentInternal.h"
#include "platform/Log.h"

namespace sip {

namespace {

// A random token for the rinstance contact parameter: it tells our own
// binding apart from the other devices' bindings a registrar lists.
std::string RandomToken() {
    static std::mutex lock;
    static std::mt19937_64 engine{std::random_device{}()};
    std::lock_guard<std::mutex> guard(lock);
    char buf[17];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(engine()));
    return buf;
}

}  // namespace

void UserAgent::makeRegistration(AppDialogSet* ads, const NameAddr& aor, Uri& contactOut) {
    if (!nua_ || !ads) return;
    SharedUserProfile profile = ads->getUserProfile();
    ads->requestProfile_ = profile;
    ads->usage_ = AppDialogSet::Usage::Registration;
    NameAddr from = profile ? profile->getDefaultFrom() : aor;
    if (!newHandle(ads, aor, from)) {
        destroyLater(ads->id_);
        return;
    }

    Uri contact;
    contact.user = aor.uri.user;
    if (profile && profile->hasOverrideHostAndPort()) {
        contact.host = profile->getOverrideHost();
        contact.port = profile->getOverridePort();
    } else {
        contact.host = localHost_;
        contact.port = localPort_;
    }
    contact.params = ";rinstance=" + RandomToken();
    contactOut = contact;
    ads->registerContact_ = "<" + contact.ToString() + ">";
    Uri registrar;
    registrar.scheme = aor.uri.scheme;
    registrar.host = aor.uri.host;
    registrar.port = aor.uri.port;
    ads->registerRegistrar_ = registrar.ToString();
    ads->registerExpires_ = profile ? profile->getDefaultRegistrationTime() : 3600;
    sendRegister(ads);
}

void UserAgent::sendRegister(AppDialogSet* ads) {
    SharedUserProfile profile = ads->requestProfile_;
    std::string route = RouteFor(profile);
    std::string userAgent = profile ? profile->getUserAgent() : std::string();
    std::string expires = std::to_string(ads->registerExpires_);
    ads->authAnswered_ = false;
    nua_register(ads->nh_,
                 NUTAG_REGISTRAR(ads->registerRegistrar_.c_str()),
                 SIPTAG_CONTACT_STR(ads->registerContact_.c_str()),
                 SIPTAG_EXPIRES_STR(expires.c_str()),
                 TAG_IF(!ads->registerCallId_.empty(), SIPTAG_CALL_ID_STR(ads->registerCallId_.c_str())),
                 TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
                 TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())),
                 TAG_END());
}

void UserAgent::endRegistration(ClientRegistrationHandle h) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_ || ads->usage_ != AppDialogSet::Usage::Registration) return;
    ads->unregistering_ = true;
    ads->registrationActive_ = false;
    if (ads->retryTimerToken_) {
        cancelTimer(ads->retryTimerToken_);
        ads->retryTimerToken_ = 0;
    }
    nua_unregister(ads->nh_, TAG_END());
}

bool UserAgent::resendRegistration(DialogSetId id) {
    AppDialogSet* ads = find(id);
    if (!ads || !ads->nh_ || ads->usage_ != AppDialogSet::Usage::Registration || ads->unregistering_) return false;
    if (ads->retryTimerToken_) {
        cancelTimer(ads->retryTimerToken_);
        ads->retryTimerToken_ = 0;
    }
    sendRegister(ads);
    return true;
}

// Registration handler kind. Library events:
//   nua_r_register   the answer to a REGISTER of ours (first, refresh, retry):
//                    401/407 -> digest answer (once), 423 -> again with
//                    the registrar's Min-Expires, 2xx -> onSuccess,
//                    408 -> onRequestRetry, other >= 300 -> onFailure
//   nua_r_unregister the answer to the REGISTER with expires 0: 408 ->
//                    onFailure (a removal is never resent), anything
//                    else -> onRemoved
void UserAgent::onRegistrationEvent(AppDialogSet* ads, int event, int status, const sip_s* sip) {
    if (status < 200) return;
    Message msg = MessageFromSip(sip);
    if (msg.status == 0) msg.status = status;
    ClientRegistrationHandle h;
    h.ua = this;
    h.id = ads->id_;
    if (event == nua_r_unregister) {
        if ((status == 401 || status == 407) && answerChallenge(ads, msg, true)) return;
        ads->registrationActive_ = false;
        if (regHandler_) {
            // The registrar may still hold the binding after a timeout: the
            // line hears the 408 rather than a clean removal.
            if (status == 408) {
                regHandler_->onFailure(h, msg);
            } else {
                regHandler_->onRemoved(h, msg);
            }
        }
        destroyLater(ads->id_);
        return;
    }
    if ((status == 401 || status == 407) && answerChallenge(ads, msg, true)) return;
    if (status == 423 && msg.minExpires > ads->registerExpires_ && !ads->unregistering_) {
        // The registrar wants a longer registration: ask again with its minimum.
        ads->registerExpires_ = msg.minExpires;
        if (!msg.callId.empty()) ads->registerCallId_ = msg.callId;
        sendRegister(ads);
        return;
    }
    if (status < 300) {
        ads->authAnswered_ = false;
        ads->registrationActive_ = !ads->unregistering_;
        if (regHandler_) regHandler_->onSuccess(h, msg);
        // The way to the phone system works again: hang-ups that found none go now.
        if (!ads->unregistering_) resendUndeliveredByes();
        return;
    }
    if (status == 408 && regHandler_ && !ads->unregistering_) {
        // The library starts a new Call-ID after a failure; a retry belongs
        // to the same registration.
        if (!msg.callId.empty()) ads->registerCallId_ = msg.callId;
        int retry = regHandler_->onRequestRetry(h, 0, msg);
        if (retry >= 0) {
            DialogSetId id = ads->id_;
            ads->retryTimerToken_ = runLater(retry * 1000, [this, id] {
                AppDialogSet* again = find(id);
                if (!again || !again->nh_ || again->unregistering_) return;
                again->retryTimerToken_ = 0;
                sendRegister(again);
            });
            return;
        }
    }
    ads->registrationActive_ = false;
    if (regHandler_) regHandler_->onFailure(h, msg);
    destroyLater(ads->id_);
}

}  // namespace sip
