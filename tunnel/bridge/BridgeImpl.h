#pragma once
// One configured bridge: its local SIP stack, its tunnels to the peer
// service, the relay of SIP between them and the "tunnel-info" subscriptions
// with which the softphone watches and steers it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/pidf/PidfDocument.h"
#include "tunnel/bridge/DialogEnds.h"
#include "tunnel/bridge/DigestGuard.h"
#include "tunnel/bridge/PendingRegistrations.h"
#include "tunnel/bridge/RegisteredContacts.h"
#include "tunnel/bridge/SenderFilter.h"
#include "tunnel/bridge/StateFileWriter.h"
#include "tunnel/bridge/UnreadableAnswers.h"
#include "tunnel/conn/IBridge.h"
#include "tunnel/conn/TunnelImpl.h"
#include "tunnel/sip/IDialogTracker.h"
#include "tunnel/sip/SipPacket.h"
#include "tunnel/sip/Stack.h"

namespace tunnel {

class BridgeImpl final : public IBridge, public ITunnel::PacketHandler, public IStackListener {
public:
    // What the media side plugs in; both may be left empty.
    struct Hooks {
        std::function<std::unique_ptr<IDialogTracker>()> makeTracker;
        ITunnel::PacketHandler* rtpHandler = nullptr;  // "RTP0" packets of every tunnel
    };

    static MTObjects::THolder<BridgeImpl> create(const std::string& name);
    static MTObjects::THolder<BridgeImpl> create(const std::string& name, Hooks hooks);
    ~BridgeImpl() override;

    // Where what must outlive the service is kept (the bridge's instance and
    // the offices of its phones), before Initialize; without it nothing is.
    void keepStateIn(const std::string& folder) { stateDir_ = folder; }
    // How the kept files are written (tests hold a write to see that nothing
    // waits on it), before Initialize.
    void writeStateFilesWith(StateFileWriter::Write write) { writeStateFile_ = std::move(write); }

    // IBridge
    bool Initialize(MTObjects::THolder<IBridgeCfg> config, uint16_t listenPort) override;
    void Terminate() override;
    bool isConnected() override;
    void tryToConnect() override;
    wire::ProofCheck checkPassword(const wire::Hello& hello, wire::HelloVerifier& verifier) override;
    bool checkPeerIp(const sockaddr_in& peer) override;
    void attachTunnel(TunnelHolder tunnel, const sockaddr_in& peer, uint32_t instance) override;
    void Run() override;
    bool IsValidImpl() const override { return true; }

    // ITunnel::PacketHandler: "Sip0" and "Evt1" packets of the bridge's tunnels.
    void processPacket(PacketHolder packet) override;
    // A SIP packet from a tunnel on to the local side, its names known.
    void relayFromTunnel(const PacketHolder& packet, Stack& stack);

    // IStackListener
    void SubscribeConn(const SipMessage& subscribe, Stack& stack) override;
    void processLocalMessage(const SipMessage& message, Stack& stack) override;
    void ownRequestAnswered(const SipMessage& response, Stack& stack) override;
    void onTick(Stack& stack) override;

    void notifySubscribers(bool connected);
    void closeTunnelOut();

    bool isEndTunnel() const { return endTunnel_; }
    size_t tunnelCount();
    size_t subscriptionCount();

private:
    struct Subscription {
        std::mutex lock;  // held across every use, so removal never meets a user
        std::unique_ptr<SipMessage> subscribe;
        int64_t expiry = 0;
        std::unique_ptr<SipMessage> notify;
        std::string stackName;
        std::string target;  // where the subscriber's SUBSCRIBE came from
        pidf::Document document;
        bool haveDocument = false;
        bool terminatedSent = false;
    };
    using SubscriptionHolder = std::shared_ptr<Subscription>;

    explicit BridgeImpl(const std::string& name, Hooks hooks);

    void addTunnel(TunnelHolder tunnel);
    // The tunnel under `key`; for the key of a tunnel that has since been
    // replaced, the connected tunnel that carries the same peer bridge now
    // (a call's Record-Route and Vias name the tunnel it was made through).
    TunnelHolder findTunnel(const std::string& key);
    // The lasting link to the peer bridge the tunnel names (its name, ID and
    // the instance its hello proved); the tunnel takes it over, and with it
    // the calls made through that bridge's earlier tunnels. A peer whose
    // hello proves no instance cannot be told from another office with the
    // same name and ID: it does not take over a link that a tunnel from
    // another address holds, and keeps its own.
    void adoptLink(ITunnel& tunnel, uint32_t instance);
    TunnelHolder outbound();
    std::shared_ptr<Stack> stackNamed(const std::string& name);
    std::shared_ptr<Stack> firstStack();

    // Routing
    // False (answered 403 and logged) for a request whose sender is not on
    // the phone system's side.
    bool senderAllowed(const SipMessage& request, Stack& stack);
    std::vector<std::string> peerAddresses();
    // The tunnel of the office a request from the phone system is for, on a
    // bridge that several offices' tunnels reach; nothing when it names none
    // of them (`offices` is set to how many are up). One office alone gets
    // every request, but for a contact that another of several offices
    // registered (that office is away): `elsewhere` is set for it.
    TunnelHolder officeTunnel(const SipMessage& request, size_t& offices, bool& elsewhere);
    void preprocessLocalRequest(SipPacket& packet, Stack& stack);
    void selectTunnel(SipPacket& packet, Stack& stack, const SipMessage& received);
    void processLocalRequest(SipPacket& packet);
    // An answer moves a call's media the same way whichever side it came from.
    void trackResponse(SipPacket& packet, bool fromLocal);
    void processLocalResponse(SipPacket& packet);
    void processTunnelRequest(SipPacket& packet);
    void processTunnelResponse(SipPacket& packet);
    void addRecordRoute(SipPacket& packet);
    // Whether a Record-Route or Route value is this bridge's own.
    bool namesThisBridge(const std::string& value);
    // How many Record-Route values a request had when it went into a tunnel.
    void rememberEntry(const SipMessage& request);
    size_t localRecordRoutes(const SipMessage& response);
    // Answers a request from the tunnel back through it instead of sending it on.
    void refuseTunnelRequest(SipPacket& packet, int status, const std::string& reason);
    bool consumeNotifyResponse(const SipMessage& response);

    // Subscriptions
    bool subscriberAllowed(const SipMessage& subscribe, Stack& stack);
    void sendNotify(Subscription& subscription, Stack& stack);
    void setTunnelState(Subscription& subscription, bool open);
    SubscriptionHolder findSubscription(const std::string& id);
    void sweepSubscriptions(Stack* stack);

    // What outlives the service (see keepStateIn).
    void restoreState(uint16_t listenPort);
    uint32_t keptInstance(const std::string& path);
    // A REGISTER from a tunnel waits for the registrar's final answer, which
    // alone changes the table of registered contacts (its 2xx).
    void awaitRegistrar(SipPacket& packet);
    void registrarAnswered(const SipMessage& response);
    void logForgottenRegistrations();
    // Has the table of registered contacts written: at once when a contact
    // came or moved (soon), or when it was only refreshed (later).
    void saveContacts(bool soon);
    // Ends toward both their parties the calls whose media the relay gave up.
    void endCallsTheRelayEnded(Stack& stack);
    // Sends the BYEs that end a call toward each party this bridge can still
    // reach: the local one through the stack, the one beyond through the
    // tunnel the call went (while it is up).
    void endCall(const std::string& callId, Stack* stack, const char* why);
    bool sendThroughTunnel(const DialogEnds::Bye& bye, const std::string& tunnelKey);
    // A request of our own into the tunnel: with the Via given, or one whose
    // answer comes back to consumeOwnByeAnswer.
    bool sendThroughTunnel(const SipMessage& request, const std::string& tunnelKey, const std::string& via = "");

    // Answers the relay cannot read (see UnreadableAnswers).
    // A response to an INVITE: it goes on as a failure, the callee's side is closed.
    void endCallOfUnreadAnswer(SipPacket& packet, bool fromLocal);
    // An ACK, sent on without its answer: the call is ended both ways.
    void endCallOfUnreadAck(const SipPacket& packet, bool fromLocal, Stack& stack);
    // True when a message belongs to an INVITE so ended, and was dealt with here.
    bool consumeAfterUnreadAnswer(SipPacket& packet, bool fromLocal);
    // The Record-Route values of a response that lead from here to its sender, first hop first.
    std::vector<std::string> routesTowardAnswerer(const SipPacket& packet, bool fromLocal);
    // Sends a request of ours toward the party on the local side or beyond the packet's tunnel.
    void sendToward(std::unique_ptr<SipMessage> request, bool local, const SipPacket& packet,
                    const std::string& via = "");
    // Where this bridge's own value stands among a local response's Record-Route values.
    std::optional<size_t> ownRecordRoute(const SipPacket& packet);
    // At a stop: every call carried is ended toward both sides, and their
    // answers awaited for a short while, before the tunnels close.
    void endAllCalls();
    // The answer to a BYE of ours that went through a tunnel: taken here.
    bool consumeOwnByeAnswer(const SipMessage& response);

    MTObjects::THolder<IBridgeCfg> config_;
    const std::string name_;
    std::string tunnelAddress_;
    uint16_t tunnelPort_ = 0;
    uint32_t id_ = 0;
    // This bridge among others of the same name, ID and password (offices of
    // one far bridge), for the hellos it sends; drawn at random, never 0, and
    // kept in the state folder, so the far bridge knows the office again
    // after a restart of its service.
    uint32_t instance_;
    bool endTunnel_ = false;
    Hooks hooks_;
    std::unique_ptr<IDialogTracker> tracker_;
    std::mutex trackerLock_;  // the tracker sees one packet at a time

    std::mutex outboundLock_;
    MTObjects::THolder<TunnelImpl> outbound_;
    std::mutex connectLock_;  // one connect attempt at a time

    std::mutex tunnelsLock_;
    std::map<std::string, TunnelHolder> tunnels_;
    // Under tunnelsLock_: the links by peer bridge (name, ID and instance, by
    // newlines), and the links of the tunnel keys seen, oldest first, a
    // bounded number.
    std::map<std::string, PeerLinkHolder> links_;
    std::map<std::string, PeerLinkHolder> keyLinks_;
    std::deque<std::string> keyOrder_;

    std::mutex stacksLock_;
    std::map<std::string, std::shared_ptr<Stack>> stacks_;
    std::atomic<bool> terminated_{false};

    struct Entry {
        size_t localRecordRoutes = 0;
        std::string arrivalAddress;  // the address of ours the request came in on
        bool tcp = false;            // and whether over TCP
        std::chrono::steady_clock::time_point seen;
    };
    // What was remembered of the request an answer is to.
    std::optional<Entry> entryOf(const SipMessage& response);
    std::mutex entriesLock_;
    std::map<std::string, Entry> entries_;  // by transaction (Call-ID, CSeq, method)

    std::mutex subscriptionsLock_;
    std::map<std::string, SubscriptionHolder> subscriptions_;
    DigestGuard digest_;

    SenderFilter senders_;
    std::mutex refusalsLock_;  // refusals logged this second, and those not logged
    int64_t refusalSecond_ = 0;
    int refusalsLogged_ = 0;
    uint64_t refusalsUnlogged_ = 0;
    RegisteredContacts contacts_;
    PendingRegistrations registrations_;
    DialogEnds dialogs_;
    UnreadableAnswers unreadable_;
    std::mutex byesLock_;  // the BYEs of our own not answered yet, by side and Call-ID
    std::condition_variable byesAnswered_;
    std::multiset<std::string> byesOut_;
    std::string stateDir_;
    std::string contactsFile_;  // empty: the contacts are not kept
    StateFileWriter::Write writeStateFile_;
    // Set up with contactsFile_ before any tunnel is; declared after what
    // its thread reads, so it ends first.
    std::unique_ptr<StateFileWriter> contactsWriter_;
};

}  // namespace tunnel
