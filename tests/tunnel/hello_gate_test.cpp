/*
 * Tests drive HelloGate over nonblocking Unix socket pairs: the gate's end of each pair is added
 * with a peer address and a time in milliseconds, the peer's end sends bytes, and service is
 * called with later times. takeArrivals then yields each socket whose first frame came whole, with
 * that frame's payload. A refused connection shows as a closed stream at the peer's end.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tunnel/conn/HelloGate.h"
#include "tunnel/wire/Frame.h"

using tunnel::HelloGate;

namespace {

// Each gate gets this patience. A connection added at time 0 is closed when serviced at exactly
// this time, and kept when serviced one millisecond earlier.
constexpr int kPatienceMs = 1000;

sockaddr_in Peer(const char* address) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &peer.sin_addr);
    return peer;
}

std::string Frame(const std::string& payload) {
    // The header is dereferenced unchecked, so every payload used here must be one the encoder
    // accepts.
    auto header = tunnel::wire::EncodeFrameHeader(payload.size());
    return std::string(header->begin(), header->end()) + payload;
}

// One connection: the gate's end and the peer's.
struct Connection {
    Connection() {
        int ends[2];
        ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, ends);
        ours = ends[0];
        peer = ends[1];
    }
    // Only the peer's end is closed here; the gate's end is closed by the gate when it refuses, or
    // by the test after it arrives.
    ~Connection() { ::close(peer); }
    void Send(const std::string& bytes) const {
        ASSERT_EQ(::send(peer, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    }
    // True once the gate's end is closed: the peer reads the end of the
    // stream (or a reset, when the gate left bytes unread).
    bool ClosedByGate() const {
        char byte;
        const ssize_t got = ::recv(peer, &byte, 1, MSG_DONTWAIT);
        // A return of 0 is the end of the stream, and any error but EAGAIN/EWOULDBLOCK is a reset;
        // EAGAIN means the gate's end is still open with nothing sent.
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    }
    int ours = -1;
    int peer = -1;
};

}  // namespace

TEST(HelloGate, AHelloInPiecesArrivesWholeAndWhatFollowsItStaysUnread) {
    HelloGate gate(8, 4, kPatienceMs);
    Connection c;
    const std::string hello = Frame("YSMA-the hello");
    ASSERT_TRUE(gate.add(c.ours, Peer("10.0.0.1"), 0));
    // The hello comes in three pieces: 2 bytes inside the header, then 7, then the rest. Nothing
    // arrives until the last piece.
    c.Send(hello.substr(0, 2));
    gate.service(10);
    c.Send(hello.substr(2, 7));
    gate.service(20);
    EXPECT_TRUE(gate.takeArrivals().empty());
    // The next frame comes in the same send, so the gate must stop reading exactly where the hello
    // ends.
    c.Send(hello.substr(9) + Frame("Sip0-next"));
    gate.service(30);
    std::vector<HelloGate::Arrival> arrived = gate.takeArrivals();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(std::string(arrived[0].payload.begin(), arrived[0].payload.end()), "YSMA-the hello");
    EXPECT_EQ(arrived[0].socket, c.ours);
    EXPECT_EQ(gate.pending(), 0u);
    // The frame after the hello is the next reader's.
    char rest[64];
    // The arrived socket still holds the whole next frame, byte for byte.
    EXPECT_EQ(std::string(rest, static_cast<size_t>(::recv(arrived[0].socket, rest, sizeof rest, 0))),
              Frame("Sip0-next"));
    ::close(arrived[0].socket);
}

TEST(HelloGate, ConnectionsThatBringNoHelloAreClosed) {
    struct Case {
        const char* what;
        std::string bytes;
        bool peerCloses;
        uint64_t serviceAtMs;
        bool closed;
    } cases[] = {
        {"a header whose halves disagree", std::string("\x10\x00\x00\x00", 4), false, 10, true},
        {"a first frame longer than any hello", Frame(std::string(HelloGate::kMaxHelloPayload + 1, 'x')), false, 10,
         true},
        {"a hello cut short by the peer's close", Frame("YSMA-hello").substr(0, 6), true, 10, true},
        {"nothing until the time is up", "", false, kPatienceMs, true},
        {"half a hello, still in time", Frame("YSMA-hello").substr(0, 6), false, kPatienceMs - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HelloGate gate(8, 4, kPatienceMs);
        Connection connection;
        ASSERT_TRUE(gate.add(connection.ours, Peer("10.0.0.1"), 0));
        if (!c.bytes.empty()) connection.Send(c.bytes);
        // SHUT_WR gives the gate the end of the stream in the middle of the hello.
        if (c.peerCloses) ::shutdown(connection.peer, SHUT_WR);
        gate.service(c.serviceAtMs);
        EXPECT_TRUE(gate.takeArrivals().empty());
        EXPECT_EQ(connection.ClosedByGate(), c.closed);
        EXPECT_EQ(gate.pending(), c.closed ? 0u : 1u);
    }
}

TEST(HelloGate, ARoomFullMakesTheLongestWaitingOfTheBusiestAddressGo) {
    // Room for 4 connections, and at most 2 from one address, as the adds below show.
    HelloGate gate(4, 2, kPatienceMs);
    Connection a1, a2, a3, b1, c1, d1;
    ASSERT_TRUE(gate.add(a1.ours, Peer("10.0.0.1"), 0));
    ASSERT_TRUE(gate.add(a2.ours, Peer("10.0.0.1"), 1));
    // A third from the same address: its longest waiting goes.
    ASSERT_TRUE(gate.add(a3.ours, Peer("10.0.0.1"), 2));
    EXPECT_TRUE(a1.ClosedByGate());
    ASSERT_TRUE(gate.add(b1.ours, Peer("10.0.0.2"), 3));
    ASSERT_TRUE(gate.add(c1.ours, Peer("10.0.0.3"), 4));
    // All four places taken: the address with two makes room, not the
    // older peers with one each.
    ASSERT_TRUE(gate.add(d1.ours, Peer("10.0.0.4"), 5));
    EXPECT_TRUE(a2.ClosedByGate());
    EXPECT_FALSE(b1.ClosedByGate());
    EXPECT_FALSE(c1.ClosedByGate());
    EXPECT_EQ(gate.pending(), 4u);
    // A peer whose hello came with its connect is served as it is added.
    Connection e1;
    // Sent before add, so the frame is already readable and arrives with no service call.
    e1.Send(Frame("YSMA-quick"));
    ASSERT_TRUE(gate.add(e1.ours, Peer("10.0.0.5"), 6));
    std::vector<HelloGate::Arrival> arrived = gate.takeArrivals();
    ASSERT_EQ(arrived.size(), 1u);
    EXPECT_EQ(arrived[0].socket, e1.ours);
    EXPECT_EQ(ntohl(arrived[0].peer.sin_addr.s_addr), 0x0A000005u);
    ::close(arrived[0].socket);
}
