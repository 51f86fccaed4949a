#include "engine/sip/UserAgent.h"

#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/su_wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <random>
#include <set>
#include <strings.h>

#include "engine/sip/ClientAuthMgr.h"
#include "platform/Log.h"

namespace sip {

namespace {

std::atomic<uint32_t> gNextId{1};

// The user agents that exist: a handle kept past its user agent's end (a
// line's registration after the stack shut down) finds its agent gone here
// instead of reading freed memory. Held while a handle asks its agent.
std::mutex gLiveLock;
std::set<const UserAgent*>& LiveAgents() {
    static std::set<const UserAgent*> live;
    return live;
}
std::atomic<unsigned> gKeepAliveUdpMs{30000};
std::atomic<unsigned> gKeepAliveTcpMs{180000};

void* MagicOf(DialogSetId id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }
DialogSetId IdOf(void* magic) { return static_cast<DialogSetId>(reinterpret_cast<uintptr_t>(magic)); }

void NuaCallback(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic, nua_handle_t* nh,
                 nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]) {
    auto* ua = static_cast<UserAgent*>(magic);
    if (!ua) return;
    ua->onEvent(event, status, phrase, nh, hmagic, sip, tags);
}

std::string RouteFor(const SharedUserProfile& profile) {
    if (!profile || !profile->hasOutboundProxy()) return std::string();
    Uri proxy = profile->getOutboundProxy();
    if (proxy.Param("lr").empty() && proxy.params.find(";lr") == std::string::npos) proxy.params += ";lr";
    return "<" + proxy.ToString() + ">";
}

// "A, B, C" without method (exact, case as written).
std::string WithoutMethod(const std::string& list, const std::string& method) {
    std::string out;
    size_t start = 0;
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        size_t first = item.find_first_not_of(' ');
        item = first == std::string::npos ? std::string() : item.substr(first, item.find_last_not_of(' ') - first + 1);
        if (!item.empty() && item != method) out += (out.empty() ? "" : ", ") + item;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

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

struct UserAgent::Timer {
    UserAgent* ua = nullptr;
    uint64_t token = 0;
    su_timer_t* timer = nullptr;
    std::function<void()> fn;
};

UserAgent::UserAgent(su_root_s* root, Poster poster) : root_(root), poster_(std::move(poster)) {
    master_ = std::make_shared<UserProfile>();
    std::lock_guard<std::mutex> guard(gLiveLock);
    LiveAgents().insert(this);
}

bool UserAgent::Ask(const UserAgent* ua, const std::function<bool(const UserAgent&)>& question) {
    std::lock_guard<std::mutex> guard(gLiveLock);
    return ua && LiveAgents().count(ua) != 0 && question(*ua);
}

UserAgent::~UserAgent() {
    {
        std::lock_guard<std::mutex> guard(gLiveLock);
        LiveAgents().erase(this);
    }
    Shutdown();
    std::vector<AppDialogSet*> all;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        for (auto& [id, ads] : table_) all.push_back(ads);
        table_.clear();
    }
    for (AppDialogSet* ads : all) delete ads;
    collect();
    for (auto& [token, timer] : timers_) {
        su_timer_destroy(timer->timer);
        delete timer;
    }
    timers_.clear();
}

void UserAgent::SetKeepAliveIntervals(unsigned udpMs, unsigned tcpMs) {
    gKeepAliveUdpMs = udpMs;
    gKeepAliveTcpMs = tcpMs;
}

bool UserAgent::Start(const std::string& bindHost, int port, const std::string& allowMethods) {
    std::string url = "sip:" + bindHost + ":" + std::to_string(port);
    // REFER is allowed only within a call. Outside one the library refuses it
    // (405) before it could start a subscription and report on a transfer
    // that will never happen; invite sessions get the whole list back.
    sessionAllow_ = allowMethods;
    std::string outsideAllow = WithoutMethod(allowMethods, "REFER");
    nua_ = nua_create(root_, NuaCallback, this,
                      NUTAG_URL(url.c_str()),
                      NUTAG_MEDIA_ENABLE(0),
                      NUTAG_AUTOANSWER(0),
                      NUTAG_AUTOALERT(0),
                      NUTAG_AUTOACK(1),
                      NUTAG_ENABLEMESSAGE(0),
                      NUTAG_APPL_METHOD("NOTIFY"),
                      NUTAG_APPL_METHOD("INFO"),
                      NUTAG_APPL_METHOD("REFER"),
                      SIPTAG_ACCEPT_STR("application/sdp, text/plain, message/sipfrag, "
                                        "application/simple-message-summary, application/dtmf, "
                                        "application/dtmf-relay"),
                      SIPTAG_ALLOW_STR(outsideAllow.c_str()),
                      SIPTAG_SUPPORTED_STR("replaces"),
                      // The library keeps a registration's flow alive with
                      // OPTIONS over UDP (it has no CRLF keep-alive there)
                      // and with CRLF over TCP.
                      NUTAG_OUTBOUND(gKeepAliveUdpMs.load() ? "options-keepalive, no-validate"
                                                            : "no-options-keepalive, no-validate, no-natify"),
                      NUTAG_KEEPALIVE(gKeepAliveUdpMs.load()),
                      NUTAG_KEEPALIVE_STREAM(gKeepAliveTcpMs.load()),
                      TAG_END());
    if (!nua_) return false;
    localPort_ = port;
    return true;
}

void UserAgent::Shutdown() {
    if (!nua_ || shutDown_) return;
    shutDown_ = true;
    // Our handles go first: the library frees a handle, and the messages it
    // keeps, only once its owner lets go of it.
    std::vector<AppDialogSet*> all;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        for (auto& [id, ads] : table_) all.push_back(ads);
        table_.clear();
    }
    for (AppDialogSet* ads : all) {
        if (ads->nh_) {
            nua_handle_bind(ads->nh_, nullptr);
            nua_handle_destroy(ads->nh_);
            ads->nh_ = nullptr;
        }
    }
    // Then the library ends what it still has, for at most 5 s of the clock:
    // a step returns early whenever an event is handled, so counting steps
    // would give a busy or slow machine less time.
    nua_shutdown(nua_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!shutdownDone_ && std::chrono::steady_clock::now() < deadline) su_root_step(root_, 50);
    if (!shutdownDone_) platform::Log(1, "* SIP library shutdown did not finish within 5 s\n");
    nua_destroy(nua_);
    nua_ = nullptr;
    for (AppDialogSet* ads : all) delete ads;
    collect();
}

void UserAgent::clearHandlers() {
    regHandler_ = nullptr;
    inviteHandler_ = nullptr;
    subHandlers_.clear();
    oodHandlers_.clear();
    factory_.reset();
}

DialogSetId UserAgent::adopt(AppDialogSet* ads) {
    DialogSetId id = gNextId.fetch_add(1);
    if (id == 0) id = gNextId.fetch_add(1);
    std::lock_guard<std::mutex> guard(tableLock_);
    table_[id] = ads;
    return id;
}

bool UserAgent::isAlive(DialogSetId id) const {
    std::lock_guard<std::mutex> guard(tableLock_);
    return table_.count(id) != 0;
}

bool UserAgent::isRegistrationActive(DialogSetId id) const {
    std::lock_guard<std::mutex> guard(tableLock_);
    auto it = table_.find(id);
    return it != table_.end() && it->second->registrationActive_;
}

bool UserAgent::isSessionAlive(DialogSetId id) const {
    std::lock_guard<std::mutex> guard(tableLock_);
    auto it = table_.find(id);
    return it != table_.end() && it->second->nh_ && !it->second->sessionTerminated_ &&
           (it->second->usage_ == AppDialogSet::Usage::ClientInvite ||
            it->second->usage_ == AppDialogSet::Usage::ServerInvite);
}

AppDialogSet* UserAgent::find(DialogSetId id) const {
    std::lock_guard<std::mutex> guard(tableLock_);
    auto it = table_.find(id);
    return it == table_.end() ? nullptr : it->second;
}

void UserAgent::destroyLater(DialogSetId id) {
    AppDialogSet* ads = nullptr;
    {
        std::lock_guard<std::mutex> guard(tableLock_);
        auto it = table_.find(id);
        if (it == table_.end()) return;
        ads = it->second;
        table_.erase(it);
    }
    if (ads->retryTimerToken_) cancelTimer(ads->retryTimerToken_);
    if (ads->nh_) {
        nua_handle_bind(ads->nh_, nullptr);
        nua_handle_destroy(ads->nh_);
        ads->nh_ = nullptr;
    }
    graveyard_.push_back(ads);
    if (dispatchDepth_ == 0) collect();
}

void UserAgent::collect() {
    // Destructors may end other dialog sets; keep collecting until quiet.
    while (!graveyard_.empty()) {
        std::vector<AppDialogSet*> gone;
        gone.swap(graveyard_);
        for (AppDialogSet* ads : gone) delete ads;
    }
}

void UserAgent::endDialogSet(DialogSetId id) {
    post([this, id] {
        AppDialogSet* ads = find(id);
        if (!ads) return;
        if (ads->nh_ && !ads->sessionTerminated_ &&
            (ads->usage_ == AppDialogSet::Usage::ClientInvite || ads->usage_ == AppDialogSet::Usage::ServerInvite)) {
            ads->endedLocally_ = true;
            if (ads->usage_ == AppDialogSet::Usage::ServerInvite && !ads->sessionConnected_) {
                nua_respond(ads->nh_, 480, sip_480_Temporarily_unavailable, TAG_END());
            } else if (ads->usage_ == AppDialogSet::Usage::ClientInvite && !ads->sessionConnected_) {
                ads->cancelled_ = true;
                nua_cancel(ads->nh_, TAG_END());
            } else if (!ads->byeSent_) {
                // One BYE per session, however many asked for the end.
                ads->byeSent_ = true;
                nua_bye(ads->nh_, TAG_END());
            }
            return;  // deleted when the library reports the end
        }
        destroyLater(id);
    });
}

uint64_t UserAgent::runLater(int delayMs, std::function<void()> fn) {
    auto* timer = new Timer;
    timer->ua = this;
    timer->token = nextTimer_++;
    timer->fn = std::move(fn);
    timer->timer = su_timer_create(su_root_task(root_), delayMs < 1 ? 1 : delayMs);
    if (!timer->timer) {
        delete timer;
        return 0;
    }
    timers_[timer->token] = timer;
    su_timer_set(timer->timer,
                 [](su_root_magic_t*, su_timer_t*, su_timer_arg_t* arg) {
                     auto* t = static_cast<Timer*>(arg);
                     UserAgent* ua = t->ua;
                     std::function<void()> due = std::move(t->fn);
                     ua->timers_.erase(t->token);
                     su_timer_destroy(t->timer);
                     delete t;
                     ++ua->dispatchDepth_;
                     due();
                     --ua->dispatchDepth_;
                     if (ua->dispatchDepth_ == 0) ua->collect();
                 },
                 timer);
    return timer->token;
}

void UserAgent::cancelTimer(uint64_t token) {
    auto it = timers_.find(token);
    if (it == timers_.end()) return;
    su_timer_destroy(it->second->timer);
    delete it->second;
    timers_.erase(it);
}

nua_handle_s* UserAgent::newHandle(AppDialogSet* ads, const NameAddr& to, const NameAddr& from) {
    std::string toText = to.ToString();
    std::string fromText = from.ToString();
    // Without an identity of its own the library's default From is used.
    bool haveFrom = !from.uri.host.empty();
    nua_handle_t* nh = nua_handle(nua_, MagicOf(ads->id_), SIPTAG_TO_STR(toText.c_str()),
                                  TAG_IF(haveFrom, SIPTAG_FROM_STR(fromText.c_str())), TAG_END());
    if (!nh) platform::Log(1, "* SIP handle refused() to %s from %s\n", toText.c_str(), fromText.c_str());
    ads->nh_ = nh;
    return nh;
}

// ---- registration -------------------------------------------------------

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

bool UserAgent::answerChallenge(AppDialogSet* ads, const Message& response, bool registration) {
    if (ads->authAnswered_) return false;  // a second challenge after our credentials: wrong credentials
    SharedUserProfile profile = ads->requestProfile_ ? ads->requestProfile_ : ads->getUserProfile();
    if (!profile) return false;
    for (const Challenge& c : response.challenges) {
        DigestCredential cred;
        if (!ClientAuthMgr::ChooseCredential(*profile, c, registration, cred)) continue;
        std::string auth = "Digest:\"" + c.realm + "\":" + cred.user + ":" + cred.password;
        ads->authAnswered_ = true;
        nua_authenticate(ads->nh_, NUTAG_AUTH(auth.c_str()), TAG_END());
        return true;
    }
    if (!registration) platform::Log(1, "* challenge refused() no credential for this realm\n");
    return false;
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

// ---- invite sessions ----------------------------------------------------

ClientInviteSessionHandle UserAgent::makeInviteSession(AppDialogSet* ads, const NameAddr& target, const Contents& offer,
                                                       const std::string& contactUser, const std::string& replaces) {
    ClientInviteSessionHandle h;
    if (!nua_ || !ads) return h;
    SharedUserProfile profile = ads->getUserProfile();
    ads->requestProfile_ = profile;
    ads->usage_ = AppDialogSet::Usage::ClientInvite;
    NameAddr from = profile ? profile->getDefaultFrom() : NameAddr();
    if (!newHandle(ads, target, from)) {
        destroyLater(ads->id_);
        return h;
    }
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
    nua_invite(ads->nh_,
               TAG_IF(!offer.Empty(), SIPTAG_CONTENT_TYPE_STR(offer.type.c_str())),
               TAG_IF(!offer.Empty(), SIPTAG_PAYLOAD_STR(offer.body.c_str())),
               TAG_IF(!contactUser.empty() && contact.empty(), NUTAG_M_USERNAME(contactUser.c_str())),
               TAG_IF(!contact.empty(), SIPTAG_CONTACT_STR(contact.c_str())),
               TAG_IF(!replaces.empty(), SIPTAG_REPLACES_STR(replaces.c_str())),
               TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
               TAG_IF(!route.empty(), NUTAG_INITIAL_ROUTE_STR(route.c_str())),
               TAG_END());
    h.ua = this;
    h.id = ads->id_;
    return h;
}

void UserAgent::provisional(ServerInviteSessionHandle h, int status) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    nua_respond(ads->nh_, status, sip_status_phrase(status), TAG_END());
}

void UserAgent::accept(ServerInviteSessionHandle h, const Contents& answer) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    SharedUserProfile profile = ads->requestProfile_;
    std::string userAgent = profile ? profile->getUserAgent() : std::string();
    nua_respond(ads->nh_, 200, sip_200_OK,
                TAG_IF(!answer.Empty(), SIPTAG_CONTENT_TYPE_STR(answer.type.c_str())),
                TAG_IF(!answer.Empty(), SIPTAG_PAYLOAD_STR(answer.body.c_str())),
                TAG_IF(!userAgent.empty(), SIPTAG_USER_AGENT_STR(userAgent.c_str())),
                TAG_END());
}

void UserAgent::reject(ServerInviteSessionHandle h, int status, int retryAfterSeconds) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    ads->endedLocally_ = true;
    std::string retryAfter = retryAfterSeconds > 0 ? std::to_string(retryAfterSeconds) : std::string();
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
    std::string contact = target.ToString();
    nua_respond(ads->nh_, 302, sip_302_Moved_temporarily, SIPTAG_CONTACT_STR(contact.c_str()), TAG_END());
}

void UserAgent::provideOffer(InviteSessionHandle h, const Contents& offer) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    if (ads->usage_ == AppDialogSet::Usage::ServerInvite && !ads->sessionConnected_) return;  // goes with accept
    nua_invite(ads->nh_, SIPTAG_CONTENT_TYPE_STR(offer.type.c_str()), SIPTAG_PAYLOAD_STR(offer.body.c_str()),
               TAG_END());
}

void UserAgent::provideAnswer(InviteSessionHandle h, const Contents& answer) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    if (ads->usage_ == AppDialogSet::Usage::ServerInvite && !ads->sessionConnected_) return;  // goes with accept
    nua_respond(ads->nh_, 200, sip_200_OK, SIPTAG_CONTENT_TYPE_STR(answer.type.c_str()),
                SIPTAG_PAYLOAD_STR(answer.body.c_str()), TAG_END());
}

void UserAgent::info(InviteSessionHandle h, const Contents& body, const std::string& headers) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_) return;
    // Header lines come with the contents or beside them; both are sent.
    std::string lines = headers;
    if (!body.headers.empty()) lines += (lines.empty() ? "" : "\r\n") + body.headers;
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
    if (!replaces.empty()) {
        // The Replaces value travels as an escaped header of the Refer-To URI.
        to.uri.params += "?Replaces=" + EscapeUriHeaderValue(replaces);
        referTo = "<" + to.uri.ToString() + ">";
    }
    ++ads->refersPending_;
    nua_refer(ads->nh_, SIPTAG_REFER_TO_STR(referTo.c_str()), TAG_END());
}

void UserAgent::endSession(InviteSessionHandle h) { endDialogSet(h.id); }

void UserAgent::respond(ServerOutOfDialogReqHandle h, int status) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_ || eventHandle_ != ads->nh_ || eventAnswered_) return;
    nua_respond(ads->nh_, status, sip_status_phrase(status), NUTAG_WITH_THIS(nua_), TAG_END());
    eventAnswered_ = true;
}

InviteSessionHandle UserAgent::findSessionByReplaces(const Replaces& replaces) {
    InviteSessionHandle h;
    if (!nua_ || replaces.callId.empty()) return h;
    std::string text = replaces.callId + ";to-tag=" + replaces.toTag + ";from-tag=" + replaces.fromTag;
    su_home_t home[1] = {SU_HOME_INIT(home)};
    sip_replaces_t* rp = sip_replaces_make(home, text.c_str());
    nua_handle_t* nh = rp ? nua_handle_by_replaces(nua_, rp) : nullptr;
    if (nh) {
        DialogSetId id = IdOf(nua_handle_magic(nh));
        nua_handle_unref(nh);
        if (id && isSessionAlive(id)) {
            h.ua = this;
            h.id = id;
        }
    }
    su_home_deinit(home);
    return h;
}

bool UserAgent::dialogOf(InviteSessionHandle h, NameAddr& peer, std::string& replaces) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_ || !ads->sessionConnected_ || ads->sessionTerminated_) return false;
    su_home_t home[1] = {SU_HOME_INIT(home)};
    bool ok = false;
    sip_replaces_t* rp = nua_handle_make_replaces(ads->nh_, home, 0);
    sip_to_t const* remote = nua_handle_remote(ads->nh_);
    if (rp && remote) {
        char* text = sip_header_as_string(home, reinterpret_cast<sip_header_t const*>(rp));
        char* uri = url_as_string(home, remote->a_url);
        if (text && uri && ParseNameAddr(std::string("<") + uri + ">", peer)) {
            replaces = text;
            ok = true;
        }
    }
    su_home_deinit(home);
    return ok;
}

void UserAgent::terminated(AppDialogSet* ads, TerminatedReason reason, const Message* msg) {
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
    if (refer && ads->refersPending_ == 0) {
        nua_respond(ads->nh_, 481, sip_481_No_transaction, NUTAG_WITH_THIS(nua_), TAG_END());
        eventAnswered_ = true;
        return;
    }
    nua_respond(ads->nh_, 200, sip_200_OK, NUTAG_WITH_THIS(nua_), TAG_END());
    eventAnswered_ = true;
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

// ---- client subscriptions ------------------------------------------------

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
    if (!ads->nh_ && !newHandle(ads, ads->subscribeTarget_, from)) return false;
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
            return;
        }
        int retry = -1;
        if (handler && (status == 408 || msg.retryAfter > 0)) retry = handler->onRequestRetry(h, msg.retryAfter, msg);
        if (retry < 0) {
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
    switch (event) {
    case nua_r_invite: {
        Message msg = MessageFromSip(sip);
        if (msg.status == 0) msg.status = status;
        if (status < 200) {
            if (status == 100) return;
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
        Message msg = MessageFromSip(sip);
        terminated(ads, TerminatedReason::EndedLocally, &msg);
        return;
    }
    case nua_r_cancel:
        return;
    case nua_i_state: {
        int state = nua_callstate_init;
        tl_gets(tags, NUTAG_CALLSTATE_REF(state), TAG_END());
        if (state == nua_callstate_ready) ads->sessionConnected_ = true;
        if (state == nua_callstate_terminated)
            terminated(ads, ads->endedLocally_ ? TerminatedReason::EndedLocally : TerminatedReason::PeerEnded, nullptr);
        return;
    }
    case nua_i_terminated:
        terminated(ads, ads->endedLocally_ ? TerminatedReason::EndedLocally : TerminatedReason::PeerEnded, nullptr);
        destroyLater(ads->id_);
        return;
    case nua_i_info: {
        Message msg = MessageFromSip(sip);
        if (handler) handler->onInfo(h, msg);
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
        eventAnswered_ = true;
        return;
    }
    case nua_r_refer: {
        if (status < 200) return;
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

// ---- incoming requests on new handles -------------------------------------

// Requests that start a new dialog set arrive on a handle the library made
// for them (no application pointer yet). The factory picks the dialog set.
//   nua_i_invite     -> InviteSessionHandler::onNewSession(server), onOffer
//   nua_i_notify, nua_i_message, nua_i_info outside a dialog
//                    -> OutOfDialogHandler::onReceivedRequest by method
//   nua_i_refer      outside a dialog -> 403
//   nua_i_options, nua_i_subscribe and the rest: answered by the library
void UserAgent::onIncomingRequest(int event, int status, nua_handle_s* nh, const sip_s* sip) {
    (void)status;
    Message msg = MessageFromSip(sip);
    AppDialogSet* ads = nullptr;
    if (factory_) {
        try {
            ads = factory_->createAppDialogSet(*this, msg);
        } catch (...) {
            ads = nullptr;
        }
    }
    if (!ads) ads = new AppDialogSet(*this);
    ads->nh_ = nh;
    nua_handle_bind(nh, MagicOf(ads->id_));
    ads->requestProfile_ = ads->selectUASUserProfile(msg);

    if (event == nua_i_invite) {
        ads->usage_ = AppDialogSet::Usage::ServerInvite;
        nua_set_hparams(nh, SIPTAG_ALLOW_STR(sessionAllow_.c_str()), TAG_END());
        ServerInviteSessionHandle h;
        h.ua = this;
        h.id = ads->id_;
        if (inviteHandler_) {
            inviteHandler_->onNewSession(h, msg);
            if (find(h.id) && !ads->sessionTerminated_ && !msg.body.empty() && msg.contentType == "application/sdp")
                inviteHandler_->onOffer(h, msg, msg.body);
            else if (find(h.id) && !ads->sessionTerminated_ && msg.body.empty())
                inviteHandler_->onOfferRequired(h, msg);
        } else {
            reject(h, 480);
        }
        return;
    }
    ads->usage_ = AppDialogSet::Usage::OutOfDialog;
    if (event == nua_i_refer) {
        // A transfer outside any call has nothing to transfer.
        nua_respond(nh, 403, sip_403_Forbidden, NUTAG_WITH_THIS(nua_), TAG_END());
        eventAnswered_ = true;
    }
    auto it = oodHandlers_.find(msg.method);
    if (event == nua_i_notify && msg.HasBody() && !notifyTypes_.empty() &&
        std::find(notifyTypes_.begin(), notifyTypes_.end(), msg.contentType) == notifyTypes_.end()) {
        std::string accept;
        for (const std::string& type : notifyTypes_) accept += (accept.empty() ? "" : ", ") + type;
        nua_respond(nh, 415, sip_415_Unsupported_media, SIPTAG_ACCEPT_STR(accept.c_str()), NUTAG_WITH_THIS(nua_),
                    TAG_END());
        eventAnswered_ = true;
        destroyLater(ads->id_);
        return;
    }
    if (event == nua_i_notify || event == nua_i_message || event == nua_i_info) {
        ServerOutOfDialogReqHandle h;
        h.ua = this;
        h.id = ads->id_;
        if (it != oodHandlers_.end() && it->second) it->second->onReceivedRequest(h, msg);
        if (!eventAnswered_) {
            int code = (it != oodHandlers_.end() && it->second) ? 500 : 405;
            nua_respond(nh, code, sip_status_phrase(code), NUTAG_WITH_THIS(nua_), TAG_END());
            eventAnswered_ = true;
        }
    }
    // The library answered OPTIONS, SUBSCRIBE and the rest itself.
    destroyLater(ads->id_);
}

void UserAgent::onEvent(int event, int status, const char* phrase, nua_handle_s* nh, void* hmagic, const sip_s* sip,
                        const void* tags) {
    (void)phrase;
    if (event == nua_r_shutdown) {
        if (status >= 200) shutdownDone_ = true;
        return;
    }
    if (!nh) return;
    ++dispatchDepth_;
    nua_handle_s* outerHandle = eventHandle_;
    bool outerAnswered = eventAnswered_;
    eventHandle_ = nh;
    eventAnswered_ = false;
    try {
        if (!hmagic) {
            bool request = event == nua_i_invite || event == nua_i_notify || event == nua_i_message ||
                           event == nua_i_info || event == nua_i_options || event == nua_i_subscribe ||
                           event == nua_i_refer || event == nua_i_publish || event == nua_i_register ||
                           event == nua_i_method;
            // A handle without our pointer that is not a new request is one we
            // already let go of: never destroy it twice.
            if (request && !shutDown_) onIncomingRequest(event, status, nh, sip);
            else if (request) nua_handle_destroy(nh);
        } else {
            AppDialogSet* ads = find(IdOf(hmagic));
            if (ads && ads->nh_ == nh) {
                if (event == nua_r_register || event == nua_r_unregister) onRegistrationEvent(ads, event, status, sip);
                else if (ads->usage_ == AppDialogSet::Usage::ClientSubscription)
                    onSubscriptionEvent(ads, event, status, sip);
                else onInviteEvent(ads, event, status, sip, tags);
            }
        }
    } catch (const std::exception& e) {
        platform::Log(1, "* SIP event dropped() %s\n", e.what());
    } catch (...) {
        platform::Log(1, "* SIP event dropped() unknown exception\n");
    }
    eventHandle_ = outerHandle;
    eventAnswered_ = outerAnswered;
    --dispatchDepth_;
    if (dispatchDepth_ == 0) collect();
}

}  // namespace sip
