// The bridge's "tunnel-info" subscriptions: the softphone's queries and
// commands, and the NOTIFYs that report the tunnel's state.
#include <arpa/inet.h>

#include <chrono>
#include <random>

#include "platform/pidf/PidfReader.h"
#include "platform/pidf/PidfWriter.h"
#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/bridge/NameAddress.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

// Wall-clock seconds since the Unix epoch. Expiry fields, digest timestamps and remaining-time
// arithmetic all use this same scale.
int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Subscription length in seconds, used when neither a Contact expires parameter nor an Expires
// header supplies one.
constexpr int64_t kDefaultDuration = 60;

// Builds a 12-character lowercase hex tag. Each thread seeds its own generator once from
// random_device, so calls need no locking.
std::string NewTag() {
    static thread_local std::mt19937_64 random(std::random_device{}());
    static const char kHex[] = "0123456789abcdef";
    std::string tag;
    for (int i = 0; i < 12; ++i) tag += kHex[random() % 16];
    return tag;
}

// Reads Expires as whole seconds, capped at 86400. A missing, empty, non-numeric or negative value
// gives nullopt, so callers fall back to their own default. Text after the digits is ignored, so
// "30abc" yields 30.
std::optional<int64_t> ExpiresOf(const SipMessage& message) {
    std::optional<std::string> value = message.header("Expires");
    if (!value || value->empty()) return std::nullopt;
    char* end = nullptr;
    long long seconds = std::strtoll(value->c_str(), &end, 10);
    if (end == value->c_str() || seconds < 0) return std::nullopt;
    return std::min<long long>(seconds, 86400);
}

// True only for an IPv4 literal whose first octet is 127. Host names and IPv6 text fail inet_pton
// and give false.
bool IsLoopback(const std::string& host) {
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

}  // namespace

// Returns a shared holder, so the subscription stays usable after the map lock is released, even
// if another thread erases its entry.
BridgeImpl::SubscriptionHolder BridgeImpl::findSubscription(const std::string& id) {
    std::lock_guard guard(subscriptionsLock_);
    auto found = subscriptions_.find(id);
    return found == subscriptions_.end() ? nullptr : found->second;
}

size_t BridgeImpl::subscriptionCount() {
    std::lock_guard guard(subscriptionsLock_);
    return subscriptions_.size();
}

// Loopback and local sources pass without credentials. Any other source needs an Authorization
// header that verifies against the configured name and password. On failure the 401 with a fresh
// challenge is sent here, so callers only have to stop when this returns false.
bool BridgeImpl::subscriberAllowed(const SipMessage& subscribe, Stack& stack) {
    LP_METHOD("BridgeImpl::SubscribeConn");
    std::string source = subscribe.sourceHost();
    if (IsLoopback(source) || stack.isLocalAddress(source)) return true;
    std::optional<std::string> authorization = subscribe.header("Authorization");
    if (authorization &&
        digest_.Verify(*authorization, subscribe.method(), config_->getName(), config_->getPassword(), NowSeconds()))
        return true;
    LP_LOG(LogSeverity::Log, 1,
           "Tunnel info subscription from " << source << " needs credentials"
                                            << (authorization ? " (refused)" : ""));
    stack.reply(subscribe, 401, "Unauthorized", {{"WWW-Authenticate", digest_.Challenge(NowSeconds())}});
    return false;
}

void BridgeImpl::SubscribeConn(const SipMessage& subscribe, Stack& stack) {
    LP_SCOPE("BridgeImpl::SubscribeConn");
    try {
        LP_LOG(LogSeverity::Log, 2, "Incoming tunnel info subscription: " << subscribe.summary());
        LP_LOG(LogSeverity::Trace, 5, "Tunnel info subscription:\n" << subscribe.logText());
        if (!subscriberAllowed(subscribe, stack)) return;
        // Lapsed entries are swept first, so a body-less refresh for an id that has just expired
        // gets 481 instead of reviving it.
        sweepSubscriptions(&stack);
        // The key pairs the Call-ID with the subscriber's From tag. consumeNotifyResponse rebuilds
        // the same key from a NOTIFY response's To tag, because the NOTIFYs swap From and To.
        std::string id = subscribe.callId() + "-" + subscribe.fromTag();
        int64_t now = NowSeconds();
        // Sends the 200, reusing the NOTIFY's From tag as the To tag so both sit in one dialog.
        // Remaining time clamps at zero: expiry 1000 with now 1010 gives "Expires: 0". Every call
        // site holds the subscription's lock.
        auto answer = [&](Subscription& s) {
            SipMessage reply(subscribe);
            std::string tag = s.notify ? s.notify->fromTag() : "";
            if (reply.toTag().empty() && !tag.empty()) reply.setToTag(tag);
            int64_t remaining = std::max<int64_t>(0, s.expiry - now);
            stack.reply(reply, 200, "OK", {{"Expires", std::to_string(remaining)}});
        };

        std::string body = subscribe.body();
        // An empty body is a refresh. Only the expiry can move, the stored document is kept, and a
        // NOTIFY goes out on the stack that last carried one.
        if (body.empty()) {
            SubscriptionHolder known = findSubscription(id);
            if (!known) {
                LP_LOG(LogSeverity::Error, 1, "Invalid subscription refresh");
                stack.reply(subscribe, 481, "Subscription does not exist");
                return;
            }
            std::lock_guard guard(known->lock);
            // Without a usable Expires header, the old expiry stands.
            if (auto expires = ExpiresOf(subscribe)) known->expiry = now + *expires;
            answer(*known);
            // If that stack is no longer found, the 200 is still sent but no NOTIFY follows.
            if (auto last = stackNamed(known->stackName)) sendNotify(*known, *last);
            return;
        }

        pidf::Document document;
        std::string error;
        // A request needs a readable PIDF document with at least one tuple, plus a Contact. The
        // first Contact becomes the NOTIFY's request URI.
        if (!pidf::ReadDocument(body, document, &error) || document.tuples.empty() ||
            subscribe.values(SipMessage::List::Contact).empty()) {
            LP_LOG(LogSeverity::Error, 1,
                   "Unreadable tunnel info subscription: " << EscapedForLog(error.empty() ? "no tuple or Contact" : error));
            stack.reply(subscribe, 400, "Bad Request");
            return;
        }
        auto entity = SipUri::parse(document.entity);
        // The entity must name this bridge: the fixed user name, a local host and this stack's
        // port. Anything else gets 404.
        if (!entity || entity->user != "TevraTunnel" || !stack.isLocalAddress(entity->host) ||
            entity->port != stack.port()) {
            LP_LOG(LogSeverity::Error, 1, "Invalid subscription target: " << EscapedForLog(document.entity));
            stack.reply(subscribe, 404, "Not Found");
            return;
        }

        SubscriptionHolder subscription = findSubscription(id);
        // An existing subscription only replaces its stored SUBSCRIBE and expiry. Its NOTIFY
        // template, tag, CSeq and target are kept.
        if (subscription) {
            LP_LOG(LogSeverity::Trace, 5, "Refresh subscription: id=" << id);
            std::lock_guard guard(subscription->lock);
            subscription->subscribe = std::make_unique<SipMessage>(subscribe);
            subscription->expiry = now + ExpiresOf(subscribe).value_or(kDefaultDuration);
        } else {
            LP_LOG(LogSeverity::Trace, 5, "New subscription: id=" << id);
            subscription = std::make_shared<Subscription>();
            subscription->subscribe = std::make_unique<SipMessage>(subscribe);
            int64_t duration = kDefaultDuration;
            std::vector<std::string> contacts = subscribe.values(SipMessage::List::Contact);
            auto contactUri = SipUri::parse(contacts.front());
            // Contact parameters are whatever follows the first '>', and "expires=" is searched
            // there as plain text.
            size_t paramsAt = contacts.front().find('>');
            std::string contactParams = paramsAt == std::string::npos ? "" : contacts.front().substr(paramsAt + 1);
            size_t expiresAt = contactParams.find("expires=");
            // A Contact expires parameter wins only when exactly one Contact is present. For
            // example, "<sip:a@h>;expires=120" gives 120, and anything over 86400 becomes 86400.
            // Otherwise the Expires header is used, and failing that 60.
            if (contacts.size() == 1 && expiresAt != std::string::npos)
                duration = std::min<long long>(std::strtoll(contactParams.c_str() + expiresAt + 8, nullptr, 10), 86400);
            else if (auto expires = ExpiresOf(subscribe))
                duration = *expires;
            // A negative parameter is clamped, so the expiry is never earlier than now.
            subscription->expiry = now + std::max<int64_t>(0, duration);
            // The NOTIFYs: To and From swapped, our tag on the From.
            std::string tag = subscribe.toTag().empty() ? NewTag() : subscribe.toTag();
            std::string contact = contactUri ? contacts.front() : "<" + subscribe.requestUri() + ">";
            std::string target = UriText(contacts.front());
            // The NOTIFY is built once as raw text and parsed. Later sends change only its
            // Subscription-State, body and CSeq.
            std::string text = "NOTIFY " + target + " SIP/2.0\r\n";
            text += "From: " + subscribe.header("To").value_or("") + (subscribe.toTag().empty() ? ";tag=" + tag : "") + "\r\n";
            text += "To: " + subscribe.header("From").value_or("") + "\r\n";
            text += "Call-ID: " + subscribe.callId() + "\r\n";
            text += "CSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\n";
            text += "Contact: <" + subscribe.requestUri() + ">\r\n";
            text += "Event: tunnel-info\r\nSubscription-State: active\r\nContent-Length: 0\r\n\r\n";
            subscription->notify = SipMessage::parse(text);
            // If the text does not parse, the subscription is dropped before it ever reaches the
            // map.
            if (!subscription->notify) {
                stack.reply(subscribe, 400, "Bad Request");
                return;
            }
            // NOTIFYs go back where the SUBSCRIBE came from, never to an
            // address the request merely names.
            subscription->target = "sip:" + subscribe.sourceHost() + ":" + std::to_string(subscribe.sourcePort()) +
                                   (subscribe.transport() == "TCP" ? ";transport=tcp" : "");
            // The entry is published only once its template and target are complete, so other
            // threads never see it half built.
            std::lock_guard guard(subscriptionsLock_);
            subscriptions_[id] = subscription;
        }

        {
            // The received document is stored before the 200 is sent. haveDocument lets sendNotify
            // attach a body and lets setTunnelState update it.
            std::lock_guard guard(subscription->lock);
            subscription->document = document;
            subscription->haveDocument = true;
            answer(*subscription);
        }

        // The command is carried out on this copy of the document.
        pidf::Tuple& tuple = document.tuples.front();
        // An absent or empty note counts as a query.
        std::string command = tuple.note.value_or("");
        if (command.empty() || command == "query") {
            LP_LOG(LogSeverity::Trace, 5, "Processing query command");
            // A query fills in live state: open or closed, and the tunnel's address as the
            // contact, left empty while no address is known.
            tuple.basic = isConnected() ? "open" : "closed";
            tuple.contact = tunnelAddress_.empty()
                                ? std::string()
                                : "sip:" + name_ + "@" + tunnelAddress_ + ":" + std::to_string(tunnelPort_);
            tuple.note = "status updated";
        } else if (command == "connect") {
            // Connect only checks that the contact parses, then reports the tunnel as already
            // open. An unreadable contact throws; LP_CATCH_ALL then ends handling after the 200,
            // without a NOTIFY.
            auto uri = SipUri::parse(tuple.contact.value_or(""));
            if (!uri) throw std::invalid_argument("unreadable contact: " + tuple.contact.value_or(""));
            LP_LOG(LogSeverity::Trace, 5, "Trying to re-connect to new address: " << *tuple.contact);
            tuple.basic = "open";
            tuple.note = "already connected";
        } else if (command == "disconnect") {
            auto uri = SipUri::parse(tuple.contact.value_or(""));
            if (!uri) throw std::invalid_argument("unreadable contact: " + tuple.contact.value_or(""));
            // Disconnect acts only when the contact's host and port match the current tunnel.
            // Otherwise the note names the given address and basic stays as the subscriber sent
            // it.
            if (uri->host == tunnelAddress_ && uri->port == tunnelPort_) {
                // No subscription is held here: the tunnel's reader, which
                // this waits for, may be notifying subscribers right now.
                closeTunnelOut();
                tuple.basic = "closed";
                tuple.note = "disconnected";
            } else {
                tuple.note = "disconnect failed: invalid addr " + uri->host + ":" + std::to_string(uri->port);
            }
        } else {
            // Unknown commands are echoed back in the note.
            tuple.note = "invalid command: " + command;
        }
        // The command's result replaces the stored document and is sent on the stack that received
        // this SUBSCRIBE.
        std::lock_guard guard(subscription->lock);
        subscription->document = document;
        sendNotify(*subscription, stack);
    }
    LP_CATCH_ALL
}

// Rewrites the first tuple's state and the tunnel contact. A subscription without a stored
// document is left unchanged. Callers hold s.lock.
void BridgeImpl::setTunnelState(Subscription& s, bool open) {
    if (!s.haveDocument || s.document.tuples.empty()) return;
    pidf::Tuple& tuple = s.document.tuples.front();
    tuple.basic = open ? "open" : "closed";
    tuple.contact = "sip:TevraTunnel@" + tunnelAddress_ + ":" + std::to_string(tunnelPort_);
}

// Callers hold s.lock. Records the sending stack for later NOTIFYs. When no time remains, the
// state becomes "terminated" and terminatedSent stops the sweep from sending again. CSeq is bumped
// after each send, so the next NOTIFY is numbered higher.
void BridgeImpl::sendNotify(Subscription& s, Stack& stack) {
    LP_SCOPE("BridgeImpl::Subscription::sendNotify");
    try {
        if (!s.notify) return;
        s.stackName = stack.name();
        int64_t remaining = std::max<int64_t>(0, s.expiry - NowSeconds());
        SipMessage& notify = *s.notify;
        notify.setHeader("Subscription-State",
                         std::string(remaining == 0 ? "terminated" : "active") + ";expires=" + std::to_string(remaining));
        if (remaining == 0) s.terminatedSent = true;
        if (s.haveDocument) notify.setBody(pidf::kContentType, pidf::WriteDocument(s.document));
        stack.sendRequest(notify, s.target);
        LP_LOG(LogSeverity::Trace, 5, "TState - Sending:\n" << notify.logText());
        notify.setCseq(notify.cseq() + 1);
    }
    LP_CATCH_ALL
}

// Copies the holders under the map lock, then locks each subscription in turn, so the map lock is
// never held while sending.
void BridgeImpl::notifySubscribers(bool connected) {
    LP_SCOPE("BridgeImpl::notifySubscribers");
    try {
        std::vector<SubscriptionHolder> all;
        {
            std::lock_guard guard(subscriptionsLock_);
            for (auto& [id, s] : subscriptions_) all.push_back(s);
        }
        for (auto& s : all) {
            std::lock_guard guard(s->lock);
            setTunnelState(*s, connected);
            // Only subscriptions whose last stack can still be found are notified.
            if (auto stack = stackNamed(s->stackName)) sendNotify(*s, *stack);
        }
    }
    LP_CATCH_ALL
}

// stack is a fallback, used only when a subscription's last stack is no longer found, and may be
// null.
void BridgeImpl::sweepSubscriptions(Stack* stack) {
    // An expired subscription gets its "terminated" NOTIFY and leaves the map,
    // whether or not its subscriber still answers.
    int64_t now = NowSeconds();
    std::vector<std::pair<std::string, SubscriptionHolder>> expired;
    {
        std::lock_guard guard(subscriptionsLock_);
        for (auto it = subscriptions_.begin(); it != subscriptions_.end();) {
            // The test is strictly less than, so an entry expiring this very second survives until
            // a later sweep.
            if (it->second->expiry < now) {
                expired.emplace_back(it->first, it->second);
                it = subscriptions_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& [id, s] : expired) {
        std::lock_guard guard(s->lock);
        // Skips entries that were already sent a "terminated" state. Sending now, with no time
        // left, marks the rest.
        if (s->terminatedSent) continue;
        std::shared_ptr<Stack> last = stackNamed(s->stackName);
        if (last)
            sendNotify(*s, *last);
        else if (stack)
            sendNotify(*s, *stack);
        LP_LOG_NOMETHOD(LogSeverity::Trace, 5, "Subscription expired: id=" << id);
    }
}

// Returns true when the response answers a NOTIFY of a known subscription, telling the caller it
// is consumed. A past expiry, 481 or 408 also removes that subscription.
bool BridgeImpl::consumeNotifyResponse(const SipMessage& response) {
    if (response.cseqMethod() != "NOTIFY" || response.toTag().empty()) return false;
    std::string id = response.callId() + "-" + response.toTag();
    SubscriptionHolder subscription = findSubscription(id);
    if (!subscription) return false;
    bool expired = false;
    {
        std::lock_guard guard(subscription->lock);
        expired = subscription->expiry < NowSeconds() || response.status() == 481 || response.status() == 408;
    }
    if (expired) {
        std::lock_guard guard(subscriptionsLock_);
        auto found = subscriptions_.find(id);
        // Erases only if the map still holds this same holder, so a subscription recreated under
        // the same id in the meantime is kept.
        if (found != subscriptions_.end() && found->second == subscription) subscriptions_.erase(found);
    }
    return true;
}

}  // namespace tunnel
