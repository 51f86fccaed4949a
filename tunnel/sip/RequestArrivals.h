#pragma once
// Where each request a stack received came in: the agent and the transport
// it arrived on (over TCP the very connection), and the address and port it
// came from. Every answer to the request, one of the service's own or one
// forwarded from beyond the tunnel, goes back through that transport toward
// that source, as a proxy answers: from the address and port the request was
// sent to, on its connection, and never to an address the request only names
// (a Via maddr, a sent-by that is not where it came from).
//
// A request is known by its top Via (branch and sent-by), Call-ID and CSeq,
// which its answers carry too. A record lasts as long as answers may still
// come: an INVITE's until well past timer C, any other's for a
// retransmission window, and a final answer leaves a retransmission window
// more. A request whose record has gone is answered by its Via's received
// and rport. Used on the stack's thread only.
#include <sofia-sip/msg.h>
#include <sofia-sip/nta.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/tport.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace tunnel {

class RequestArrivals {
public:
    using Clock = std::chrono::steady_clock;
    struct Arrival {
        nta_agent_t* agent = nullptr;
        tport_t* transport = nullptr;  // one reference, ours
        std::string host;              // the source address
        uint16_t port = 0;             // the source port
        std::string sentByPort;        // the top Via's port ("" when it names none)
    };

    // inviteLifetime: how long an INVITE's answers may come.
    explicit RequestArrivals(std::chrono::milliseconds inviteLifetime, size_t most = 50000)
        : inviteLifetime_(inviteLifetime), most_(most) {}
    ~RequestArrivals() { clear(); }
    RequestArrivals(const RequestArrivals&) = delete;
    RequestArrivals& operator=(const RequestArrivals&) = delete;

    // A request the agent is delivering right now (inside its callback: the
    // library knows the transport only then). A request known already from
    // another source address keeps its first record.
    void remember(nta_agent_t* agent, msg_t* msg, Clock::time_point now = Clock::now());
    // The record a request or its answer belongs to; null when none.
    const Arrival* find(msg_t* msg) const;
    // An answer went: a final one leaves the record a retransmission window.
    void answered(msg_t* response, Clock::time_point now = Clock::now());
    // Drops the records of an agent about to be closed.
    void forget(const nta_agent_t* agent);
    void sweep(Clock::time_point now = Clock::now());
    void clear();
    size_t size() const { return records_.size(); }

    // The key of a request or response: top Via branch and sent-by, Call-ID,
    // CSeq. Nothing for a message without them.
    static std::optional<std::string> KeyOf(const sip_t* sip);

private:
    struct Record {
        Arrival arrival;
        std::multimap<Clock::time_point, std::string>::iterator byExpiry;
    };
    void setExpiry(Record& record, const std::string& key, Clock::time_point expires);
    void erase(std::unordered_map<std::string, Record>::iterator it);
    void dropFirst();

    std::chrono::milliseconds inviteLifetime_;
    size_t most_;
    std::unordered_map<std::string, Record> records_;
    std::multimap<Clock::time_point, std::string> expiries_;
};

}  // namespace tunnel
