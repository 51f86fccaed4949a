#pragma once
// Where the messages of a stack that are routed by a host name not known
// yet wait for its lookup, while the stack and the tunnels' readers go on
// with everything else. What waits runs on the stack's thread once its
// names are known, in the order it came; a later message that needs one of
// the same names waits behind it, so the requests of one destination (an
// INVITE, then its CANCEL) still leave in order. Safe from any thread.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tunnel {

class HostNameGate {
public:
    // runOnStack: hands work to the stack's thread.
    using Poster = std::function<void(std::function<void()>)>;
    explicit HostNameGate(Poster runOnStack);
    ~HostNameGate();  // stop
    HostNameGate(const HostNameGate&) = delete;
    HostNameGate& operator=(const HostNameGate&) = delete;

    // False when work may run now: none of the names waits for a lookup and
    // nothing that waits needs them. True when it waits: it then runs on the
    // stack's thread (or never, once stopped).
    bool wait(const std::vector<std::string>& hosts, std::function<void()> work);
    // What waits is dropped; nothing runs any more.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace tunnel
