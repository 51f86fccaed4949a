#pragma once
// The thin adapter over the SIP library's user-agent engine. It gives the
// engine what its SIP parts expect: profiles, handler objects per kind,
// application dialog sets that tie library handles to engine objects, and
// operations on registrations, invite sessions and out-of-dialog requests.
// Everything here runs on the stack thread, apart from the calls marked
// "any thread"; the Stack serialises the rest.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/sip/AppDialogSet.h"
#include "engine/sip/Handlers.h"
#include "engine/sip/UserProfile.h"

struct nua_s;
struct su_root_s;

namespace platform {
class ClosedPeerWatch;
}
struct nua_handle_s;
struct sip_s;

namespace sip {

struct Contents {
    std::string type;  // "application/sdp"
    std::string body;
    std::string headers = {};  // extra header lines ("Name: value") sent with the request
    bool Empty() const { return type.empty() && headers.empty(); }
};

class UserAgent {
public:
    // poster runs a closure on the stack thread later (from any thread).
    using Poster = std::function<void(std::function<void()>)>;
    UserAgent(su_root_s* root, Poster poster);
    ~UserAgent();
    UserAgent(const UserAgent&) = delete;
    UserAgent& operator=(const UserAgent&) = delete;

    // Opens the transports (UDP and TCP on bindHost:port, "*" for all interfaces).
    // False when the library refuses (a taken port).
    bool Start(const std::string& bindHost, int port, const std::string& allowMethods);

    // Keep-alives toward the registrar, which keep a NAT binding open for
    // incoming calls and NOTIFYs: every 30 s over UDP, every 180 s over TCP
    // unless set otherwise (for user agents started later; 0 turns them off).
    static void SetKeepAliveIntervals(unsigned udpMs, unsigned tcpMs);
    // How long an incoming INVITE may ring unanswered (its own Expires, when
    // shorter, wins); then it is refused and its call ends. Any thread; for
    // INVITEs that arrive afterwards.
    static void SetRingLimit(unsigned ms);
    // How long a TCP connection may stay silent before it is closed (120 s
    // unless set otherwise; for user agents started later).
    static void SetStreamIdleLimit(unsigned ms);
    // Ends every usage and waits (stepping the root) until the library is done.
    void Shutdown();
    bool IsShutDown() const { return shutDown_; }

    // The address the transport advertises in Contact when no override is set.
    void SetLocalContactAddress(const std::string& host, int port) { localHost_ = host; localPort_ = port; }
    std::string GetLocalHost() const { return localHost_; }
    int GetLocalPort() const { return localPort_; }

    SharedUserProfile getMasterProfile() const { return master_; }
    void setMasterProfile(SharedUserProfile p) { master_ = std::move(p); }

    void setClientRegistrationHandler(ClientRegistrationHandler* h) { regHandler_ = h; }
    void setInviteSessionHandler(InviteSessionHandler* h) { inviteHandler_ = h; }
    void addClientSubscriptionHandler(const std::string& event, ClientSubscriptionHandler* h) { subHandlers_[event] = h; }
    void addOutOfDialogHandler(const std::string& method, OutOfDialogHandler* h) { oodHandlers_[method] = h; }
    void setAppDialogSetFactory(std::unique_ptr<AppDialogSetFactory> f) { factory_ = std::move(f); }
    void clearHandlers();

    // Registration. Sends a REGISTER to the address of record with the dialog
    // set's profile; contactOut receives the Contact it carries.
    void makeRegistration(AppDialogSet* ads, const NameAddr& aor, Uri& contactOut);
    // Sends the REGISTER that removes this registration's binding (expires 0).
    void endRegistration(ClientRegistrationHandle h);
    // Sends this registration's REGISTER again now, for the same binding; a
    // retry waiting for its timer goes at once, while one still waiting for
    // its answer goes first (the library queues this one behind it). False
    // when the dialog set holds no registration that can go again (gone, or
    // being removed).
    bool resendRegistration(DialogSetId id);

    // Invite sessions.
    ClientInviteSessionHandle makeInviteSession(AppDialogSet* ads, const NameAddr& target, const Contents& offer,
                                                const std::string& contactUser, const std::string& replaces);
    void provisional(ServerInviteSessionHandle h, int status);
    void accept(ServerInviteSessionHandle h, const Contents& answer);
    // retryAfterSeconds > 0 adds a Retry-After header.
    void reject(ServerInviteSessionHandle h, int status, int retryAfterSeconds = 0);
    // Refuses a re-INVITE's offer; the session goes on as it was.
    void refuseOffer(InviteSessionHandle h, int status);
    void redirect(ServerInviteSessionHandle h, const NameAddr& target);
    void provideOffer(InviteSessionHandle h, const Contents& offer);
    void provideAnswer(InviteSessionHandle h, const Contents& answer);
    // headers: extra header lines ("Name: value", CRLF between several) for the
    // request; the library has no hook on a request about to leave.
    void info(InviteSessionHandle h, const Contents& body, const std::string& headers = std::string());
    void respondInfo(InviteSessionHandle h, int status);
    void refer(InviteSessionHandle h, const NameAddr& target, const std::string& replaces);
    void endSession(InviteSessionHandle h);

    // The invite session a Replaces header names (call-id and both tags);
    // an invalid handle when there is none.
    InviteSessionHandle findSessionByReplaces(const Replaces& replaces);
    // The peer of a session and the Replaces value that names its dialog to
    // that peer (for an attended transfer). False without an established dialog.
    bool dialogOf(InviteSessionHandle h, NameAddr& peer, std::string& replaces);

    // Out-of-dialog: answer the request being handled.
    void respond(ServerOutOfDialogReqHandle h, int status);
    // Body types an incoming NOTIFY may carry; others are refused with 415
    // before any handler sees them. Set while the handlers are installed.
    void addAcceptedNotifyType(const std::string& type);

    // Client subscriptions. Sends a SUBSCRIBE for event to the target with the
    // dialog set's profile (From, credentials, outbound proxy), Expires
    // expires, and body when it is not empty; accept names the body type
    // expected in NOTIFYs. The library refreshes the subscription before it
    // expires. With useTcp the request and the route go over TCP.
    ClientSubscriptionHandle makeSubscription(AppDialogSet* ads, const NameAddr& target, const std::string& event,
                                              int expires, const std::string& accept, const Contents& body,
                                              bool useTcp);
    // Ends a subscription from this side: a SUBSCRIBE with Expires 0 goes out
    // and no handler callback follows for it; the dialog set is deleted once
    // the notifier confirms the end (or gave no answer in time).
    void endSubscription(ClientSubscriptionHandle h);

    // Ends and deletes a dialog set (cancels what it has pending). Any thread.
    void endDialogSet(DialogSetId id);

    // Runs fn on the stack thread after delayMs (0: as soon as possible).
    // Returns a token for cancelTimer. Stack thread only.
    uint64_t runLater(int delayMs, std::function<void()> fn);
    void cancelTimer(uint64_t token);
    // Any thread.
    void post(std::function<void()> fn) { poster_(std::move(fn)); }

    // Answers question about ua while ua exists; false once it is gone. Any
    // thread; question must not end a user agent.
    static bool Ask(const UserAgent* ua, const std::function<bool(const UserAgent&)>& question);

    // Handle support; any thread.
    bool isAlive(DialogSetId id) const;
    bool isRegistrationActive(DialogSetId id) const;
    bool isSessionAlive(DialogSetId id) const;
    AppDialogSet* find(DialogSetId id) const;

    nua_s* nua() const { return nua_; }
    // Entry from the library's callback (one place for every event).
    void onEvent(int event, int status, const char* phrase, nua_handle_s* nh, void* hmagic, const sip_s* sip,
                 const void* tags);

private:
    friend class AppDialogSet;
    DialogSetId adopt(AppDialogSet* ads);
    void destroyLater(DialogSetId id);
    void collect();
    void onRegistrationEvent(AppDialogSet* ads, int event, int status, const sip_s* sip);
    void onIncomingRequest(int event, int status, nua_handle_s* nh, const sip_s* sip);
    void onInviteEvent(AppDialogSet* ads, int event, int status, const sip_s* sip, const void* tags);
    void onNotifyInDialog(AppDialogSet* ads, const sip_s* sip);
    void onSubscriptionEvent(AppDialogSet* ads, int event, int status, const sip_s* sip);
    bool sendSubscribe(AppDialogSet* ads);
    void subscriptionTerminated(AppDialogSet* ads, const Message* msg);
    void sendRegister(AppDialogSet* ads);
    bool answerChallenge(AppDialogSet* ads, const Message& response, bool registration);
    void terminated(AppDialogSet* ads, TerminatedReason reason, const Message* msg);
    void limitRinging(AppDialogSet* ads, int expiresSeconds);
    // Closes, at every half of the idle limit, the TCP connections to our
    // port that never brought a byte (the library watches only those that did).
    void sweepSilentConnections(uint16_t port, unsigned idleMs);
    // After each pass of the stack's loop: a message the library could not
    // use came on a connection it then no longer reads, which is watched for
    // its peer's close.
    static void afterStep(void* ua, su_root_s* root);
    void watchUnreadConnections();
    void startClosedPeerWatch();
    void stopClosedPeerWatch();
    std::unique_ptr<platform::ClosedPeerWatch> closedPeers_;
    int closedPeersIndex_ = -1;
    bool unreadLookPending_ = false;
    nua_handle_s* newHandle(AppDialogSet* ads, const NameAddr& to, const NameAddr& from);

    // A hang-up whose BYE found no next hop (the local tunnel service was
    // down) is not lost: the BYE is kept and sent again, in the same dialog,
    // with each successful registration (the next login, the line's return
    // after an outage) until the far side answers it or it is given up.
    struct UndeliveredBye {
        std::string callId, local, remote, target;
        std::vector<std::string> routes;
        uint32_t cseq = 0;  // the last CSeq the dialog used of ours
        int attempts = 0;
        std::chrono::steady_clock::time_point since;
    };
    // The dialog's target, route set and peer tag from the INVITE or, for a
    // client, its first 2xx.
    static void noteDialog(AppDialogSet* ads, const sip_s* sip, bool client);
    // Our tag as the peer's request in the dialog (the ACK) names it.
    static void noteLocalTag(AppDialogSet* ads, const sip_s* request);
    // The CSeq of our request that this answer is to, kept as the dialog's last.
    static void noteLocalCseq(AppDialogSet* ads, const sip_s* response);
    // Before our BYE goes: the addresses it will carry.
    void noteByeAddresses(AppDialogSet* ads);
    // Our BYE ended with status: kept when no answer came from beyond.
    void byeEnded(AppDialogSet* ads, int status, const sip_s* response);
    void resendUndeliveredByes();
    // The answer to a BYE sent again; true when nh was one of those.
    bool onResentByeEvent(int event, int status, nua_handle_s* nh);
    std::vector<UndeliveredBye> undeliveredByes_;
    std::map<nua_handle_s*, UndeliveredBye> byesUnderWay_;

    su_root_s* root_;
    Poster poster_;
    nua_s* nua_ = nullptr;
    bool shutDown_ = false;
    bool shutdownDone_ = false;
    std::string localHost_ = "127.0.0.1";
    int localPort_ = 0;
    SharedUserProfile master_;
    std::string sessionAllow_;  // the Allow list of invite sessions
    ClientRegistrationHandler* regHandler_ = nullptr;
    InviteSessionHandler* inviteHandler_ = nullptr;
    std::map<std::string, ClientSubscriptionHandler*> subHandlers_;
    std::map<std::string, OutOfDialogHandler*> oodHandlers_;
    std::vector<std::string> notifyTypes_;
    std::unique_ptr<AppDialogSetFactory> factory_;

    mutable std::mutex tableLock_;
    std::unordered_map<DialogSetId, AppDialogSet*> table_;
    std::vector<AppDialogSet*> graveyard_;
    int dispatchDepth_ = 0;
    nua_handle_s* eventHandle_ = nullptr;  // the handle whose event is being handled
    bool eventAnswered_ = false;

    struct Timer;
    std::map<uint64_t, Timer*> timers_;
    uint64_t nextTimer_ = 1;
};

}  // namespace sip
