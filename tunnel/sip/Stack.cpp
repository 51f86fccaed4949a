#include "tunnel/sip/Stack.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <sofia-sip/msg_addr.h>
#include <sofia-sip/nta.h>
#include <sofia-sip/nta_tport.h>
#include <sofia-sip/tport.h>
#include <sofia-sip/tport_tag.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_status.h>
#include <sofia-sip/su.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_wait.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <optional>
#include <cstdarg>
#include <cstdio>
#include <strings.h>

#include "platform/ClosedPeerWatch.h"
#include "platform/ReceiveQueue.h"
#include "platform/SilentConnections.h"
#include "platform/sipparse/StoppedStreams.h"
#include "tunnel/log/Logging.h"
#include "tunnel/sip/ClientTransactions.h"
#include "tunnel/sip/HostNames.h"
#include "tunnel/sip/InterfaceTransports.h"
#include "tunnel/sip/RequestArrivals.h"
#include "tunnel/sip/SiteSourceGuard.h"
#include "tunnel/sip/SofiaMessage.h"

extern "C" {
extern su_log_t nta_log[];
}

namespace tunnel {

struct Stack::Loop {
    Loop(ClientTransactions::Deliver deliver, std::chrono::milliseconds inviteLifetime)
        : transactions(std::make_unique<ClientTransactions>(std::move(deliver))), arrivals(inviteLifetime) {}
    su_root_t* root = nullptr;
    InterfaceTransports transports;
    std::unique_ptr<ClientTransactions> transactions;
    // Holds transports of the agents: emptied before they close.
    RequestArrivals arrivals;
    SiteSourceGuard guard;
    bool toldQueueShort = false;
    // When the interfaces were last looked at out of turn, for a route
    // through an address not listened on yet.
    std::chrono::steady_clock::time_point lookedEarly{};
};

namespace {

std::once_flag gSuInit;

// The library tells of a transport that failed a send after the fact (a
// connection it opened for an answer that the party refused, a connection
// that broke) only in its own log, to standard error. Those lines go to the
// service's log too; the rest of its log stays where it was.
void LibraryLog(void*, const char* format, va_list arguments) {
    va_list copy;
    va_copy(copy, arguments);
    char text[512];
    const int length = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (length <= 0) return;
    std::string line(text, std::min<size_t>(static_cast<size_t>(length), sizeof text - 1));
    std::fputs(line.c_str(), stderr);
    static const std::string transportError = "nta_agent: tport: ";
    if (line.compare(0, transportError.size(), transportError) != 0) return;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    LP_LOG_NOMETHOD(LogSeverity::Error, 0, "A SIP send failed: " << line.substr(transportError.size()));
}

// Room for a burst of REGISTERs from as many phones as a bridge keeps
// contacts of (the phones of a building coming up at once), each counted by
// the kernel at about 2.3 kB; the stack's thread takes them far slower than
// they arrive.
constexpr size_t kBurstRoom = 4096 * 2304;

// How often the stack looks for interface addresses that came or went (a VPN
// or a DHCP lease), to listen on the new ones.
constexpr std::chrono::seconds kInterfaceRefresh{5};

// How often at most a route through an address of ours that is not listened
// on (one that came up since the last look, or one that cannot be opened)
// makes the stack look at its interfaces before their time.
constexpr std::chrono::seconds kEarlyLookSpacing{1};

// The library's own timer C, behind the stack's (which answers the caller).
unsigned LibraryTimerCMs() { return static_cast<unsigned>(2 * ClientTransactions::TimerC().count()); }

bool ParseDotted(const std::string& text, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, text.c_str(), &parsed) != 1) return false;
    address = ntohl(parsed.s_addr);
    return true;
}

std::string DottedText(uint32_t address) {
    in_addr a{htonl(address)};
    char text[INET_ADDRSTRLEN] = "";
    ::inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

// Where a request goes next: the forced target, a loose first Route, or the
// Request-URI.
std::string NextHop(const SipMessage& message) {
    if (!message.forcedTarget().empty()) return message.forcedTarget();
    std::vector<std::string> routes = message.values(SipMessage::List::Route);
    if (!routes.empty())
        if (auto uri = SipUri::parse(routes.front())) {
            std::string text = routes.front();
            size_t open = text.find('<');
            size_t close = text.find('>');
            return open != std::string::npos && close != std::string::npos ? text.substr(open + 1, close - open - 1)
                                                                            : text;
        }
    return message.requestUri();
}


// Where a response goes: the received address and rport the request's Via
// was given, else its sent-by.
struct ViaHop {
    std::string protocol = "udp";
    std::string host;
    uint16_t port = 5060;

    static ViaHop of(const std::string& via) {
        ViaHop hop;
        // "SIP/2.0/UDP host:port;params"
        const size_t slash = via.rfind('/', via.find(' '));
        const size_t space = via.find(' ');
        if (slash != std::string::npos && space != std::string::npos && slash < space) {
            hop.protocol = via.substr(slash + 1, space - slash - 1);
            for (char& c : hop.protocol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        std::string rest = space == std::string::npos ? via : via.substr(space + 1);
        const size_t semicolon = rest.find(';');
        std::string sentBy = rest.substr(0, semicolon);
        std::string params = semicolon == std::string::npos ? "" : rest.substr(semicolon);
        hop.host = sentBy.substr(0, sentBy.find(':'));
        if (sentBy.find(':') != std::string::npos) hop.port = static_cast<uint16_t>(std::atoi(sentBy.c_str() + sentBy.find(':') + 1));
        auto param = [&](const std::string& name) -> std::optional<std::string> {
            const size_t at = params.find(";" + name + "=");
            if (at == std::string::npos) return std::nullopt;
            std::string value = params.substr(at + name.size() + 2);
            return value.substr(0, value.find_first_of("; \t"));
        };
        if (auto received = param("received")) hop.host = *received;
        if (auto rport = param("rport"); rport && !rport->empty()) hop.port = static_cast<uint16_t>(std::atoi(rport->c_str()));
        return hop;
    }
};

// A message the library would not send, in our own log: the library's own
// report of the reason goes only to standard error.
void LogSendFailure(const SipMessage& message, const std::string& destination) {
    const int error = msg_errno(message.impl().msg);
    LP_LOG_NOMETHOD(LogSeverity::Error, 0,
                    "Can not send " << message.summary() << " to " << destination << ": "
                                    << (error ? std::strerror(error) : "no transport toward it"));
}

}  // namespace

std::string OfficialHostName() {
    // Looked up once: the name does not change while the service runs.
    static const std::string official = [] {
        char name[256] = "";
        if (::gethostname(name, sizeof name - 1) != 0) return std::string("localhost");
        addrinfo hints{};
        hints.ai_flags = AI_CANONNAME;
        addrinfo* found = nullptr;
        if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return std::string("localhost");
        std::string text = found->ai_canonname ? found->ai_canonname : "localhost";
        ::freeaddrinfo(found);
        return text;
    }();
    return official;
}

Stack::Stack(IStackListener& bridge, platform::INetworkInfo& network) : bridge_(bridge), network_(network) {
    updateIfacesList();
}

Stack::~Stack() { Stop(); }

bool Stack::Initialize(MTObjects::THolder<ISipIfaceCfg> config) {
    LP_SCOPE("Stack::Initialize");
    try {
        name_ = config->getName();
        uint32_t address = 0;
        uint16_t port = 0;
        if (!config->getAddress(address, port)) return false;
        if (port == 0) {
            LP_LOG(LogSeverity::Critical, 0, "SipProxyPort is 0, initialization rejected");
            return false;
        }
        port_ = port;
        // Looked up here, once, so the stack's thread never waits on the
        // resolver for the Warning of its 503.
        OfficialHostName();
        std::call_once(gSuInit, [] {
            su_init();
            su_log_redirect(nta_log, LibraryLog, nullptr);
        });
        wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd_ < 0) return false;
        stop_ = false;
        startState_ = 0;
        thread_ = std::thread([this] { thread(); });
        std::unique_lock guard(startLock_);
        started_.wait(guard, [&] { return startState_ != 0; });
        if (startState_ < 0) {
            guard.unlock();
            thread_.join();
            LP_LOG(LogSeverity::Critical, 0, "Can not open SIP port " << port_);
            return false;
        }
        return true;
    }
    LP_CATCH_ALL
    return false;
}

void Stack::Run() { running_ = true; }

void Stack::Stop() {
    if (thread_.joinable()) {
        stop_ = true;
        uint64_t one = 1;
        if (::write(wakeFd_, &one, sizeof one) < 0) {
        }
        thread_.join();
    }
    running_ = false;
    names_.stop();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

void Stack::thread() {
    threadId_ = std::this_thread::get_id();
    // An INVITE may be answered until the library's timer C has run out,
    // and its final answer travel through the tunnel after that.
    Loop loop([this](std::unique_ptr<SipMessage> response) { processMessage(std::move(response)); },
              std::chrono::milliseconds(LibraryTimerCMs()) + std::chrono::seconds(64));
    loop_ = &loop;
    loop.root = su_root_create(nullptr);
    auto onMessage = [](nta_agent_magic_t* magic, nta_agent_t* agent, msg_t* msg, sip_t* sip) -> int {
        auto* self = reinterpret_cast<Stack*>(magic);
        std::unique_ptr<SipMessage> message = WrapMessage(msg);
        if (sip && sip->sip_request && self->loop_) {
            self->loop_->arrivals.remember(agent, msg);
            if (message) message->setArrivalAddress(self->loop_->transports.addressOf(agent));
        }
        self->processMessage(std::move(message));
        return 0;
    };
    // Every local interface, whatever address the configuration names: the
    // bridge's Record-Route names the interface toward each party, and the
    // party's next request comes back to that one.
    std::vector<std::string> failed;
    const bool open = loop.root && loop.transports.create(loop.root, onMessage, reinterpret_cast<nta_agent_magic_t*>(this),
                                                          port_, LibraryTimerCMs(), addressTexts(), failed);
    for (const std::string& address : failed)
        LP_LOG_NOMETHOD(LogSeverity::Critical, 0, "Can not open SIP port " << address << ":" << port_);
    su_wait_t wait[1];
    bool ok = open && su_wait_create(wait, wakeFd_, SU_WAIT_IN) == 0 &&
              su_root_register(
                  loop.root, wait,
                  [](su_root_magic_t*, su_wait_t*, su_wakeup_arg_t*) { return 0; }, nullptr, 0) >= 0;
    if (!ok) {
        loop.transactions.reset();
        loop.arrivals.clear();
        loop.transports.closeAll();
        loop_ = nullptr;
        if (loop.root) su_root_destroy(loop.root);
        std::lock_guard guard(startLock_);
        startState_ = -1;
        started_.notify_all();
        return;
    }
    guardSockets(loop);
    {
        std::lock_guard guard(queueLock_);
        accepting_ = true;
    }
    {
        std::lock_guard guard(startLock_);
        startState_ = 1;
        started_.notify_all();
    }
    auto lastTick = std::chrono::steady_clock::now();
    auto lastRefresh = lastTick;
    auto lastSilentSweep = lastTick;
    // Out of descriptors, the TCP port would keep the loop spinning: the
    // guard sheds connections then.
    platform::DescriptorGuard descriptors(port_);
    // A connection the library stopped reading is closed once its peer has.
    platform::ClosedPeerWatch closedPeers;
    su_wait_t peersWait[1];
    const auto processPeers = [](su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) {
        static_cast<platform::ClosedPeerWatch*>(arg)->Process();
        return 0;
    };
    const bool watchingPeers = closedPeers.Descriptor() >= 0 &&
                               su_wait_create(peersWait, closedPeers.Descriptor(), SU_WAIT_IN) == 0 &&
                               su_root_register(loop.root, peersWait, processPeers, &closedPeers, 0) >= 0;
    if (!watchingPeers || !closedPeers.FindOwnerSet())
        LP_LOG_NOMETHOD(LogSeverity::Error, 0,
                        "SIP port " << port_
                                    << " cannot watch the TCP connections it stops reading: they close at the idle limit");
    // A message the library could not use came on a connection it then reads
    // no more: the next look takes it.
    bool unreadLookPending = false;
    while (!stop_) {
        try {
            // Traffic wakes the loop early; the housekeeping below still
            // comes once a second, not a second after the last wake-up.
            const auto untilTick = std::chrono::duration_cast<std::chrono::milliseconds>(
                lastTick + std::chrono::seconds(1) - std::chrono::steady_clock::now());
            long stepMs = std::clamp<long>(static_cast<long>(untilTick.count()), 0, 1000);
            if (unreadLookPending) stepMs = std::min(stepMs, static_cast<long>(closedPeers.UntilNextLook().count()));
            su_root_step(loop.root, stepMs);
            descriptors.Pass();
            if (platform::sipparse::TakeStoppedStreams() > 0) unreadLookPending = true;
            if (unreadLookPending && closedPeers.UntilNextLook().count() == 0) {
                unreadLookPending = false;
                closedPeers.TakeUnread();
            }
            uint64_t count = 0;
            if (::read(wakeFd_, &count, sizeof count) < 0) {
            }
            runQueued(loop);
            auto now = std::chrono::steady_clock::now();
            if (now - lastTick >= std::chrono::seconds(1)) {
                lastTick = now;
                loop.transactions->sweep();
                followRoutes(loop);
                loop.arrivals.sweep();
                logDropped(loop);
                if (now - lastRefresh >= kInterfaceRefresh) {
                    lastRefresh = now;
                    refreshTransports(loop);
                }
                if (running_) bridge_.onTick(*this);
            }
            // The library watches a connection for silence only once it
            // brought bytes; those that never did are closed here.
            if (now - lastSilentSweep >= std::chrono::milliseconds(InterfaceTransports::StreamIdleMs() / 2)) {
                lastSilentSweep = now;
                platform::ShutDownSilentConnections(port_, std::chrono::milliseconds(InterfaceTransports::StreamIdleMs()));
            }
        } catch (const std::exception& error) {
            LP_LOG_NOMETHOD(LogSeverity::Debug, 0, error.what());
        } catch (...) {
            LP_LOG_NOMETHOD(LogSeverity::Debug, 0, "** Catched unhandled exception in Stack::thread");
        }
    }
    std::deque<std::function<void(Loop&)>> left;
    {
        std::lock_guard guard(queueLock_);
        accepting_ = false;
        left.swap(queue_);
    }
    left.clear();
    if (watchingPeers) su_root_unregister(loop.root, peersWait, processPeers, &closedPeers);
    su_root_unregister(loop.root, wait, nullptr, nullptr);
    loop.transactions.reset();
    loop.arrivals.clear();
    loop.transports.closeAll();
    loop_ = nullptr;
    su_root_destroy(loop.root);
}

void Stack::refreshTransports(Loop& loop) {
    updateIfacesList();
    const std::vector<std::string> addresses = addressTexts();
    InterfaceTransports::Added added = loop.transports.add(addresses);
    for (const std::string& address : added.opened)
        LP_LOG_NOMETHOD(LogSeverity::Log, 2, "Now listening for SIP on " << address << ":" << port_);
    for (const std::string& address : added.failed)
        LP_LOG_NOMETHOD(LogSeverity::Critical, 0, "Can not open SIP port " << address << ":" << port_);
    loop.transports.keepOnly(addresses);
    // A transaction still under way on a gone address's agent (its answer
    // may yet come if the address returns) keeps the agent until it ends.
    // The requests that came in on one that closes are answered as if
    // their arrival were forgotten.
    ClientTransactions& transactions = *loop.transactions;
    RequestArrivals& arrivals = loop.arrivals;
    for (const std::string& address : loop.transports.letGo([&transactions, &arrivals](nta_agent_t* agent) {
             if (transactions.uses(agent)) return true;
             arrivals.forget(agent);
             return false;
         }))
        LP_LOG_NOMETHOD(LogSeverity::Log, 2, "No longer listening for SIP on " << address << ":" << port_);
    // New sockets, and the side as it is now.
    guardSockets(loop);
}

bool Stack::listensToward(Loop& loop, const std::string& host) {
    if (loop.transports.agentFacing(host)) return true;
    // The route leaves through an address not listened on: one that came up
    // since the last look (a VPN, a DHCP lease, a new LAN toward a phone
    // system). It is listened on now rather than at the next look, so what
    // goes toward it leaves from it, and its answers have a way back.
    const auto now = std::chrono::steady_clock::now();
    if (now - loop.lookedEarly < kEarlyLookSpacing || InterfaceTransports::sourceToward(host).empty()) return false;
    loop.lookedEarly = now;
    refreshTransports(loop);
    return loop.transports.agentFacing(host) != nullptr;
}

void Stack::followRoutes(Loop& loop) {
    const std::vector<ClientTransactions::Moved> moved =
        loop.transactions->follow([this, &loop](const std::string& target) {
            auto uri = SipUri::parse(target);
            const std::string host = uri ? uri->host : target;
            return listensToward(loop, host) ? loop.transports.agentFacing(host) : nullptr;
        });
    for (const ClientTransactions::Moved& each : moved)
        LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                        each.summary << " to " << each.target << " sent again from "
                                     << loop.transports.addressOf(each.agent) << ":" << port_
                                     << ", the interface toward it, listened on since it was first sent");
}

void Stack::guardSockets(Loop& loop) {
    loop.guard.guard(port_);
    for (const int fd : loop.guard.added()) {
        const size_t room = platform::GrowReceiveQueue(fd, kBurstRoom);
        if (room >= kBurstRoom || loop.toldQueueShort) continue;
        loop.toldQueueShort = true;
        LP_LOG_NOMETHOD(LogSeverity::Log, 1,
                        "SIP port " << port_ << ": its receive queue holds " << room / 1024 << " kB, not the "
                                    << kBurstRoom / 1024
                                    << " kB a burst of registrations from every phone may take; datagrams past it "
                                       "are dropped. The system allows "
                                    << platform::ReceiveQueueCap() / 1024
                                    << " kB (net.core.rmem_max is half that): raise it, or let the service "
                                       "administer the network (CAP_NET_ADMIN)");
    }
}

void Stack::logDropped(Loop& loop) {
    const SiteSourceGuard::Dropped dropped = loop.guard.takeDropped();
    if (dropped.forged)
        LP_LOG_NOMETHOD(LogSeverity::Log, 1,
                        "SIP port " << port_ << " dropped " << dropped.forged
                                    << " datagrams unread: forged, a source on the phone system's side that came in "
                                       "on another interface");
    if (dropped.noRoom)
        LP_LOG_NOMETHOD(LogSeverity::Log, 1,
                        "SIP port " << port_ << " dropped " << dropped.noRoom
                                    << " datagrams unread: its receive queue was full, a burst larger than it holds");
    if (dropped.unknown)
        LP_LOG_NOMETHOD(LogSeverity::Log, 1,
                        "SIP port " << port_ << " dropped " << dropped.unknown
                                    << " datagrams unread: forged, or its receive queue was full (the system's "
                                       "counters that tell which cannot be read)");
}

void Stack::post(std::function<void(Loop&)> work) {
    // The wake-up is written under the lock: once the thread has stopped
    // accepting, Stop may close the event, and no late poster may write to it.
    std::lock_guard guard(queueLock_);
    if (!accepting_) return;
    queue_.push_back(std::move(work));
    uint64_t one = 1;
    if (::write(wakeFd_, &one, sizeof one) < 0) {
    }
}

void Stack::runQueued(Loop& loop) {
    for (;;) {
        std::function<void(Loop&)> work;
        {
            std::lock_guard guard(queueLock_);
            if (queue_.empty()) return;
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work(loop);
    }
}

// Schemes a request may name and still be relayed; any other gets 416.
static bool RelayedScheme(const std::string& requestUri) {
    const std::string scheme = requestUri.substr(0, requestUri.find(':'));
    for (const char* known : {"sip", "sips", "tel"})
        if (::strcasecmp(scheme.c_str(), known) == 0) return true;
    return false;
}

// The hosts a message's route is chosen by: a request's Request-URI, Routes
// and forced target; a response's top Via.
static std::vector<std::string> RoutingHosts(const SipMessage& message) {
    std::vector<std::string> hosts;
    if (message.isRequest()) {
        std::vector<std::string> uris = message.values(SipMessage::List::Route);
        uris.push_back(message.requestUri());
        if (!message.forcedTarget().empty()) uris.push_back(message.forcedTarget());
        for (const std::string& text : uris)
            if (auto uri = SipUri::parse(text)) hosts.push_back(uri->host);
    } else {
        std::vector<std::string> vias = message.values(SipMessage::List::Via);
        if (!vias.empty()) hosts.push_back(ViaHop::of(vias.front()).host);
    }
    return hosts;
}

bool Stack::waitForNames(const SipMessage& message, std::function<void()> work) {
    return names_.wait(RoutingHosts(message), std::move(work));
}

void Stack::processMessage(std::unique_ptr<SipMessage> message) {
    if (!message || !running_) return;
    // What the service answers itself, or drops, needs no name looked up.
    if (message->isRequest()) {
        if (message->method() != "ACK") {
            // A proxy's own checks before it relays anything: a scheme it
            // cannot route, and extensions asked of it, of which it has none.
            if (!RelayedScheme(message->requestUri())) {
                reply(*message, 416, "Unsupported URI Scheme");
                return;
            }
            if (auto extensions = message->header("Proxy-Require")) {
                reply(*message, 420, "Bad Extension", {{"Unsupported", *extensions}});
                return;
            }
        }
        if (message->method() == "SUBSCRIBE" && message->header("Event").value_or("") == "tunnel-info") {
            bridge_.SubscribeConn(*message, *this);
            return;
        }
        if (!bridge_.isConnected()) {
            // An ACK is never answered; without a tunnel it has nowhere to go.
            if (message->method() != "ACK") replyNotConnected(*message);
            return;
        }
        if (message->method() == "INVITE") replyTrying(*message);
    } else if (!message->isResponse() || !bridge_.isConnected()) {
        return;
    }
    std::shared_ptr<const SipMessage> waiting(std::move(message));
    if (waitForNames(*waiting, [this, waiting] {
            if (running_) relayToTunnel(*waiting);
        }))
        return;
    relayToTunnel(*waiting);
}

void Stack::relayToTunnel(const SipMessage& message) {
    if (!bridge_.isConnected()) {
        // The tunnel went while a name was looked up.
        if (message.isRequest() && message.method() != "ACK") replyNotConnected(message);
        return;
    }
    bridge_.processLocalMessage(message, *this);
}

// Each copy handed to the stack's thread is owned by the queued work alone:
// the library's message objects are used by one thread only.
void Stack::send(const SipMessage& message) {
    auto copy = std::make_shared<SipMessage>(message);
    post([this, copy = std::move(copy)](Loop& loop) {
        if (copy->isRequest()) {
            std::string target = NextHop(*copy);
            auto uri = SipUri::parse(target);
            const std::string host = uri ? uri->host : target;
            nta_agent_t* agent = nullptr;
            if (std::optional<Arrival> arrival = arrivalFrom(host)) agent = loop.transports.agentOn(arrival->address);
            const bool byRoute = agent == nullptr;
            if (byRoute) {
                listensToward(loop, host);
                agent = loop.transports.agentToward(host);
            }
            // A name whose lookup has just failed is not handed to the
            // library, whose own resolver would wait on the same silent
            // name server with no answer for the requester: it is answered
            // here as a next hop that cannot be reached.
            const bool unresolved = HostNames::IsName(host) && HostNames::Known(host) == std::optional<uint32_t>(0);
            loop.transactions->forward(unresolved ? nullptr : agent, *copy, target, byRoute);
        } else {
            sendBack(loop, *copy);
        }
    });
}

void Stack::sendRequest(const SipMessage& request, const std::string& target) {
    auto copy = std::make_shared<SipMessage>(request);
    post([this, copy = std::move(copy), target](Loop& loop) {
        auto onResponse = [](nta_outgoing_magic_t* magic, nta_outgoing_t* orq, sip_t const* sip) -> int {
            auto* self = reinterpret_cast<Stack*>(magic);
            int status = sip && sip->sip_status ? sip->sip_status->st_status : nta_outgoing_status(orq);
            if (status < 200) return 0;
            if (msg_t* response = nta_outgoing_getresponse(orq)) {
                std::unique_ptr<SipMessage> message = WrapMessage(response);
                if (message->isResponse()) self->bridge_.ownRequestAnswered(*message, *self);
            }
            nta_outgoing_destroy(orq);
            return 0;
        };
        auto uri = SipUri::parse(target);
        const std::string host = uri ? uri->host : target;
        listensToward(loop, host);
        nta_agent_t* agent = loop.transports.agentToward(host);
        msg_t* msg = msg_ref_create(copy->impl().msg);
        nta_outgoing_t* orq = agent ? nta_outgoing_mcreate(agent, onResponse, reinterpret_cast<nta_outgoing_magic_t*>(this),
                                                           URL_STRING_MAKE(target.c_str()), msg, TAG_END())
                                    : nullptr;
        if (!orq) msg_destroy(msg);
    });
}

void Stack::reply(const SipMessage& request, int status, const std::string& reason, const Headers& headers) {
    auto copy = std::make_shared<SipMessage>(request);
    post([copy = std::move(copy), status, reason, headers](Loop& loop) {
        const char* known = sip_status_phrase(status);
        std::unique_ptr<SipMessage> response =
            SipMessage::makeResponse(*copy, status, reason.empty() && known ? known : reason);
        if (!response) return;
        try {
            for (const auto& [name, value] : headers) response->setHeader(name, value);
        } catch (const std::exception& error) {
            LP_LOG_NOMETHOD(LogSeverity::Critical, 0, "Can not answer " << copy->summary() << ": " << error.what());
            return;
        }
        sendBack(loop, *response);
    });
}

void Stack::sendBack(Loop& loop, SipMessage& response) {
    msg_t* msg = response.impl().msg;
    sip_t* sip = response.impl().sip();
    std::vector<std::string> vias = response.values(SipMessage::List::Via);
    if (!sip || vias.empty()) return;
    tport_t* transport = nullptr;
    std::string host, port;
    if (const RequestArrivals::Arrival* arrival = loop.arrivals.find(msg)) {
        transport = arrival->transport;
        host = arrival->host;
        port = std::to_string(arrival->port);
        if (tport_is_secondary(transport) && !tport_is_clear_to_send(transport)) {
            // The connection it came on has closed: as RFC 3261 has it, a
            // new one to the party's address at the port its Via names.
            transport = tport_parent(transport);
            port = arrival->sentByPort.empty() ? "5060" : arrival->sentByPort;
            // Should that one fail too, the library's report follows this line.
            LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                            "The connection its request came on has closed: " << response.summary()
                                                                              << " goes on a new one to " << host
                                                                              << ":" << port);
        }
    } else {
        // A request not received here, or so long ago that its record has
        // gone: its Via's received and rport say where it came from. An
        // maddr it names is not followed.
        const ViaHop hop = ViaHop::of(vias.front());
        host = hop.host;
        port = std::to_string(hop.port);
        transport = loop.transports.toward(hop.host, hop.protocol);
        if (!transport)
            if (nta_agent_t* agent = loop.transports.agentToward(hop.host))
                transport = tport_by_protocol(nta_agent_tports(agent), hop.protocol.c_str());
    }
    if (!transport) {
        LogSendFailure(response, host + ":" + port);
        return;
    }
    if (!sip->sip_separator) sip->sip_separator = sip_separator_create(msg_home(msg));
    if (!sip->sip_separator || msg_serialize(msg, reinterpret_cast<msg_pub_t*>(sip)) != 0) {
        LogSendFailure(response, host + ":" + port);
        return;
    }
    tp_name_t name{};
    name.tpn_proto = tport_name(transport)->tpn_proto;
    name.tpn_canon = host.c_str();
    name.tpn_host = host.c_str();
    name.tpn_port = port.c_str();
    if (!tport_tsend(transport, msg, &name, TPTAG_MTU(INT_MAX), TAG_END())) {
        LogSendFailure(response, host + ":" + port + " (" + name.tpn_proto + ")");
        return;
    }
    loop.arrivals.answered(msg);
}

void Stack::replyNotConnected(const SipMessage& request) {
    LP_SCOPE("Stack::replyNotConnected");
    try {
        reply(request, 503, "Remote end of tunnel is not connected",
              {{"Warning", "499 " + OfficialHostName() + " \"Remote end of the bridge is not connected\""}});
    }
    LP_CATCH_ALL
}

void Stack::replyTrying(const SipMessage& request) {
    LP_SCOPE("Stack::replyTrying");
    try {
        reply(request, 100, "");
    }
    LP_CATCH_ALL
}

std::vector<Stack::Iface> Stack::ifaces() {
    std::lock_guard guard(ifacesLock_);
    return ifaces_ ? *ifaces_ : std::vector<Iface>();
}

std::vector<std::string> Stack::addressTexts() {
    std::vector<std::string> texts;
    for (const Iface& iface : ifaces()) texts.push_back(iface.text);
    return texts;
}

void Stack::updateIfacesList() {
    LP_SCOPE("Stack::updateIfacesList");
    try {
        std::vector<platform::InterfaceAddress> rows;
        auto list = std::make_shared<std::vector<Iface>>();
        if (!network_.GetInterfaceAddresses(rows)) {
            LP_LOG(LogSeverity::Critical, 0, "Can not retrieve IP routing info! Errcode = " << errno);
        } else {
            for (const platform::InterfaceAddress& row : rows)
                if (row.address != 0)
                    list->push_back(Iface{row.interfaceIndex, row.address, row.mask, DottedText(row.address)});
        }
        // The list is read again every few seconds; it is told when it changed.
        const std::vector<Iface> before = ifaces();
        const bool same = before.size() == list->size() &&
                          std::equal(before.begin(), before.end(), list->begin(), [](const Iface& a, const Iface& b) {
                              return a.index == b.index && a.address == b.address && a.mask == b.mask;
                          });
        if (!same)
            for (const Iface& iface : *list) {
                char line[128];
                std::snprintf(line, sizeof line, "Iface info read: idx=%x; ip=%s; mask=0x%08x", iface.index,
                              iface.text.c_str(), iface.mask);
                LP_LOG(LogSeverity::Trace, 5, line);
            }
        // Readers on other threads keep the list they took; a new one is swapped in whole.
        std::lock_guard guard(ifacesLock_);
        ifaces_ = list;
    }
    LP_CATCH_ALL
}

bool Stack::isLocalAddress(const std::string& host) {
    uint32_t address = 0;
    if (ParseDotted(host, address)) {
        if (host == "127.0.0.1") return true;
    } else {
        if (::strcasecmp(host.c_str(), "localhost") == 0) return true;
        address = ResolveIPv4(host);
        if (address == 0) return false;
    }
    for (const Iface& iface : ifaces())
        if (iface.address == address) return true;
    return false;
}

void Stack::noteArrival(const SipMessage& request) {
    const std::string& address = request.arrivalAddress();
    const std::string party = request.sourceHost();
    if (address.empty() || party.empty()) return;
    std::lock_guard guard(partyArrivalsLock_);
    // Bounded: past this many parties the table starts again.
    if (partyArrivals_.size() >= 4096 && !partyArrivals_.count(party)) partyArrivals_.clear();
    partyArrivals_[party] = Arrival{address, request.transport() == "TCP"};
}

std::optional<Stack::Arrival> Stack::arrivalFrom(const std::string& host) {
    std::lock_guard guard(partyArrivalsLock_);
    const auto found = partyArrivals_.find(host);
    if (found == partyArrivals_.end()) return std::nullopt;
    return found->second;
}

bool Stack::tcpToward(const SipMessage& request) {
    auto uri = SipUri::parse(NextHop(request));
    if (!uri) return false;
    if (::strcasecmp(uri->param("transport").c_str(), "tcp") == 0) return true;
    std::optional<Arrival> arrival = arrivalFrom(uri->host);
    return arrival && arrival->tcp;
}

bool Stack::getInterface(SipMessage& message, std::string& address, uint16_t& port, bool local) {
    LP_SCOPE("Stack::getInterface");
    try {
        port = port_;
        if (message.isRequest()) {
            auto requestUri = SipUri::parse(message.requestUri());
            if (requestUri && requestUri->port == port_ && isLocalAddress(requestUri->host)) {
                std::string found = requestUri->host;
                std::string former = message.requestUri();
                std::vector<std::string> routes = message.values(SipMessage::List::Route);
                if (!routes.empty()) {
                    auto last = SipUri::parse(routes.back());
                    std::string lastText = routes.back();
                    size_t open = lastText.find('<');
                    size_t close = lastText.find('>');
                    if (open != std::string::npos && close != std::string::npos)
                        lastText = lastText.substr(open + 1, close - open - 1);
                    if (last) message.setRequestUri(lastText);
                    routes.pop_back();
                    if (local) {
                        routes.insert(routes.begin(), "<" + former + ">");
                    } else {
                        message.setForcedTarget(message.requestUri());
                    }
                    message.setValues(SipMessage::List::Route, routes);
                } else {
                    LP_LOG(LogSeverity::Critical, 0, "RL is of tunnel, but Route doesn't exists");
                    if (!local) message.setForcedTarget(message.requestUri());
                }
                address = found;
                return true;
            }
        }
        std::string host;
        if (message.isRequest()) {
            std::vector<std::string> routes = message.values(SipMessage::List::Route);
            auto uri = SipUri::parse(routes.empty() ? message.requestUri() : routes.front());
            if (uri) host = uri->host;
        } else if (message.isResponse()) {
            std::vector<std::string> vias = message.values(SipMessage::List::Via);
            if (vias.empty()) return false;
            // "SIP/2.0/UDP host:port;params"
            std::string via = vias.front();
            size_t space = via.find(' ');
            if (space != std::string::npos) {
                std::string sentBy = via.substr(space + 1);
                sentBy = sentBy.substr(0, sentBy.find(';'));
                host = sentBy.substr(0, sentBy.find(':'));
            }
        } else {
            return false;
        }
        if (host.empty()) {
            LP_LOG(LogSeverity::Critical, 0, "Can not find destination for msg: " << message.summary());
            return false;
        }
        // A request on toward a party that has reached us: the address it
        // came to, which its answers and later requests can reach.
        if (!local && message.isRequest())
            if (std::optional<Arrival> arrival = arrivalFrom(host); arrival && isLocalAddress(arrival->address)) {
                address = arrival->address;
                return true;
            }
        uint32_t destination = ResolveIPv4(host);
        if (destination == 0) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Can not resolve destination (" << host << ") for msg: " << message.summary());
            return false;
        }
        platform::RouteInfo route;
        if (!network_.GetBestRoute(destination, route)) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Can not find best route to destination " << DottedText(destination) << "; code = " << errno);
            return false;
        }
        auto candidatesOf = [&](const std::vector<Iface>& all) {
            std::vector<Iface> out;
            for (const Iface& iface : all)
                if (iface.index == route.interfaceIndex) out.push_back(iface);
            return out;
        };
        std::vector<Iface> candidates = candidatesOf(ifaces());
        if (candidates.empty()) {
            updateIfacesList();
            candidates = candidatesOf(ifaces());
        }
        if (candidates.empty()) {
            LP_LOG(LogSeverity::Critical, 0,
                   "Can not find interface to destination " << DottedText(destination) << "; code = " << 0);
            return false;
        }
        if (candidates.size() == 1) {
            address = candidates.front().text;
            return true;
        }
        for (const Iface& iface : candidates)
            if ((iface.address & iface.mask) == (destination & iface.mask)) {
                address = iface.text;
                LP_LOG(LogSeverity::Trace, 5, "Selected iface: " << address);
                return true;
            }
        address = candidates.front().text;
        LP_LOG(LogSeverity::Trace, 5, "First addr of interface is selected: " << address);
        return true;
    }
    LP_CATCH_ALL
    return false;
}

}  // namespace tunnel
