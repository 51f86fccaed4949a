/*
 * Builds and runs delayed STUN binding checks for a SIP line. Post turns the line's configured
 * server into an address, directly for an IPv4 literal or through HostLookup off the stack thread
 * for a name. It then constructs a check, whose constructor opens its own UDP socket and sends the
 * binding request at once, and posts the check's Run to the stack with the delay. Run later reads
 * the socket for a matching answer and reports either OnStunResult with the public address and a
 * chosen port, or OnStunFailed. The shared pointer captured by the posted lambda keeps the check
 * and its socket alive until Run.
 */
#include "engine/sip/STUNResolve.h"

#include <atomic>

#include "engine/sip/HostLookup.h"
#include "engine/sip/ILine.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"

namespace {
// Milliseconds per delay second, multiplied into each posted delay; SetSecondMsForTests falls back
// to 1000 for a non-positive value.
std::atomic<int> gSecondMs{1000};
}

void STUNResolve::SetSecondMsForTests(int ms) { gSecondMs = ms > 0 ? ms : 1000; }

bool STUNResolve::SplitServer(const std::string& text, std::string& host, uint16_t& port) {
    // Text beyond kMaxServerText characters is cut off before splitting, not rejected.
    std::string used = text.substr(0, kMaxServerText);
    int given = 0;
    if (!sip::SplitHostPort(used, host, given)) return false;
    uint32_t address = 0;
    // Only an IPv4 literal or a host name passes; anything else is refused without trying the
    // resolver.
    if (!platform::ParseIpv4(host, address) && !sip::HostLookup::IsHostName(host)) {
        platform::Log(1, "* STUN server '%s' is no host name and is not looked up\n", host.c_str());
        return false;
    }
    // A missing port leaves given at 0, which becomes the standard STUN port 3478. SplitHostPort
    // already bounds a given port to 1..65535, so the cast keeps its value.
    port = static_cast<uint16_t>(given ? given : 3478);
    return true;
}

bool STUNResolve::ParseServer(const std::string& text, platform::Ipv4Endpoint& server) {
    std::string host;
    uint16_t port = 0;
    uint32_t address = 0;
    // ResolveIpv4 may wait on the system resolver, which is why Post takes a different path for
    // names.
    if (!SplitServer(text, host, port) || !platform::ResolveIpv4(host, address)) return false;
    server.address = address;
    server.port = port;
    return true;
}

STUNResolve::STUNResolve(MTObjects::THolder<ISIPLine> line, std::optional<platform::Ipv4Endpoint> server)
    : line_(line) {
    // An empty line or no server marks the check failed, and Run then reports the failure without
    // touching the socket.
    if (line_.IsEmpty() || !server) {
        failed_ = true;
        return;
    }
    server_ = *server;
    uint8_t request[stun::kHeaderSize];
    id_ = stun::NewTransactionId();
    size_t size = stun::BuildBindingRequest(id_, request, sizeof request);
    // Port 0 asks for any local port. If the open, the build or the send fails, the socket is
    // closed, so Run skips its receive loop and the check fails.
    if (!socket_.Open(0) || size == 0 || !socket_.SendTo(request, size, server_)) {
        // The answer cannot come: the check counts as failed when it runs.
        socket_.Close();
    }
}

STUNResolve::~STUNResolve() { line_.Reset(); }

void STUNResolve::Run() {
    // With no line there is nobody to tell, so nothing is reported.
    if (line_.IsEmpty()) return;
    if (failed_) {
        line_->OnStunFailed();
        return;
    }
    bool found = false;
    stun::MappedAddress mapped;
    uint8_t buffer[1500];
    // Reads until a matching answer arrives or ReceiveFrom returns an error. Packets from other
    // senders, or with another transaction id, are skipped.
    while (socket_.IsOpen() && !found) {
        platform::Ipv4Endpoint from;
        long n = socket_.ReceiveFrom(buffer, sizeof buffer, from);
        if (n < 0) break;
        // Only the server we asked, answering our own transaction.
        if (!(from == server_)) continue;
        if (stun::ParseBindingResponse(buffer, static_cast<size_t>(n), id_, mapped) == stun::ParseResult::Ok) found = true;
    }
    socket_.Close();
    if (!found) {
        line_->OnStunFailed();
        return;
    }
    Stack* stack = Stack::Instance();
    // The reported port defaults to the SIP stack's own port, as under a port-preserving NAT. Only
    // when there is no stack is the STUN socket's mapped port used.
    int port = stack ? stack->GetPort() : mapped.port;
    std::string address = platform::FormatIpv4(mapped.address);
    // A port the registrar has seen for this public address is the SIP
    // socket's real mapping: keep it.
    sip::SharedUserProfile profile = line_->GetUserProfile();
    // If the registrar has already shown this same public address, its port replaces the guess.
    // For example, with SIP port 5060 and an override of the same address with port 40212, 40212
    // is reported.
    if (profile && profile->hasOverrideHostAndPort() && profile->getOverrideHost() == address)
        port = profile->getOverridePort();
    platform::Log(1, "* stunResult() %s, mapped port %u, SIP port %d\n", address.c_str(), mapped.port, port);
    line_->OnStunResult(address.c_str(), port);
}

bool STUNResolve::Post(MTObjects::THolder<ISIPLine> line, int delaySeconds, const platform::Ipv4Endpoint& server) {
    auto check = std::make_shared<STUNResolve>(line, server);
    // The check is built now, so its request goes out now; the delay only postpones reading the
    // answer. Returns Stack::Post's result.
    return Stack::Post([check] { check->Run(); }, delaySeconds * gSecondMs.load());
}

bool STUNResolve::Post(MTObjects::THolder<ISIPLine> line, int delaySeconds) {
    MTObjects::THolder<ILine> face = line.IsEmpty() ? nullptr : line->GetLine();
    std::string host;
    uint16_t port = 0;
    // A missing line or ILine, or unusable server text, still posts a check, so the line hears
    // OnStunFailed after the delay rather than nothing.
    if (face.IsEmpty() || !SplitServer(face->GetSettings().stunAddr_, host, port)) {
        auto check = std::make_shared<STUNResolve>(line, std::nullopt);
        return Stack::Post([check] { check->Run(); }, delaySeconds * gSecondMs.load());
    }
    platform::Ipv4Endpoint server;
    server.port = port;
    if (platform::ParseIpv4(host, server.address)) return Post(line, delaySeconds, server);
    // Without a stack nothing could run the check, so false is returned before any lookup starts.
    if (!Stack::Instance()) return false;
    // Checks are made on the stack thread, which never waits on the resolver.
    sip::HostLookup::Start(host, [line, delaySeconds, server](uint32_t address) mutable {
        // A failed lookup posts a check with no server, so the failure reaches the line after the
        // usual delay.
        if (address == 0) {
            auto check = std::make_shared<STUNResolve>(line, std::nullopt);
            Stack::Post([check] { check->Run(); }, delaySeconds * gSecondMs.load());
            return;
        }
        server.address = address;
        Post(line, delaySeconds, server);
    });
    // True here means only that the lookup started; whether a check gets posted is settled in the
    // callback.
    return true;
}
