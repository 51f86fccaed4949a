#pragma once
// A bridge's local SIP side: one SIP port (UDP and TCP) driven by the SIP
// library's transaction agent on a thread of its own. Every request and every
// response that is not an answer to our own requests goes to the bridge;
// forwarding is stateless, answers of our own are made here. Safe to send
// through from any thread: the work is handed to the stack's thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/NetworkInfo.h"
#include "tunnel/config/IConfig.h"
#include "tunnel/sip/HostNameGate.h"
#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class Stack;

// What a stack needs of its bridge. Called on the stack's thread.
class IStackListener {
public:
    virtual ~IStackListener() = default;
    virtual bool isConnected() = 0;
    // A SUBSCRIBE for the bridge's own "tunnel-info" event.
    virtual void SubscribeConn(const SipMessage& subscribe, Stack& stack) = 0;
    // Any other message to relay; also the final answers to our own requests.
    virtual void processLocalMessage(const SipMessage& message, Stack& stack) = 0;
    // The final answer to a request of our own (sendRequest).
    virtual void ownRequestAnswered(const SipMessage& response, Stack& stack) { processLocalMessage(response, stack); }
    // About once a second, for housekeeping.
    virtual void onTick(Stack&) {}
};

class ISipStack {
public:
    virtual ~ISipStack() = default;
    virtual bool Initialize(MTObjects::THolder<ISipIfaceCfg> config) = 0;
    virtual void Stop() = 0;
};

class Stack final : public ISipStack {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    explicit Stack(IStackListener& bridge, platform::INetworkInfo& network = platform::SystemNetworkInfo());
    ~Stack() override;  // Stop
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // Opens the SIP port on the configured address and starts the thread;
    // messages reach the bridge once Run is called.
    bool Initialize(MTObjects::THolder<ISipIfaceCfg> config) override;
    void Run();
    void Stop() override;

    const std::string& name() const { return name_; }
    uint16_t port() const { return port_; }

    // Sends a copy on: a request to its forced target, else its first
    // Route, else its Request-URI; a response back the way its request
    // came to this stack (its connection, or from the address it was sent
    // to toward its source).
    void send(const SipMessage& message);
    // Sends a request of our own (retransmitted as needed) to target; its
    // final answer comes back through processLocalMessage.
    void sendRequest(const SipMessage& request, const std::string& target);
    // Answers a request received by this stack, the way it came.
    void reply(const SipMessage& request, int status, const std::string& reason, const Headers& headers = {});
    void replyNotConnected(const SipMessage& request);
    void replyTrying(const SipMessage& request);

    // How a party last reached this stack: the address of ours its request
    // came in on, and whether over TCP. Requests to that party leave from
    // the same address, so its answers and its own requests come back the
    // way it reaches us.
    struct Arrival {
        std::string address;
        bool tcp = false;
    };
    std::optional<Arrival> arrivalFrom(const std::string& host);
    // A request from a party the bridge took in (one it refuses is not
    // remembered: its source may be forged).
    void noteArrival(const SipMessage& request);
    // Whether a request from a tunnel goes on toward a party that reaches
    // this stack over TCP (its next hop asks for TCP, or the party came so).
    bool tcpToward(const SipMessage& request);

    // The local interface address toward the message's next hop (see the
    // bridge's routing); local is true for messages received by this stack.
    bool getInterface(SipMessage& message, std::string& address, uint16_t& port, bool local);
    bool isLocalAddress(const std::string& host);
    void updateIfacesList();

    // A message routed by a host name not looked up yet waits here while
    // the stack and the tunnels go on: true when it does, and work then runs
    // on the stack's thread once the names are known, after the messages
    // that came before it for the same names. False: run it now.
    bool waitForNames(const SipMessage& message, std::function<void()> work);

private:
    struct Iface {
        uint32_t index = 0;
        uint32_t address = 0;  // host byte order
        uint32_t mask = 0;     // host byte order
        std::string text;
    };
    struct Loop;

    void thread();
    void post(std::function<void(Loop&)> work);
    void runQueued(Loop& loop);
    void refreshTransports(Loop& loop);
    // Whether the interface toward host is listened on; one whose address
    // came up since the last look is listened on at once.
    bool listensToward(Loop& loop, const std::string& host);
    // Requests sent on before the interface toward their next hop was
    // listened on, and not answered since, go again from that interface.
    void followRoutes(Loop& loop);
    // The filter, and a receive queue that holds a burst, on sockets new to the port.
    void guardSockets(Loop& loop);
    void logDropped(Loop& loop);
    void processMessage(std::unique_ptr<SipMessage> message);
    // Sends a response back the way its request came.
    static void sendBack(Loop& loop, SipMessage& response);
    // A message from the local side on into the tunnel, its names known.
    void relayToTunnel(const SipMessage& message);
    std::vector<Iface> ifaces();
    std::vector<std::string> addressTexts();

    IStackListener& bridge_;
    platform::INetworkInfo& network_;
    std::string name_;
    uint16_t port_ = 0;

    std::mutex partyArrivalsLock_;
    std::map<std::string, Arrival> partyArrivals_;  // by the party's address

    std::mutex ifacesLock_;
    std::shared_ptr<const std::vector<Iface>> ifaces_;

    int wakeFd_ = -1;
    std::mutex queueLock_;
    std::deque<std::function<void(Loop&)>> queue_;
    bool accepting_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::mutex startLock_;
    std::condition_variable started_;
    int startState_ = 0;  // 1 running, -1 failed
    std::thread::id threadId_;
    Loop* loop_ = nullptr;  // the stack's thread's, while it runs
    std::thread thread_;
    HostNameGate names_{[this](std::function<void()> work) { post([work = std::move(work)](Loop&) { work(); }); }};

    friend struct LoopAccess;
};

// The host's name for Warning headers: the resolver's official name, else "localhost".
std::string OfficialHostName();

}  // namespace tunnel
