/*
 * Runs client presence subscriptions for lines through one process-wide handler, which Register
 * sets and which receives the static Subscribe and Unsubscribe calls as well as the library's
 * subscription callbacks. Each subscription is a CPAppDlgSet tagged with its line and target.
 * targets_ maps a target to those dialog sets' handles, so several lines may watch one target. The
 * update callbacks funnel into onUpdate, which reads a PIDF body and reports it to the line's
 * listener; refusals are timed by SubscriptionRetry, and termination drops the handle and tells
 * the listener.
 */
#include "engine/sip/ClientPresenceImpl.h"

#include <algorithm>

#include "engine/sip/ILine.h"
#include "engine/sip/PresenceTuple.h"
#include "engine/sip/SubscriptionRetry.h"
#include "engine/sip/UserAgent.h"
#include "platform/Log.h"
#include "platform/pidf/PidfReader.h"

using MTObjects::THolder;

namespace {

std::unique_ptr<ClientPresenceImpl>& Holder() {
    static std::unique_ptr<ClientPresenceImpl> handler;
    return handler;
}

}  // namespace

ClientPresenceImpl::ClientPresenceImpl(sip::UserAgent& dum) : dum_(dum) {}

ClientPresenceImpl::~ClientPresenceImpl() = default;

void ClientPresenceImpl::Register(sip::UserAgent* dum) {
    // Resetting first destroys any old handler before the new one registers; a null dum leaves no
    // handler, so the static entries do nothing.
    Holder().reset();
    if (!dum) return;
    Holder() = std::make_unique<ClientPresenceImpl>(*dum);
    dum->addClientSubscriptionHandler("presence", Holder().get());
    dum->addAcceptedNotifyType(pidf::kContentType);
}

void ClientPresenceImpl::Subscribe(THolder<ISIPLine> line, const std::string& target, int expires, bool useTcp) {
    if (Holder()) Holder()->SubscribeEntry(line, target, expires, useTcp);
}

void ClientPresenceImpl::Unsubscribe(THolder<ISIPLine> line, const std::string& target) {
    if (Holder()) Holder()->UnsubscribeEntry(line, target);
}

void ClientPresenceImpl::SubscribeEntry(THolder<ISIPLine> line, const std::string& target, int expires, bool useTcp) {
    MakeSubscription(line, target, expires, "presence", pidf::kContentType, useTcp);
}

CPAppDlgSet* ClientPresenceImpl::DialogSetOf(const sip::ClientSubscriptionHandle& h) const {
    // Null when the handle's object is absent or is not a CPAppDlgSet.
    return dynamic_cast<CPAppDlgSet*>(h.get());
}

CPAppDlgSet* ClientPresenceImpl::LiveDialogSet(const sip::AppDialogSetHandle& h, const THolder<ISIPLine>& line) const {
    // An invalid handle counts as no match; otherwise the dialog set must belong to this same
    // line, compared by pointer.
    if (!h.isValid()) return nullptr;
    auto* ads = dynamic_cast<CPAppDlgSet*>(h.get());
    return ads && ads->GetLine().Get() == line.Get() ? ads : nullptr;
}

bool ClientPresenceImpl::IsSubscribed(const THolder<ISIPLine>& line, const std::string& target) {
    auto it = targets_.find(target);
    if (it == targets_.end()) return false;
    // Each stored handle is checked live and against this line, so another line watching the same
    // target does not count.
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const sip::AppDialogSetHandle& h) { return LiveDialogSet(h, line) != nullptr; });
}

void ClientPresenceImpl::MakeSubscription(THolder<ISIPLine> line, const std::string& target, int expires,
                                          const std::string& event, const std::string& accept, bool useTcp) {
    // Nothing is sent for an empty line, after shutdown, or when this line already holds a live
    // subscription to the target, so repeated calls add no duplicate.
    if (line.IsEmpty() || dum_.IsShutDown()) return;
    if (IsSubscribed(line, target)) return;
    sip::SharedUserProfile profile = line->CreateDialogProfile();
    if (!profile) return;
    // The line's own address with the target as user; a target such as
    // "#any-dn#" is escaped.
    sip::NameAddr to = profile->getDefaultFrom();
    to.displayName.clear();
    to.uri.user = sip::EscapeUriUser(target);
    // Asks for TCP in the URI parameters; useTcp also goes to makeSubscription.
    if (useTcp) to.uri.params += ";transport=TCP";
    auto* ads = new CPAppDlgSet(dum_, line, target);
    // The handle is recorded before the request goes out, so a second Subscribe for this line and
    // target already finds it.
    targets_[target].push_back(ads->getHandle());
    dum_.makeSubscription(ads, to, event, expires, accept, sip::Contents{}, useTcp);
    platform::Log(1, "* subscribe() %s to %s\n", event.c_str(), target.c_str());
}

void ClientPresenceImpl::UnsubscribeEntry(THolder<ISIPLine> line, const std::string& target) {
    auto it = targets_.find(target);
    if (it == targets_.end()) return;
    std::vector<sip::AppDialogSetHandle>& list = it->second;
    // Only the first live dialog set of this line is ended and erased; returning right after the
    // erase matters because erase invalidates both h and it. An emptied target entry is removed.
    for (auto h = list.begin(); h != list.end(); ++h) {
        CPAppDlgSet* ads = LiveDialogSet(*h, line);
        if (!ads) continue;
        sip::ClientSubscriptionHandle subscription;
        // A subscription handle is built from the dialog set's id so the library can end that
        // subscription.
        subscription.ua = &dum_;
        subscription.id = ads->getId();
        dum_.endSubscription(subscription);
        list.erase(h);
        if (list.empty()) targets_.erase(it);
        return;
    }
}

// The pending, active and extension callbacks all share onUpdate, so a subclass overriding it
// handles each kind.
void ClientPresenceImpl::onUpdatePending(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) {
    onUpdate(h, notify, outOfOrder);
}

void ClientPresenceImpl::onUpdateActive(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool outOfOrder) {
    onUpdate(h, notify, outOfOrder);
}

void ClientPresenceImpl::onUpdateExtension(sip::ClientSubscriptionHandle h, const sip::Message& notify,
                                           bool outOfOrder) {
    onUpdate(h, notify, outOfOrder);
}

int ClientPresenceImpl::onRequestRetry(sip::ClientSubscriptionHandle, int retrySeconds, const sip::Message&) {
    return SubscriptionRetry::Seconds(retrySeconds);
}

// The line's listener is not told: the window would only subscribe again
// at once and be refused again. A refusal for good keeps its dialog set, so
// a renewal of this line sends nothing until the line unsubscribes (logging
// out or in again).
int ClientPresenceImpl::onRequestRefused(sip::ClientSubscriptionHandle h, const sip::Message& response) {
    CPAppDlgSet* ads = DialogSetOf(h);
    // Empty when the handle carries no CPAppDlgSet; used only in the log lines.
    const std::string target = ads ? ads->GetTarget() : std::string();
    // A permanent refusal returns kHoldRefused instead of a delay; otherwise the default delay is
    // used, not any time from the response.
    if (SubscriptionRetry::RefusedForGood(response.status)) {
        platform::Log(1, "* subscription refused() %s to %s: %d %s; not subscribing again until the next login\n",
                      h.event.c_str(), target.c_str(), response.status, response.phrase.c_str());
        return sip::ClientSubscriptionHandler::kHoldRefused;
    }
    const int seconds = SubscriptionRetry::DefaultSeconds();
    platform::Log(1, "* subscription refused() %s to %s: %d %s; subscribing again in %d s\n", h.event.c_str(),
                  target.c_str(), response.status, response.phrase.c_str(), seconds);
    return seconds;
}

void ClientPresenceImpl::onNewSubscription(sip::ClientSubscriptionHandle h, const sip::Message&) {
    // Keeps the live subscription handle on the dialog set.
    if (CPAppDlgSet* ads = DialogSetOf(h)) ads->subscription = h;
}

void ClientPresenceImpl::onTerminated(sip::ClientSubscriptionHandle h, const sip::Message*) {
    CPAppDlgSet* ads = DialogSetOf(h);
    if (!ads) return;
    std::string target = ads->GetTarget();
    auto it = targets_.find(target);
    if (it != targets_.end()) {
        auto& list = it->second;
        // Removes only the handle with this dialog set's id; unlike UnsubscribeEntry, an emptied
        // target entry stays in targets_.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const sip::AppDialogSetHandle& e) { return e.getId() == ads->getId(); }),
                   list.end());
    }
    platform::Log(1, "* subscription expired() %s\n", target.c_str());
    THolder<ILineListener> listener = ListenerOf(ads);
    if (!listener.IsEmpty()) listener->expired(target.c_str());
}

THolder<ILineListener> ClientPresenceImpl::ListenerOf(CPAppDlgSet* ads) {
    // Walks dialog set, SIP line, engine line and listener, returning empty at the first missing
    // link.
    if (!ads || ads->GetLine().IsEmpty()) return THolder<ILineListener>();
    THolder<ILine> line = ads->GetLine()->GetLine();
    if (line.IsEmpty()) return THolder<ILineListener>();
    THolder<ILineListener> listener = line->GetLineListener();
    return listener.IsEmpty() ? THolder<ILineListener>() : listener;
}

void ClientPresenceImpl::onUpdate(sip::ClientSubscriptionHandle h, const sip::Message& notify, bool) {
    CPAppDlgSet* ads = DialogSetOf(h);
    // A pending subscription's first NOTIFY may carry no document yet.
    if (!ads || !notify.HasBody() || notify.contentType != pidf::kContentType) return;
    pidf::Document doc;
    std::string error;
    if (!pidf::ReadDocument(notify.body, doc, &error)) {
        // Already answered by the library; nothing of it is reported.
        platform::Log(1, "* presence ignored() %s\n", error.c_str());
        return;
    }
    THolder<ILineListener> listener = ListenerOf(ads);
    if (listener.IsEmpty()) return;
    sip::ReportPresence(doc, notify.cseq, *listener);
}
