#pragma once
// The requests a stack sends on for its bridge, each as a client transaction
// of the SIP library, as a stateful proxy sends them: the library
// retransmits over UDP, falls back to UDP when a request too large for UDP
// meets a peer that refuses TCP, and ends every transaction with a final
// answer (408 when the next hop never answers, 503 when the request cannot
// be sent at all), which goes back the way the request came like any answer.
// Retransmissions of a request still under way are absorbed, a CANCEL
// cancels the transaction it names, and the ACK of a failed INVITE (which
// the library acknowledges itself) goes no further. Used on the stack's
// thread only.
#include <sofia-sip/nta.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>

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

    // Sends the request on toward target through the transport named `via`
    // (null: the library's choice). A request the library cannot take is
    // answered like one that cannot be sent.
    void forward(nta_agent_t* agent, const SipMessage& request, const std::string& target, const char* via);
    // Forgets transactions that ended longer ago than a retransmission of
    // their request can arrive.
    void sweep();

    size_t size() const { return records_.size(); }

private:
    struct Record {
        ClientTransactions* owner = nullptr;
        std::string key;
        nta_outgoing_t* orq = nullptr;  // null once ended
        std::string method;
        std::string target;
        std::string summary;
        std::string finalResponse;  // of a non-INVITE, for a retransmitted request
        bool inviteFailed = false;
        std::chrono::steady_clock::time_point ended;
    };
    static int onResponse(nta_outgoing_magic_t* magic, nta_outgoing_t* orq, const sip_t* sip);
    // Answers the request (or, with method, the request of that method it
    // belongs to) as if the answer came from the next hop.
    void answer(const SipMessage& request, int status, const std::string& reason, const std::string& method = "");
    static void logFailure(const std::string& summary, const std::string& target, int error,
                           const std::string& otherwise);
    void ended(Record& record, const SipMessage& response);

    Deliver deliver_;
    std::map<std::string, std::unique_ptr<Record>> records_;
};

}  // namespace tunnel
