/*
 * Binds a UDP socket, sends one STUN binding request to the server and waits until a single
 * deadline for a matching answer. On success it fills in the mapped address and returns the
 * socket's descriptor; every failure returns -1.
 */
#include "engine/media/StunBindSocket.h"

#include <cstdio>

#include "engine/media/MediaRandom.h"
#include "platform/MonotonicClock.h"

int StunBindSocket(const platform::Ipv4Endpoint& server, stun::MappedAddress& mapped, uint16_t port,
                   uint32_t interfaceAddress, bool verbose, int timeoutMs) {
    if (port == 0) {
        // Masking to 14 bits and adding 16384 gives a port from 16384 to 32767.
        port = static_cast<uint16_t>((media::RandomUint32() & 0x3FFF) + 16384);
    }
    platform::UdpSocket socket;
    if (!socket.Open(port, interfaceAddress)) {
        if (verbose) std::fprintf(stderr, "STUN: cannot bind port %u\n", port);
        return -1;
    }

    const stun::TransactionId id = stun::NewTransactionId();
    uint8_t buffer[2048];
    size_t size = stun::BuildBindingRequest(id, buffer, sizeof buffer);
    if (!socket.SendTo(buffer, size, server)) return -1;

    const uint64_t deadline = platform::MonotonicMs() + static_cast<uint64_t>(timeoutMs);
    for (;;) {
        uint64_t now = platform::MonotonicMs();
        // Each wait gets only the time left before the one deadline, so ignored datagrams never
        // extend it.
        if (now >= deadline || !socket.WaitReadable(static_cast<int>(deadline - now))) {
            if (verbose) std::fprintf(stderr, "STUN: no answer from %s\n", server.ToString().c_str());
            return -1;
        }
        platform::Ipv4Endpoint from;
        long n = socket.ReceiveFrom(buffer, sizeof buffer, from);
        if (n < 0) continue;
        // Anything that is not our server's answer to our request is ignored:
        // a forged answer would redirect the call's media.
        if (!(from == server)) continue;
        stun::MappedAddress answer;
        auto result = stun::ParseBindingResponse(buffer, static_cast<size_t>(n), id, answer);
        // Unrelated datagrams keep the wait going; an error response, a malformed answer or one
        // without an address ends it.
        if (result == stun::ParseResult::WrongTransaction || result == stun::ParseResult::NotStun) continue;
        if (result != stun::ParseResult::Ok) return -1;
        mapped = answer;
        return socket.Release();
    }
}
