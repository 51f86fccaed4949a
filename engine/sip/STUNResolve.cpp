#include "engine/sip/STUNResolve.h"

#include <atomic>

#include "engine/sip/ILine.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/Stack.h"
#include "platform/Log.h"

namespace {
std::atomic<int> gSecondMs{1000};
}

void STUNResolve::SetSecondMsForTests(int ms) { gSecondMs = ms > 0 ? ms : 1000; }

bool STUNResolve::ParseServer(const std::string& text, platform::Ipv4Endpoint& server) {
    std::string used = text.substr(0, kMaxServerText);
    std::string host;
    int port = 0;
    if (!sip::SplitHostPort(used, host, port)) return false;
    uint32_t address = 0;
    if (!platform::ResolveIpv4(host, address)) return false;
    server.address = address;
    server.port = static_cast<uint16_t>(port ? port : 3478);
    return true;
}

STUNResolve::STUNResolve(MTObjects::THolder<ISIPLine> line) : line_(line) {
    MTObjects::THolder<ILine> face = line_.IsEmpty() ? nullptr : line_->GetLine();
    if (face.IsEmpty() || !ParseServer(face->GetSettings().stunAddr_, server_)) {
        failed_ = true;
        return;
    }
    uint8_t request[stun::kHeaderSize];
    id_ = stun::NewTransactionId();
    size_t size = stun::BuildBindingRequest(id_, request, sizeof request);
    if (!socket_.Open(0) || size == 0 || !socket_.SendTo(request, size, server_)) {
        // The answer cannot come: the check counts as failed when it runs.
        socket_.Close();
    }
}

STUNResolve::~STUNResolve() { line_.Reset(); }

void STUNResolve::Run() {
    if (line_.IsEmpty()) return;
    if (failed_) {
        line_->OnStunFailed();
        return;
    }
    bool found = false;
    stun::MappedAddress mapped;
    uint8_t buffer[1500];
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
    int port = stack ? stack->GetPort() : mapped.port;
    std::string address = platform::FormatIpv4(mapped.address);
    // A port the registrar has seen for this public address is the SIP
    // socket's real mapping: keep it.
    sip::SharedUserProfile profile = line_->GetUserProfile();
    if (profile && profile->hasOverrideHostAndPort() && profile->getOverrideHost() == address)
        port = profile->getOverridePort();
    platform::Log(1, "* stunResult() %s, mapped port %u, SIP port %d\n", address.c_str(), mapped.port, port);
    line_->OnStunResult(address.c_str(), port);
}

bool STUNResolve::Post(MTObjects::THolder<ISIPLine> line, int delaySeconds) {
    auto check = std::make_shared<STUNResolve>(line);
    return Stack::Post([check] { check->Run(); }, delaySeconds * gSecondMs.load());
}
