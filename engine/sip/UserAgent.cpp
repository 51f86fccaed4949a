#include "engine/sip/UserAgent.h"

#include <sofia-sip/nta_tag.h>
#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/sip_extra.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su_tag.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/tport_tag.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <strings.h>

#include "engine/sip/ClientAuthMgr.h"
#include "engine/sip/UserAgentInternal.h"
#include "platform/Log.h"
#include "platform/ClosedPeerWatch.h"
#include "platform/SilentConnections.h"
#include "platform/sipparse/SipMessageClass.h"
#include "platform/sipparse/StoppedStreams.h"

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
// A TCP connection that stays silent this long is closed, whoever opened it
// (a peer that vanished, one that sent what the library cannot parse and is
// no longer read, a stranger holding descriptors); a connection a message is
// still being read from is closed when the message has not come whole in
// that time. A registration's flow over TCP is kept alive by its own
// keep-alives, more often than this.
std::atomic<unsigned> gStreamIdleMs{120000};
// An INVITE nobody answers rings no longer than a proxy would wait for its
// answer (RFC 3261's timer C is more than three minutes): a caller that
// vanished without a CANCEL must not keep a line and its ports for good.
std::atomic<unsigned> gRingLimitMs{200000};

void* MagicOf(DialogSetId id) { return reinterpret_cast<void*>(static_cast<uintptr_t>(id)); }

void NuaCallback(nua_event_t event, int status, char const* phrase, nua_t*, nua_magic_t* magic, nua_handle_t* nh,
                 nua_hmagic_t* hmagic, sip_t const* sip, tagi_t tags[]) {
    auto* ua = static_cast<UserAgent*>(magic);
    if (!ua) return;
    ua->onEvent(event, status, phrase, nh, hmagic, sip, tags);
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

}  // namespace

// Shared with the usages' files (UserAgentInternal.h).
namespace detail {

DialogSetId IdOf(void* magic) { return static_cast<DialogSetId>(reinterpret_cast<uintptr_t>(magic)); }

std::string RouteFor(const SharedUserProfile& profile) {
    if (!profile || !profile->hasOutboundProxy()) return std::string();
    Uri proxy = profile->getOutboundProxy();
    if (proxy.Param("lr").empty() && proxy.params.find(";lr") == std::string::npos) proxy.params += ";lr";
    return "<" + proxy.ToString() + ">";
}

}  // namespace detail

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

void UserAgent::SetRingLimit(unsigned ms) { gRingLimitMs = ms; }

void UserAgent::SetStreamIdleLimit(unsigned ms) { gStreamIdleMs = ms; }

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
                      TPTAG_IDLE(gStreamIdleMs.load()),
                      TPTAG_TIMEOUT(gStreamIdleMs.load()),
                      // Reads every method RFC 3261 allows, and answers 400
                      // what it cannot read but can answer.
                      NTATAG_MCLASS(platform::sipparse::SipMessageClass()),
                      NTATAG_MAXSIZE(platform::sipparse::kMaxMessageBytes),
                      TAG_END());
    if (!nua_) return false;
    localPort_ = port;
    sweepSilentConnections(static_cast<uint16_t>(port), gStreamIdleMs.load());
    startClosedPeerWatch();
    return true;
}

void UserAgent::startClosedPeerWatch() {
    closedPeers_ = std::make_unique<platform::ClosedPeerWatch>();
    if (closedPeers_->Descriptor() < 0) return;
    su_wait_t wait[1];
    if (su_wait_create(wait, closedPeers_->Descriptor(), SU_WAIT_IN) != 0) return;
    closedPeersIndex_ = su_root_register(
        root_, wait,
        [](su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) -> int {
            auto* ua = static_cast<UserAgent*>(arg);
            if (size_t shut = ua->closedPeers_->Process())
                platform::Log(3, "* %zu TCP connections no longer read were closed by their peers\n", shut);
            return 0;
        },
        this, 0);
    if (closedPeersIndex_ < 0) return;
    if (!closedPeers_->FindOwnerSet() || su_root_add_prepoll(root_, &UserAgent::afterStep, this) != 0)
        platform::Log(1, "* SIP stack cannot watch the connections it stops reading: they close at the idle limit\n");
}

void UserAgent::stopClosedPeerWatch() {
    su_root_remove_prepoll(root_);
    if (closedPeersIndex_ >= 0) su_root_deregister(root_, closedPeersIndex_);
    closedPeersIndex_ = -1;
}

void UserAgent::afterStep(void* arg, su_root_s*) {
    // The library has done with what the last pass read.
    auto* ua = static_cast<UserAgent*>(arg);
    if (platform::sipparse::TakeStoppedStreams() == 0 || ua->unreadLookPending_) return;
    ua->unreadLookPending_ = true;
    ua->watchUnreadConnections();
}

void UserAgent::watchUnreadConnections() {
    if (shutDown_ || !closedPeers_) return;
    const auto wait = closedPeers_->UntilNextLook();
    if (wait.count() > 0) {
        runLater(static_cast<int>(wait.count()), [this] { watchUnreadConnections(); });
        return;
    }
    unreadLookPending_ = false;
    closedPeers_->TakeUnread();
}

void UserAgent::sweepSilentConnections(uint16_t port, unsigned idleMs) {
    runLater(static_cast<int>(std::max(idleMs / 2, 1000u)), [this, port, idleMs] {
        if (shutDown_) return;
        if (size_t shut = platform::ShutDownSilentConnections(port, std::chrono::milliseconds(idleMs)))
            platform::Log(3, "* %zu TCP connections closed: nothing came on them in %u ms\n", shut, idleMs);
        sweepSilentConnections(port, idleMs);
    });
}

void UserAgent::Shutdown() {
    if (!nua_ || shutDown_) return;
    shutDown_ = true;
    stopClosedPeerWatch();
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
    for (auto& [nh, bye] : byesUnderWay_) nua_handle_destroy(nh);
    byesUnderWay_.clear();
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
                ads->finalAnswerSent_ = true;
                nua_respond(ads->nh_, 480, sip_480_Temporarily_unavailable, TAG_END());
            } else if (ads->usage_ == AppDialogSet::Usage::ClientInvite && !ads->sessionConnected_) {
                ads->cancelled_ = true;
                nua_cancel(ads->nh_, TAG_END());
            } else if (!ads->byeSent_) {
                // One BYE per session, however many asked for the end.
                ads->byeSent_ = true;
                noteByeAddresses(ads);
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

void UserAgent::respond(ServerOutOfDialogReqHandle h, int status) {
    AppDialogSet* ads = find(h.id);
    if (!ads || !ads->nh_ || eventHandle_ != ads->nh_ || eventAnswered_) return;
    nua_respond(ads->nh_, status, sip_status_phrase(status), NUTAG_WITH_THIS(nua_), TAG_END());
    eventAnswered_ = true;
}

// ---- incoming requests on new handles -------------------------------------

namespace {

// Whether the body comes as it is: no Content-Encoding, or only "identity".
// Nothing else is decoded here.
bool IdentityEncodingOnly(const sip_s* sip) {
    if (!sip || !sip->sip_content_encoding || !sip->sip_content_encoding->k_items) return true;
    for (const char* const* item = sip->sip_content_encoding->k_items; *item; ++item)
        if (strcasecmp(*item, "identity") != 0) return false;
    return true;
}

}  // namespace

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
    if (event == nua_i_register) {
        // A phone is no registrar: the method is known, but not here.
        std::string allow = WithoutMethod(WithoutMethod(sessionAllow_, "REFER"), "REGISTER");
        nua_respond(nh, 405, sip_405_Method_not_allowed, SIPTAG_ALLOW_STR(allow.c_str()), NUTAG_WITH_THIS(nua_),
                    TAG_END());
        nua_handle_destroy(nh);
        return;
    }
    if (event == nua_i_invite && !IdentityEncodingOnly(sip)) {
        // A body we cannot decode is no offer we can read either.
        nua_respond(nh, 415, sip_415_Unsupported_media, SIPTAG_ACCEPT_ENCODING_STR("identity"),
                    SIPTAG_ACCEPT_STR("application/sdp"), NUTAG_WITH_THIS(nua_), TAG_END());
        nua_handle_destroy(nh);
        return;
    }
    if (event == nua_i_invite && msg.HasBody() && msg.contentType != "application/sdp") {
        // An offer we cannot read would ring a call that can carry no media.
        nua_respond(nh, 415, sip_415_Unsupported_media, SIPTAG_ACCEPT_STR("application/sdp"), NUTAG_WITH_THIS(nua_),
                    TAG_END());
        nua_handle_destroy(nh);
        return;
    }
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
        noteDialog(ads, sip, false);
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
            if (find(h.id) && !ads->sessionTerminated_) limitRinging(ads, msg.expires);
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

void UserAgent::limitRinging(AppDialogSet* ads, int expiresSeconds) {
    const unsigned limitMs = gRingLimitMs.load();
    // In 64 bits: a long Expires in milliseconds passes 32.
    const bool byExpires = expiresSeconds >= 0 && static_cast<uint64_t>(expiresSeconds) * 1000u < limitMs;
    const unsigned delayMs = byExpires ? static_cast<unsigned>(expiresSeconds) * 1000u : limitMs;
    const DialogSetId id = ads->id_;
    runLater(static_cast<int>(delayMs), [this, id, byExpires] {
        AppDialogSet* ringing = find(id);
        if (!ringing || !ringing->nh_ || ringing->finalAnswerSent_ || ringing->sessionConnected_ ||
            ringing->sessionTerminated_)
            return;
        // Its Expires passed (RFC 3261 13.3.1.1), or nobody answered in time.
        // The caller's side ended it: the call ends as one the peer gave up.
        const int status = byExpires ? 487 : 408;
        platform::Log(1, "* ringing ended() unanswered, answered %d\n", status);
        ringing->finalAnswerSent_ = true;
        nua_respond(ringing->nh_, status, sip_status_phrase(status), TAG_END());
    });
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
        if (!hmagic && onResentByeEvent(event, status, nh)) {
            // a hang-up sent again: done with it
        } else if (!hmagic) {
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
