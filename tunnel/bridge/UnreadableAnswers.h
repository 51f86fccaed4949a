#pragma once
// A call whose answer the relay cannot read has nowhere to send its media:
// carried on, it would show connected at both ends and carry nothing. The
// bridge ends it toward both parties instead. A response to an INVITE with
// such a description reaches the caller as a failure (502, with a Warning
// that says why), and the callee's side is closed: its 2xx is acknowledged
// and ended with a BYE, the INVITE of its provisional answer is cancelled.
// What the callee still sends for that INVITE (its 2xx again, which is
// acknowledged again; the 487; the answer to the CANCEL) and the caller's
// ACK of the failure end at the bridge. This keeps the INVITEs so ended
// for as long as such messages can come, a bounded number of them.
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tunnel/sip/SipMessage.h"

namespace tunnel {

class UnreadableAnswers {
public:
    explicit UnreadableAnswers(size_t capacity = 1024) : capacity_(capacity) {}

    // The failure the caller gets in place of the response.
    static std::unique_ptr<SipMessage> failure(const SipMessage& response, const std::string& why);
    // The requests that close the callee's dialog of a 2xx, sent as its
    // caller would: routes lead toward the callee, first hop first. Without
    // a Via (the sender adds its own); nothing when the 2xx names no Contact.
    static std::unique_ptr<SipMessage> ack(const SipMessage& response, const std::vector<std::string>& routes);
    static std::unique_ptr<SipMessage> bye(const SipMessage& response, const std::vector<std::string>& routes,
                                           const std::string& why);
    // The CANCEL of the INVITE a provisional answer is to, on the transaction
    // whose top Via is `via`.
    static std::unique_ptr<SipMessage> cancel(const SipMessage& response, const std::string& via);
    // Where a request of these goes first: its first Route, else its Request-URI.
    static std::string firstHop(const SipMessage& request);

    // The INVITE of this response is ended here; its callee is on the local
    // side (answererLocal) or beyond the tunnel. False when it already was.
    bool ended(const SipMessage& response, bool answererLocal);
    enum class After {
        Other,   // not a message of such an INVITE
        Drop,    // ends here
        Ack,     // a 2xx again: acknowledged again, and ends here
        AckBye,  // a 2xx of a dialog not ended yet (another fork): acknowledged, ended with a BYE
    };
    // What a message arriving from one side is to the INVITEs ended here.
    After after(const SipMessage& message, bool fromLocal);

private:
    struct Ended {
        bool answererLocal = false;
        std::set<std::string> dialogs;  // the callee's tags whose dialogs were ended
        std::chrono::steady_clock::time_point at;
    };
    void makeRoom(std::chrono::steady_clock::time_point now);

    const size_t capacity_;
    std::mutex lock_;
    std::map<std::string, Ended> ended_;  // by Call-ID and CSeq
};

}  // namespace tunnel
