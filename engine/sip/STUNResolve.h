#pragma once
// One STUN check of a line. The binding request goes out when the check is
// made; the answer is read when the check runs on the stack thread after its
// delay, so the delay is both the pause between checks and the time allowed
// for the answer.
//
// The SIP library keeps its UDP socket to itself (it drops STUN answers that
// arrive on it), so the request goes out from a socket of the check's own.
// The mapped address it learns is the public address of this host; the port
// reported is the SIP port (the SIP socket's public port behind the usual
// port-preserving NAT) until the registrar's answer shows the SIP socket's
// real public port (Via received/rport), which registration then keeps.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/media/StunMessage.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/ISIPLine.h"
#include "platform/UdpSocket.h"

class STUNResolve {
public:
    // The delay of a line's first check after RunStunCheck.
    static constexpr int kFirstDelaySeconds = 3;
    static constexpr size_t kMaxServerText = 511;

    // server: the line's STUN server; none when it has no usable one, and
    // the check fails when it runs.
    STUNResolve(MTObjects::THolder<ISIPLine> line, std::optional<platform::Ipv4Endpoint> server);
    ~STUNResolve();
    // Runs on the stack thread when the delay is over.
    void Run();
    bool Failed() const { return failed_; }

    // Splits "host[:port]" (at most 511 characters used) without looking
    // anything up; the port is 3478 when none is given. False when the host
    // is neither an IPv4 address nor a host name.
    static bool SplitServer(const std::string& text, std::string& host, uint16_t& port);
    // As SplitServer, then looks the host up here, which may wait seconds on
    // the system's resolver: never on the stack thread.
    static bool ParseServer(const std::string& text, platform::Ipv4Endpoint& server);
    // Makes a check for the line and posts it to run after delaySeconds. A
    // server named by host name is looked up off the stack thread first; the
    // check is made once its address is known.
    static bool Post(MTObjects::THolder<ISIPLine> line, int delaySeconds);
    // The same, the line's server already known as an address.
    static bool Post(MTObjects::THolder<ISIPLine> line, int delaySeconds, const platform::Ipv4Endpoint& server);
    // Test seam: a delay unit other than one second (milliseconds per "second").
    static void SetSecondMsForTests(int ms);

    static const char* Brief() { return "STUN check"; }

private:
    MTObjects::THolder<ISIPLine> line_;
    bool failed_ = false;
    platform::Ipv4Endpoint server_;
    platform::UdpSocket socket_;
    stun::TransactionId id_{};
};
