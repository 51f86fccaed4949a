#pragma once
// The requests a stack sends on for its bridge, each as a client transaction
// of the SIP library, as a stateful proxy sends them: the library
// retransmits over UDP, falls back to UDP when a request too large for UDP
// meets a peer that refuses TCP, and ends every transaction with a final
// answer (408 when the next hop never answers, 503 when the request cannot
// be sent at all), which goes back the way the request came like any answer.
// An INVITE that rings on without a final answer for timer C is cancelled
// toward the next hop, and its caller gets the 487 that brings, or a 408
// when nothing comes. Retransmissions of a request still under way are
// absorbed, a CANCEL cancels the transaction it names, and the ACK of a
// failed INVITE (which the library acknowledges itself) goes no further.
// Used on the stack's thread only.
#include <sofia-sip/nta.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/sip/InterfaceTransports.h"
#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class ClientTransactions {
public:
    // Where every response to a forwarded request goes (the stack's own
    // handling of a response received from the network).
    using Deliver = std::function<void(std::unique_ptr<SipMessage> response)>;
    explicit ClientTransactions(Deliver deliver) : deliver_(std::move(deliver)) {}
    ~ClientTransactions();  // ends what is still under way, without answers
    ClientTransactions(const ClientTransactions&) = delete;
    ClientTransactions& operator=(const ClientTransactions&) = delete;

    // Sends the request on toward target through the agent (of the interface
    // toward it). A request the library cannot take is answered like one
    // that cannot be sent. byRoute: the agent was chosen by the route toward
    // target (not by where the party reached us), so the transaction follows
    // that route while nothing has answered it (follow).
    void forward(nta_agent_t* agent, const SipMessage& request, const std::string& target, bool byRoute = true);
    // Begins again, from the interface that now faces its next hop, each
    // transaction chosen by route that nothing has answered yet and that
    // left from another one: that interface's address came up, or was first
    // listened on, after it began, and what leaves from elsewhere carries a
    // source the next hop may have no way back to. facing gives the agent
    // on the interface toward a target (null: none listens there). What
    // began again.
    struct Moved {
        std::string summary;
        std::string target;
        nta_agent_t* agent = nullptr;
    };
    std::vector<Moved> follow(const std::function<nta_agent_t*(const std::string& target)>& facing);
    // Runs timer C out, and forgets transactions that ended longer ago than
    // a retransmission of their request can arrive. About once a second.
    void sweep();

    // RFC 3261's timer C of a proxy (more than three minutes): how long a
    // forwarded INVITE may go on after its last provisional answer.
    // TEVRA_TUNNEL_TIMER_C_MS in the environment shortens it for tests. The
    // library's own timer C is set later, so this one always runs first.
    static std::chrono::milliseconds TimerC();

    size_t size() const { return records_.size(); }
    // Whether a transaction of the agent is still under way.
    bool uses(const nta_agent_t* agent) const;

private:
    struct Record {
        ClientTransactions* owner = nullptr;
        nta_agent_t* agent = nullptr;
        std::string key;
        nta_outgoing_t* orq = nullptr;  // null once ended
        std::string method;
        std::string target;
        std::string summary;
        std::string finalResponse;  // of a non-INVITE, for a retransmitted request
        bool inviteFailed = false;
        // An INVITE under way: the request as it came, for an answer of our
        // own; when timer C runs out; when it was cancelled for that.
        std::shared_ptr<const SipMessage> invite;
        std::chrono::steady_clock::time_point timerC;
        bool cancelled = false;
        std::chrono::steady_clock::time_point cancelledAt;
        std::chrono::steady_clock::time_point ended;
        // Of one chosen by route that nothing has answered yet: the request
        // as it came (without the library's Via), to begin again from
        // another interface.
        std::shared_ptr<const SipMessage> unanswered;
    };
    static int onResponse(nta_outgoing_magic_t* magic, nta_outgoing_t* orq, const sip_t* sip);
    // Answers the request (or, with method, the request of that method it
    // belongs to) as if the answer came from the next hop.
    void answer(const SipMessage& request, int status, const std::string& reason, const std::string& method = "");
    static void logFailure(const std::string& summary, const std::string& target, int error,
                           const std::string& otherwise);
    void ended(Record& record, const SipMessage& response);
    void runTimerC(Record& record, std::chrono::steady_clock::time_point now);
    // The same request on a new transaction through agent, the old one
    // dropped; false (the old one goes on) when the library refuses it.
    bool beginAgain(Record& record, nta_agent_t* agent);

    Deliver deliver_;
    std::map<std::string, std::unique_ptr<Record>> records_;
};

}  // namespace tunnel
