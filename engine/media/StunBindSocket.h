#pragma once
// Opens a UDP socket on a local port and learns its public address and port
// with one STUN binding request. The socket stays bound for the call's media.
#include <cstdint>

#include "engine/media/StunMessage.h"
#include "platform/UdpSocket.h"

// How long to wait for the one answer; there is no retransmission.
constexpr int kStunAnswerTimeoutMs = 3001;

// port 0 picks a random port from 16384 to 32767. interfaceAddress 0 binds to
// all interfaces. Only an answer from `server` carrying our transaction id is
// taken. Returns the bound socket (the caller closes it) or -1.
int StunBindSocket(const platform::Ipv4Endpoint& server, stun::MappedAddress& mapped, uint16_t port,
                   uint32_t interfaceAddress = 0, bool verbose = false, int timeoutMs = kStunAnswerTimeoutMs);
