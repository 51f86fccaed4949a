#pragma once
// The SIP interface of a bridge "Office" on 127.0.0.1, for tests that run a
// bridge's stack in their own process, and the stack started on it.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "SipTestPeers.h"
#include "tunnel/sip/Stack.h"

namespace tunneltest {

class LoopbackSipIface final : public tunnel::ISipIfaceCfg {
public:
    explicit LoopbackSipIface(uint16_t port) : port_(port) {}
    std::string getName() const override { return "Office"; }
    bool getAddress(uint32_t& address, uint16_t& port) const override {
        address = htonl(INADDR_LOOPBACK);
        port = port_;
        return true;
    }
    bool IsValidImpl() const override { return true; }

private:
    uint16_t port_;
};

// Initializes the stack on a free port of 127.0.0.1, the port then in
// `port`; a port taken by a test beside this one between the draw and the
// bind is drawn again, five times at most.
inline bool InitializeOnFreePort(tunnel::Stack& stack, uint16_t& port) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = static_cast<uint16_t>(siptest::FreePort());
        if (stack.Initialize(MTObjects::THolder<tunnel::ISipIfaceCfg>(new LoopbackSipIface(port)))) return true;
    }
    return false;
}

}  // namespace tunneltest
