// The bridge's routing of SIP between its local side and its tunnels: which
// tunnel a local request takes, the Record-Route that keeps a dialog on
// this bridge, and what comes back out of a tunnel.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <optional>
#include <random>
#include <set>

#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/bridge/NameAddress.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

std::string Key(const std::string& address, uint16_t port) { return address + ":" + std::to_string(port); }

bool IsProxyUri(const std::string& text, const SipPacket& packet) {
    LP_METHOD("IsProxyUri");
    try {
        auto uri = SipUri::parse(text);
        if (uri && uri->param("user") == "proxy" && uri->host == packet.ifaceAddress() &&
            uri->port == packet.ifacePort())
            return true;
        LP_LOG(LogSeverity::Trace, 5,
               "uri: " << text << ", stack: " << packet.ifaceAddress() << ":" << packet.ifacePort());
    }
    LP_CATCH_ALL
    return false;
}

// The branch of a Via value, without the magic cookie.
std::string BranchOf(const std::string& via) {
    size_t at = via.find(";branch=");
    if (at == std::string::npos) return "";
    std::string branch = via.substr(at + 8);
    branch = branch.substr(0, branch.find_first_of(";, \t"));
    if (branch.compare(0, 7, "z9hG4bK") == 0) branch = branch.substr(7);
    std::string token;
    for (char c : branch)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_') token += c;
    return token;
}

std::string RandomToken() {
    static thread_local std::mt19937_64 random(std::random_device{}());
    return std::to_string(random());
}

// The branch of the BYEs this bridge sends through a tunnel on its own.
constexpr const char* kOwnBye = "tunnelbye-";

// How long a stopping service waits for the answers to the BYEs that end its calls.
constexpr std::chrono::milliseconds kStopByeWait{1000};

// Lines about refused senders, at most this many a second; the rest are counted.
constexpr int kRefusalLinesPerSecond = 10;

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The transaction of a message, for what a bridge remembers of a request
// until its answers come back.
std::string TransactionOf(const SipMessage& m) {
    return m.callId() + " " + std::to_string(m.cseq()) + " " + (m.isRequest() ? m.method() : m.cseqMethod());
}

}  // namespace

bool BridgeImpl::namesThisBridge(const std::string& value) {
    auto uri = SipUri::parse(value);
    if (!uri || uri->user != "tevraBridge" || uri->param("user") != "proxy") return false;
    std::shared_ptr<Stack> stack = firstStack();
    return stack && uri->port == stack->port() && stack->isLocalAddress(uri->host);
}

void BridgeImpl::rememberEntry(const SipMessage& request) {
    // A response that comes back through the tunnel gets this bridge's
    // Record-Route above the values the request collected on the local side
    // and below those added beyond the tunnel, where RFC 3261 puts a proxy.
    const std::string method = request.method();
    if (method != "INVITE" && method != "SUBSCRIBE" && method != "REFER") return;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard guard(entriesLock_);
    if (entries_.size() >= 4096)
        for (auto it = entries_.begin(); it != entries_.end();)
            it = now - it->second.seen > std::chrono::seconds(64) ? entries_.erase(it) : std::next(it);
    if (entries_.size() >= 4096) entries_.clear();
    entries_[TransactionOf(request)] = {request.values(SipMessage::List::RecordRoute).size(),
                                        request.arrivalAddress(), request.transport() == "TCP", now};
}

std::optional<BridgeImpl::Entry> BridgeImpl::entryOf(const SipMessage& response) {
    std::lock_guard guard(entriesLock_);
    auto found = entries_.find(TransactionOf(response));
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

size_t BridgeImpl::localRecordRoutes(const SipMessage& response) {
    std::optional<Entry> entry = entryOf(response);
    return entry ? entry->localRecordRoutes : 0;
}

void BridgeImpl::processLocalMessage(const SipMessage& message, Stack& stack) {
    // Connecting is the connection manager's periodic work: a connect may
    // take seconds, which the SIP thread must not spend.
    SipPacketHolder packet(new SipPacket(message));
    std::string address;
    uint16_t port = 0;
    if (stack.getInterface(packet->message(), address, port, true))
        packet->setIface(address, port);
    else
        packet->setIface("", port);
    SipMessage& m = packet->message();
    if (m.isRequest()) {
        if (!senderAllowed(message, stack)) return;
        stack.noteArrival(message);
        if (auto hops = m.maxForwards(); hops && *hops == 0) {
            // An OPTIONS with no hops left asks this hop itself (RFC 3261
            // 16.3): the phone's keep-alive toward its outbound proxy.
            if (m.method() == "OPTIONS")
                stack.reply(message, 200, "OK");
            else
                stack.reply(message, 483, "Too Many Hops");
            return;
        }
        if (m.method() == "ACK" && consumeAfterUnreadAnswer(*packet, true)) return;
        preprocessLocalRequest(*packet, stack);
        if (!packet->tunnel()) selectTunnel(*packet, stack, message);
        if (!packet->tunnel()) return;
        if (m.method() == "INVITE") {
            if (tracker_) {
                std::lock_guard guard(trackerLock_);
                tracker_->onInvite(*packet, true);
            }
        } else {
            processLocalRequest(*packet);
        }
        if (packet->mediaRefused()) {
            stack.reply(message, packet->refusalStatus(), packet->refusalReason(), packet->refusalHeaders());
            return;
        }
        rememberEntry(m);
        // Known before it leaves: the answer may come back out of the
        // tunnel before this thread goes on.
        std::string tunnelAddress;
        uint16_t tunnelPort = 0;
        packet->tunnel()->getAddress(tunnelAddress, tunnelPort);
        dialogs_.fromLocal(m, Key(tunnelAddress, tunnelPort));
        if (!packet->sendToTunnel()) {
            // The tunnel went down after it was chosen: the request is
            // answered as when no tunnel is up, and an INVITE's dialog and
            // relay ports go at once. An ACK is never answered.
            if (tracker_ && m.method() == "INVITE") {
                std::lock_guard guard(trackerLock_);
                tracker_->onUnsent(*packet, true);
            }
            if (m.method() != "ACK") stack.replyNotConnected(message);
        } else if (packet->answerRefused()) {
            endCallOfUnreadAck(*packet, true, stack);
        }
    } else if (m.isResponse()) {
        if (consumeNotifyResponse(m)) return;
        if (m.status() == 100) return;
        registrarAnswered(message);
        if (consumeAfterUnreadAnswer(*packet, true)) return;
        processLocalResponse(*packet);
        selectTunnel(*packet, stack, message);
        if (packet->tunnel()) packet->sendToTunnel();
    }
}

std::vector<std::string> BridgeImpl::peerAddresses() {
    std::vector<std::string> peers;
    if (!endTunnel_) peers.push_back(tunnelAddress_);
    std::lock_guard guard(tunnelsLock_);
    for (auto& [key, tunnel] : tunnels_) {
        std::string address;
        uint16_t port = 0;
        tunnel->getAddress(address, port);
        peers.push_back(address);
    }
    return peers;
}

bool BridgeImpl::senderAllowed(const SipMessage& request, Stack& stack) {
    LP_METHOD("BridgeImpl::processLocalMessage");
    const std::string sender = request.sourceHost();
    if (senders_.allows(sender, peerAddresses())) return true;
    uint64_t unlogged = 0;
    bool log = false;
    {
        std::lock_guard guard(refusalsLock_);
        const int64_t now = NowSeconds();
        if (now != refusalSecond_) {
            refusalSecond_ = now;
            refusalsLogged_ = 0;
        }
        if (refusalsLogged_ < kRefusalLinesPerSecond) {
            ++refusalsLogged_;
            log = true;
            unlogged = refusalsUnlogged_;
            refusalsUnlogged_ = 0;
        } else {
            ++refusalsUnlogged_;
        }
    }
    if (log)
        LP_LOG(LogSeverity::Log, 1,
               "Request from " << sender << ":" << request.sourcePort() << " refused (403), the sender is not on the "
                               << "phone system's side (SipAllowedSenders names more): " << request.summary()
                               << (unlogged ? " (" + std::to_string(unlogged) + " more refused before it)" : ""));
    if (request.method() != "ACK") stack.reply(request, 403, "Forbidden");
    return false;
}

TunnelHolder BridgeImpl::officeTunnel(const SipMessage& request, size_t& offices, bool& elsewhere) {
    std::vector<TunnelHolder> up;
    {
        std::lock_guard guard(tunnelsLock_);
        for (auto& [key, tunnel] : tunnels_)
            if (tunnel->isConnected()) up.push_back(tunnel);
    }
    std::set<const PeerLink*> links;
    for (TunnelHolder& tunnel : up) links.insert(tunnel->link().Get());
    offices = links.size();
    const int64_t now = NowSeconds();
    if (offices == 1) {
        // While the other offices are away (restarting, reconnecting), their
        // phones' calls are not rung at this one, whose phones may have the
        // very same contacts.
        PeerLinkHolder link = up.front()->link();
        std::string address;
        uint16_t port = 0;
        up.front()->getAddress(address, port);
        elsewhere = link && contacts_.registeredThroughAnother(request.requestUri(), *link, address, now);
        return elsewhere ? TunnelHolder() : up.front();
    }
    // By the office's link, or, for a contact kept over a restart of this
    // service, by the name, ID and instance of the office it came through.
    for (TunnelHolder& tunnel : up)
        if (PeerLinkHolder link = tunnel->link(); link && contacts_.registeredThrough(request.requestUri(), *link, now))
            return tunnel;
    return {};
}

void BridgeImpl::preprocessLocalRequest(SipPacket& packet, Stack& stack) {
    LP_SCOPE("BridgeImpl::preprocessLocalRequest");
    try {
        SipMessage& m = packet.message();
        LP_LOG(LogSeverity::Trace, 5, "Preprocessing:\n" << m.logText());
        std::vector<std::string> routes = m.values(SipMessage::List::Route);
        if ((IsProxyUri(m.requestUri(), packet) || namesThisBridge(m.requestUri())) && !routes.empty()) {
            routes.insert(routes.begin(), "<" + m.requestUri() + ">");
            LP_LOG(LogSeverity::Trace, 5, "Replacing RL with last Route: " << routes.back());
            m.setRequestUri(UriText(routes.back()));
            routes.pop_back();
            m.setValues(SipMessage::List::Route, routes);
        }
        if (!routes.empty() && (IsProxyUri(UriText(routes.front()), packet) || namesThisBridge(routes.front()))) {
            auto uri = SipUri::parse(routes.front());
            if (uri && uri->hasParam("uri")) packet.setTunnel(findTunnel(uri->param("uri")));
            routes.erase(routes.begin());
            m.setValues(SipMessage::List::Route, routes);
        } else if (!routes.empty()) {
            // A phone with this bridge as its outbound proxy names the bridge's
            // SIP port in a loose Route of its own, without user=proxy. That
            // hop is done here; kept, it would send the request back to this
            // bridge from the far side, again and again.
            auto uri = SipUri::parse(routes.front());
            if (uri && (uri->port ? uri->port : 5060) == stack.port() && stack.isLocalAddress(uri->host)) {
                LP_LOG(LogSeverity::Trace, 5, "Route of this bridge removed: " << routes.front());
                routes.erase(routes.begin());
                m.setValues(SipMessage::List::Route, routes);
            }
        }
        if (auto hops = m.maxForwards()) m.setMaxForwards(*hops - 1);
        LP_LOG(LogSeverity::Trace, 5, "After preprocessing:\n" << m.logText());
    }
    LP_CATCH_ALL
}

void BridgeImpl::selectTunnel(SipPacket& packet, Stack& stack, const SipMessage& received) {
    LP_SCOPE("BridgeImpl::selectTunnel");
    try {
        SipMessage& m = packet.message();
        if (m.isRequest()) {
            auto byKey = [&](const std::string& key) {
                TunnelHolder tunnel = findTunnel(key);
                if (!tunnel) {
                    LP_LOG(LogSeverity::Log, 1, "Specified tunnel is not found: " << key);
                    stack.replyNotConnected(received);
                    return false;
                }
                LP_LOG(LogSeverity::Trace, 5, "Tunnel is selected: " << key);
                packet.setTunnel(tunnel);
                return true;
            };
            auto requestUri = SipUri::parse(m.requestUri());
            if (requestUri && requestUri->param("user") == "proxy" && requestUri->hasParam("uri")) {
                byKey(requestUri->param("uri"));
                return;
            }
            std::vector<std::string> routes = m.values(SipMessage::List::Route);
            if (!routes.empty()) {
                auto first = SipUri::parse(routes.front());
                if (first && first->param("user") == "proxy" && first->hasParam("uri")) {
                    if (byKey(first->param("uri"))) {
                        routes.erase(routes.begin());
                        m.setValues(SipMessage::List::Route, routes);
                    }
                    return;
                }
                LP_LOG(LogSeverity::Trace, 5, "Not valid Route: " << routes.front());
            }
            TunnelHolder out = outbound();
            if (!out) {
                // The offices' tunnels, each opened by its office: a request
                // goes to the office its callee registered through.
                size_t offices = 0;
                bool elsewhere = false;
                if (TunnelHolder office = officeTunnel(m, offices, elsewhere)) {
                    LP_LOG(LogSeverity::Trace, 5, "Tunnel of the office of " << m.requestUri() << " is selected");
                    packet.setTunnel(office);
                    return;
                }
                if (elsewhere) {
                    LP_LOG(LogSeverity::Log, 2,
                           "The office through which " << m.requestUri() << " registered is not connected: "
                                                       << m.method() << " refused");
                    stack.replyNotConnected(received);
                    return;
                }
                if (offices > 1) {
                    LP_LOG(LogSeverity::Log, 1,
                           "No office behind the " << offices << " tunnels has registered " << m.requestUri());
                    stack.replyNotConnected(received);
                    return;
                }
            }
            if (!out || !out->isConnected()) {
                // A request is not dropped into a tunnel that is down, nor
                // refused, while another tunnel of the bridge is up (an
                // end-tunnel bridge has only those the peer opened).
                std::lock_guard guard(tunnelsLock_);
                for (auto& [key, tunnel] : tunnels_)
                    if (tunnel->isConnected()) {
                        LP_LOG(LogSeverity::Trace, 5, "Tunnel (" << key << ") is selected");
                        packet.setTunnel(tunnel);
                        return;
                    }
            }
            if (out) {
                std::string address;
                uint16_t port = 0;
                out->getAddress(address, port);
                LP_LOG(LogSeverity::Trace, 5, "Outbound tunnel (" << Key(address, port) << ") is selected");
                packet.setTunnel(out);
                return;
            }
            LP_LOG(LogSeverity::Log, 1, "There's no connected outbound tunnel!");
            stack.replyNotConnected(received);
            return;
        }
        std::vector<std::string> vias = m.values(SipMessage::List::Via);
        if (vias.empty()) {
            LP_LOG(LogSeverity::Trace, 5, "Empty Via in response");
            return;
        }
        vias.erase(vias.begin());
        m.setValues(SipMessage::List::Via, vias);
        if (vias.empty()) {
            LP_LOG(LogSeverity::Trace, 5, "No Via for tunnel in response");
            return;
        }
        std::string via = vias.front();
        std::string sentBy = via.substr(via.find(' ') == std::string::npos ? 0 : via.find(' ') + 1);
        sentBy = sentBy.substr(0, sentBy.find(';'));
        if (sentBy.find(':') == std::string::npos) sentBy += ":0";
        TunnelHolder tunnel = findTunnel(sentBy);
        if (!tunnel) {
            LP_LOG(LogSeverity::Critical, 0, "Specified tunnel is not found: " << sentBy << " (via=" << via << ")");
            return;
        }
        packet.setTunnel(tunnel);
    }
    LP_CATCH_ALL
}

void BridgeImpl::endCallsTheRelayEnded(Stack& stack) {
    if (!tracker_) return;
    std::vector<std::string> ended;
    {
        std::lock_guard guard(trackerLock_);
        ended = tracker_->takeEndedByRelay();
    }
    for (const std::string& callId : ended) endCall(callId, &stack, "ended by the relay");
}

void BridgeImpl::endCall(const std::string& callId, Stack* stack, const char* why) {
    LP_METHOD("BridgeImpl::endCall");
    if (tracker_) {
        // Our own BYEs pass no tracker: the call's media goes now.
        std::lock_guard guard(trackerLock_);
        tracker_->onEnded(callId);
    }
    DialogEnds::Ends ends = dialogs_.endBoth(callId);
    if (!ends.local && !ends.tunnel) {
        LP_LOG(LogSeverity::Trace, 5, "Call " << EscapedForLog(callId) << " " << why << " had no dialog to end");
        return;
    }
    if (std::unique_ptr<SipMessage> request = ends.local && stack ? SipMessage::parse(ends.local->text) : nullptr) {
        {
            std::lock_guard guard(byesLock_);
            byesOut_.insert("local " + callId);
        }
        LP_LOG(LogSeverity::Log, 2,
               "Call " << EscapedForLog(callId) << " " << why << ": BYE sent toward "
                       << EscapedForLog(ends.local->target));
        LP_LOG(LogSeverity::Trace, 5, "BYE of our own:\n" << request->logText());
        stack->sendRequest(*request, ends.local->target);
    }
    if (ends.tunnel) {
        {
            std::lock_guard guard(byesLock_);
            byesOut_.insert("tunnel " + callId);
        }
        if (sendThroughTunnel(*ends.tunnel, ends.tunnelKey)) {
            LP_LOG(LogSeverity::Log, 2,
                   "Call " << EscapedForLog(callId) << " " << why << ": BYE sent through tunnel "
                           << EscapedForLog(ends.tunnelKey));
        } else {
            std::lock_guard guard(byesLock_);
            byesOut_.erase(byesOut_.find("tunnel " + callId));
            LP_LOG(LogSeverity::Log, 2,
                   "Call " << EscapedForLog(callId) << " " << why << ": its tunnel " << EscapedForLog(ends.tunnelKey)
                           << " is down, no BYE through it");
        }
    }
}

bool BridgeImpl::sendThroughTunnel(const DialogEnds::Bye& bye, const std::string& tunnelKey) {
    std::unique_ptr<SipMessage> request = SipMessage::parse(bye.text);
    return request && sendThroughTunnel(*request, tunnelKey);
}

bool BridgeImpl::sendThroughTunnel(const SipMessage& own, const std::string& tunnelKey, const std::string& via) {
    TunnelHolder tunnel = tunnelKey.empty() ? TunnelHolder() : findTunnel(tunnelKey);
    if (!tunnel || !tunnel->isConnected()) return false;
    auto request = std::make_unique<SipMessage>(own);
    // Its answer comes back out of the tunnel with this Via on top, and
    // ends here (see consumeOwnByeAnswer).
    request->setValues(
        SipMessage::List::Via,
        {via.empty() ? "SIP/2.0/UDP 0.0.0.0;branch=z9hG4bK-" + std::string(kOwnBye) + RandomToken() : via});
    LP_LOG_NOMETHOD(LogSeverity::Trace, 5, request->method() << " of our own into the tunnel:\n" << request->logText());
    SipPacketHolder packet(new SipPacket(*request));
    packet->setTunnel(tunnel);
    return packet->sendToTunnel();
}

bool BridgeImpl::consumeOwnByeAnswer(const SipMessage& response) {
    if (!response.isResponse() || response.cseqMethod() != "BYE") return false;
    const std::vector<std::string> vias = response.values(SipMessage::List::Via);
    if (vias.empty() || vias.front().find(std::string(";branch=z9hG4bK-") + kOwnBye) == std::string::npos) return false;
    if (response.status() < 200) return true;
    LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                    "Call " << EscapedForLog(response.callId()) << ": our BYE through the tunnel answered "
                            << response.status());
    std::lock_guard guard(byesLock_);
    if (auto found = byesOut_.find("tunnel " + response.callId()); found != byesOut_.end()) byesOut_.erase(found);
    byesAnswered_.notify_all();
    return true;
}

void BridgeImpl::ownRequestAnswered(const SipMessage& response, Stack& stack) {
    if (response.cseqMethod() != "BYE") {
        processLocalMessage(response, stack);
        return;
    }
    LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                    "Call " << EscapedForLog(response.callId()) << ": our BYE toward the local party answered "
                            << response.status());
    std::lock_guard guard(byesLock_);
    if (auto found = byesOut_.find("local " + response.callId()); found != byesOut_.end()) byesOut_.erase(found);
    byesAnswered_.notify_all();
}

void BridgeImpl::endAllCalls() {
    LP_METHOD("BridgeImpl::endAllCalls");
    const std::vector<std::string> calls = dialogs_.confirmedCalls();
    if (calls.empty()) return;
    std::shared_ptr<Stack> stack = firstStack();
    for (const std::string& callId : calls) endCall(callId, stack.get(), "ended as the service stops");
    // Bounded: a party that does not answer keeps the service from
    // stopping only this long; its BYE has left by then.
    std::unique_lock guard(byesLock_);
    if (!byesAnswered_.wait_for(guard, kStopByeWait, [this] { return byesOut_.empty(); }))
        LP_LOG(LogSeverity::Log, 2,
               byesOut_.size() << " BYE(s) of ours unanswered at the stop of bridge " << name_ << ": stopping anyway");
    byesOut_.clear();
}

void BridgeImpl::processLocalRequest(SipPacket& packet) {
    LP_SCOPE("BridgeImpl::processLocalRequest");
    try {
        if (!tracker_) return;
        std::string method = packet.peek().method();
        std::lock_guard guard(trackerLock_);
        if (method == "ACK")
            tracker_->onAck(packet, true);
        else if (method == "BYE" || method == "CANCEL")
            tracker_->onByeOrCancel(packet, true);
        else if (method == "UPDATE")
            tracker_->onUpdate(packet, true);
    }
    LP_CATCH_ALL
}

void BridgeImpl::trackResponse(SipPacket& packet, bool fromLocal) {
    if (!tracker_) return;
    const int status = packet.peek().status();
    const std::string method = packet.peek().cseqMethod();
    if (method == "INVITE" && status > 100) {
        {
            std::lock_guard guard(trackerLock_);
            if (status < 200)
                tracker_->onProvisional(packet, fromLocal);
            else if (status < 300)
                tracker_->onSuccess(packet, fromLocal);
            else
                tracker_->onFailure(packet, fromLocal);
        }
        if (packet.answerRefused()) endCallOfUnreadAnswer(packet, fromLocal);
    } else if (method == "UPDATE" && status >= 200) {
        std::lock_guard guard(trackerLock_);
        tracker_->onUpdateAnswer(packet, fromLocal, status < 300);
    }
}

void BridgeImpl::processLocalResponse(SipPacket& packet) {
    LP_SCOPE("BridgeImpl::processLocalResponse");
    try {
        trackResponse(packet, true);
        // This bridge's Record-Route value for the leg the answer goes back
        // on is for this side only: the party beyond the tunnel reaches the
        // bridge through the tunnel, not by an address of this side. It is
        // the lowest of the bridge's values, put in as the request came out
        // of the tunnel. A value of the bridge above it is for another leg
        // of the same call (from one office to another through a proxy on
        // this side, the call passes the bridge twice), and stays: the party
        // beyond the tunnel needs that hop to reach the other office.
        SipMessage& m = packet.message();
        std::vector<std::string> recordRoutes = m.values(SipMessage::List::RecordRoute);
        std::optional<size_t> leg;
        // Ours whichever of this host's interfaces it names: the one toward
        // the answering party may not be the one toward the tunnel.
        for (size_t i = recordRoutes.size(); i-- > 0 && !leg;)
            if (namesThisBridge(recordRoutes[i])) leg = i;
        // A first value naming the interface and port toward the answering
        // party is taken for this bridge's too, unless it is one of the
        // bridge's own for another leg.
        bool firstOnInterface = false;
        if (!recordRoutes.empty() && !namesThisBridge(recordRoutes.front()))
            if (auto uri = SipUri::parse(recordRoutes.front()))
                firstOnInterface = uri->host == packet.ifaceAddress() && uri->port == packet.ifacePort();
        dialogs_.localAnswer(m, firstOnInterface ? std::optional<size_t>(0) : leg);
        if (leg || firstOnInterface) {
            std::vector<std::string> kept;
            for (size_t i = 0; i < recordRoutes.size(); ++i)
                if (i != leg && !(i == 0 && firstOnInterface)) kept.push_back(recordRoutes[i]);
            m.setValues(SipMessage::List::RecordRoute, kept);
        }
    }
    LP_CATCH_ALL
}

void BridgeImpl::processPacket(PacketHolder packet) {
    LP_SCOPE("BridgeImpl::processPacket");
    try {
        if (packet->type() == wire::kTagConnEvent) {
            // The far end went away: the tunnel, its threads and its map entry
            // go, so a peer that reconnects often leaves nothing behind.
            TunnelHolder ended = packet->tunnel();
            {
                std::lock_guard guard(tunnelsLock_);
                for (auto it = tunnels_.begin(); it != tunnels_.end(); ++it)
                    if (it->second.Get() == ended.Get()) {
                        tunnels_.erase(it);
                        break;
                    }
            }
            {
                std::lock_guard guard(outboundLock_);
                if (outbound_ && static_cast<ITunnel*>(outbound_.Get()) == ended.Get()) outbound_.Reset();
            }
            if (ended) ended->disconnect();
            notifySubscribers(isConnected());
            return;
        }
        if (packet->type() != wire::kTagSip) return;
        auto* sip = dynamic_cast<SipPacket*>(packet.Get());
        if (!sip) return;
        if (consumeOwnByeAnswer(sip->peek())) return;
        std::shared_ptr<Stack> stack = firstStack();
        if (!stack) return;
        LP_LOG(LogSeverity::Trace, 5, "Got from tunnel:\r\n" << sip->peek().logText());
        // A next hop named by a host not looked up yet: this tunnel's reader
        // goes on meanwhile, and the message goes on from the stack's thread.
        MTObjects::THolder<BridgeImpl> self(this);
        if (stack->waitForNames(sip->peek(), [self, packet] {
                if (std::shared_ptr<Stack> now = self->firstStack()) self->relayFromTunnel(packet, *now);
            }))
            return;
        relayFromTunnel(packet, *stack);
    }
    LP_CATCH_ALL
}

void BridgeImpl::relayFromTunnel(const PacketHolder& packet, Stack& stack) {
    LP_SCOPE("BridgeImpl::relayFromTunnel");
    try {
        auto* sip = dynamic_cast<SipPacket*>(packet.Get());
        if (!sip) return;
        std::string address;
        uint16_t port = 0;
        if (stack.getInterface(sip->message(), address, port, false))
            sip->setIface(address, port);
        else
            sip->setIface("", port);
        if (sip->peek().isRequest()) {
            // A route set that names this bridge (its Record-Route, on
            // whichever interface) has reached it: the next hop is beyond.
            std::vector<std::string> routes = sip->peek().values(SipMessage::List::Route);
            size_t own = 0;
            while (own < routes.size() && namesThisBridge(routes[own])) ++own;
            if (own) {
                routes.erase(routes.begin(), routes.begin() + static_cast<std::ptrdiff_t>(own));
                sip->message().setValues(SipMessage::List::Route, routes);
            }
            if (stack.tcpToward(sip->peek())) sip->setIfaceTransport("tcp");
            if (sip->hopsExhausted()) {
                refuseTunnelRequest(*sip, 483, "Too Many Hops");
                return;
            }
            if (sip->peek().method() == "ACK" && consumeAfterUnreadAnswer(*sip, false)) return;
            processTunnelRequest(*sip);
            if (sip->mediaRefused()) {
                refuseTunnelRequest(*sip, sip->refusalStatus(), sip->refusalReason());
                return;
            }
        } else {
            if (consumeAfterUnreadAnswer(*sip, false)) return;
            processTunnelResponse(*sip);
        }
        const SipMessage& m = sip->peek();
        LP_LOG(LogSeverity::Log, 2, "Send to stack on port " << stack.port() << ": " << m.summary());
        LP_LOG(LogSeverity::Trace, 5, "Message to stack:\n" << m.logText());
        if (!m.forcedTarget().empty()) LP_LOG(LogSeverity::Trace, 5, "Force target: " << m.forcedTarget());
        stack.send(m);
        if (sip->answerRefused() && m.isRequest()) endCallOfUnreadAck(*sip, false, stack);
    }
    LP_CATCH_ALL
}

void BridgeImpl::refuseTunnelRequest(SipPacket& packet, int status, const std::string& reason) {
    if (packet.peek().method() == "ACK") return;
    std::unique_ptr<SipMessage> answer = SipMessage::makeResponse(packet.peek(), status, reason);
    if (!answer) return;
    for (const auto& [name, value] : packet.refusalHeaders()) answer->setHeader(name, value);
    // The far bridge takes the top Via off a response from the tunnel.
    std::vector<std::string> vias = answer->values(SipMessage::List::Via);
    vias.insert(vias.begin(), "SIP/2.0/UDP 0.0.0.0;branch=z9hG4bK-tunneltid-" + RandomToken());
    answer->setValues(SipMessage::List::Via, vias);
    SipPacketHolder reply(new SipPacket(*answer));
    reply->setTunnel(packet.tunnel());
    reply->sendToTunnel();
}

void BridgeImpl::processTunnelRequest(SipPacket& packet) {
    LP_SCOPE("BridgeImpl::processTunnelRequest");
    try {
        std::string tunnelKey;
        if (TunnelHolder tunnel = packet.tunnel()) {
            std::string address;
            uint16_t port = 0;
            tunnel->getAddress(address, port);
            tunnelKey = Key(address, port);
        }
        dialogs_.fromTunnel(packet.peek(), tunnelKey);
        if (tracker_) {
            std::string method = packet.peek().method();
            std::lock_guard guard(trackerLock_);
            if (method == "INVITE")
                tracker_->onInvite(packet, false);
            else if (method == "ACK")
                tracker_->onAck(packet, false);
            else if (method == "BYE" || method == "CANCEL")
                tracker_->onByeOrCancel(packet, false);
            else if (method == "UPDATE")
                tracker_->onUpdate(packet, false);
        }
        // A refused request is answered as it came out of the tunnel: this
        // bridge's Via would send the answer to the tunnel's own address.
        if (!packet.mediaRefused()) {
            addRecordRoute(packet);
            if (packet.peek().method() == "REGISTER") awaitRegistrar(packet);
        }
    }
    LP_CATCH_ALL
}

void BridgeImpl::processTunnelResponse(SipPacket& packet) {
    LP_SCOPE("BridgeImpl::processTunnelResponse");
    try {
        trackResponse(packet, false);
        dialogs_.tunnelAnswer(packet.peek(), localRecordRoutes(packet.peek()));
        addRecordRoute(packet);
    }
    LP_CATCH_ALL
}

void BridgeImpl::addRecordRoute(SipPacket& packet) {
    SipMessage& m = packet.message();
    // The dialog's later requests from the local side come the way its
    // first one did: an answer names the address and transport its request
    // came in on; a request, the address it leaves from and the transport
    // the party there reaches us over.
    std::string host = packet.ifaceAddress();
    bool tcp = packet.ifaceTransport() == "tcp";
    if (m.isResponse())
        if (std::optional<Entry> entry = entryOf(m); entry && !entry->arrivalAddress.empty()) {
            host = entry->arrivalAddress;
            tcp = entry->tcp;
        }
    // A loose router's value (lr): a party whose route set starts with a
    // strict router sends to its first loose Route instead, which here would
    // be a phone system the office cannot reach.
    std::string value = "<sip:tevraBridge@" + host + ":" + std::to_string(packet.ifacePort()) + ";user=proxy;lr" +
                        (tcp ? ";transport=tcp" : "");
    if (TunnelHolder tunnel = packet.tunnel()) {
        std::string address;
        uint16_t port = 5060;
        tunnel->getAddress(address, port);
        std::string key = Key(address, port);
        if (m.isRequest()) {
            // Under the Via our stack puts on top when it sends: one naming the
            // tunnel, so answers find their way back into it. Its branch is
            // drawn from the incoming one, so a CANCEL or an ACK leaves with the
            // branch of its INVITE.
            std::vector<std::string> vias = m.values(SipMessage::List::Via);
            std::string incoming = vias.empty() ? "" : BranchOf(vias.front());
            if (incoming.empty()) incoming = RandomToken();
            vias.insert(vias.begin(), "SIP/2.0/UDP " + key + ";branch=z9hG4bK-tunneltid-" + incoming);
            m.setValues(SipMessage::List::Via, vias);
        }
        value += ";uri=\"" + key + "\"";
    }
    value += ">";
    if (packet.ifaceAddress().empty()) {
        // No interface leads toward the next hop: the message goes nowhere a
        // later request could come back from.
        LP_LOG_NOMETHOD(LogSeverity::Trace, 5, "No Record-Route without an interface toward " << m.summary());
        return;
    }
    // Where RFC 3261 puts a proxy's value: a request from the tunnel has this
    // bridge as its latest proxy (on top); a response from the tunnel has it
    // between the proxies beyond the tunnel and those of the local side its
    // request passed before.
    std::vector<std::string> recordRoutes = m.values(SipMessage::List::RecordRoute);
    size_t at = 0;
    if (m.isResponse()) {
        const size_t local = std::min(localRecordRoutes(m), recordRoutes.size());
        at = recordRoutes.size() - local;
    }
    recordRoutes.insert(recordRoutes.begin() + static_cast<std::ptrdiff_t>(at), value);
    m.setValues(SipMessage::List::RecordRoute, recordRoutes);
}

}  // namespace tunnel
