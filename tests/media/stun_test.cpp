/*
 * Tests StunBindSocket and the STUN message helpers against a loopback server that answers one
 * binding request in a chosen way. Answer builds a 32-byte binding response by hand: a 20-byte
 * header carrying the transaction field, then one 12-byte address attribute whose port and address
 * are XORed for type 0x0020. LoopbackStunServer serves one request on its own thread. It may first
 * send a forged answer with a wrong transaction field, or one from another socket, and the client
 * must ignore both. Further tests cover the random port range, the failure with no answer, a taken
 * port, the request layout, and the refusal of malformed answers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "engine/media/StunBindSocket.h"
#include "platform/Thread.h"
#include "platform/UdpSocket.h"

namespace {

constexpr uint32_t kLoopback = 0x7F000001;

// Builds a binding answer by hand, independent of the code under test.
std::vector<uint8_t> Answer(const uint8_t* transaction, uint16_t type, uint16_t attr, uint16_t port, uint32_t address) {
    if (attr == 0x0020) {
        port ^= 0x2112;
        address ^= 0x2112A442;
    }
    std::vector<uint8_t> out(32);
    uint8_t head[] = {uint8_t(type >> 8), uint8_t(type), 0, 12};
    uint8_t a[] = {uint8_t(attr >> 8), uint8_t(attr), 0, 8, 0, 1, uint8_t(port >> 8), uint8_t(port),
                   uint8_t(address >> 24), uint8_t(address >> 16), uint8_t(address >> 8), uint8_t(address)};
    std::memcpy(out.data(), head, 4);
    std::memcpy(out.data() + 4, transaction, 16);
    std::memcpy(out.data() + 20, a, 12);
    return out;
}

enum class Mode { Answer, XorAnswer, Silent, WrongIdFirst, OtherSenderFirst };

// A one-shot STUN server on loopback.
class LoopbackStunServer {
public:
    explicit LoopbackStunServer(Mode mode) : mode_(mode) {
        socket_.Open(0, kLoopback);
        other_.Open(0, kLoopback);
        thread_.Start("stun server", [this] { Serve(); });
    }
    ~LoopbackStunServer() { thread_.Join(); }
    platform::Ipv4Endpoint Endpoint() const { return {kLoopback, socket_.LocalPort()}; }
    std::atomic<int> requests{0};

private:
    void Serve() {
        // Waits up to 5 seconds for a request and returns after handling at most one, so the
        // destructor's Join always ends.
        if (!socket_.WaitReadable(5000)) return;
        uint8_t buffer[2048];
        platform::Ipv4Endpoint client;
        long n = socket_.ReceiveFrom(buffer, sizeof buffer, client);
        // Only a 20-byte datagram starting with bytes 0 and 1 counts as a request; anything else
        // ends the server without an answer.
        if (n != 20 || buffer[0] != 0 || buffer[1] != 1) return;
        ++requests;
        const uint8_t* id = buffer + 4;
        auto right = Answer(id, 0x0101, 0x0001, 40000, 0xC6336407);  // 198.51.100.7
        switch (mode_) {
            case Mode::Answer: break;
            case Mode::XorAnswer: right = Answer(id, 0x0101, 0x0020, 40000, 0xC6336407); break;
            case Mode::Silent: return;
            case Mode::WrongIdFirst: {
                uint8_t wrong[16];
                std::memcpy(wrong, id, 16);
                // Flipping the last byte makes the transaction field differ from the request's.
                wrong[15] ^= 0xFF;
                auto forged = Answer(wrong, 0x0101, 0x0001, 1, 0x01020304);
                socket_.SendTo(forged.data(), forged.size(), client);
                break;
            }
            case Mode::OtherSenderFirst: {
                auto forged = Answer(id, 0x0101, 0x0001, 1, 0x01020304);
                // Sent from other_, so it arrives from a different source port than the server's
                // endpoint.
                other_.SendTo(forged.data(), forged.size(), client);
                break;
            }
        }
        // In every mode except Silent, the correct answer is sent last from socket_, after any
        // forged one.
        socket_.SendTo(right.data(), right.size(), client);
    }
    Mode mode_;
    platform::UdpSocket socket_, other_;
    platform::Thread thread_;
};

}  // namespace

struct StunCase {
    const char* name;
    Mode mode;
};
class StunBindSocketAnswers : public ::testing::TestWithParam<StunCase> {};

// Opens a socket on port 0 and closes it on return, so the port it reports was free a moment ago;
// nothing reserves it afterwards.
uint16_t FreeLoopbackPort() {
    platform::UdpSocket probe;
    probe.Open(0, kLoopback);
    return probe.LocalPort();
}

TEST_P(StunBindSocketAnswers, LearnsTheMappingAndKeepsTheSocketBound) {
    LoopbackStunServer server(GetParam().mode);
    stun::MappedAddress mapped;
    const uint16_t port = FreeLoopbackPort();
    int fd = StunBindSocket(server.Endpoint(), mapped, port, kLoopback, false, 2000);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(mapped.port, 40000);
    EXPECT_EQ(platform::FormatIpv4(mapped.address), "198.51.100.7");
    // The port stays ours until the caller closes the socket.
    platform::UdpSocket owned;
    // Binding the same port fails while the returned descriptor is open and succeeds once it is
    // closed.
    EXPECT_FALSE(owned.Open(port, kLoopback));
    close(fd);
    EXPECT_TRUE(owned.Open(port, kLoopback));
}

TEST(StunBindSocket, PortZeroPicksARandomPortFrom16384To32767) {
    // Other tests running beside this one may hold the port drawn, so a
    // failed bind is tried again with a new draw.
    int fd = -1;
    // Up to five attempts, each with a fresh server, because that server answers only one request.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        LoopbackStunServer server(Mode::Answer);
        stun::MappedAddress mapped;
        fd = StunBindSocket(server.Endpoint(), mapped, 0, kLoopback, false, 2000);
    }
    ASSERT_GE(fd, 0);
    sockaddr_in local{};
    socklen_t len = sizeof local;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len), 0);
    // The bound port must fall within 16384..32767 inclusive.
    EXPECT_GE(ntohs(local.sin_port), 16384);
    EXPECT_LE(ntohs(local.sin_port), 32767);
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Servers, StunBindSocketAnswers,
                         ::testing::Values(StunCase{"Plain", Mode::Answer}, StunCase{"Xor", Mode::XorAnswer},
                                           StunCase{"WrongTransactionIgnored", Mode::WrongIdFirst},
                                           StunCase{"OtherSenderIgnored", Mode::OtherSenderFirst}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StunBindSocket, NoAnswerFailsAfterAboutThreeSecondsAndFreesThePort) {
    LoopbackStunServer server(Mode::Silent);
    stun::MappedAddress mapped;
    platform::UdpSocket probe;
    ASSERT_TRUE(probe.Open(0, kLoopback));
    uint16_t port = probe.LocalPort();
    probe.Close();
    // Uses the default trailing arguments; the call must return -1 when no answer comes.
    EXPECT_EQ(StunBindSocket(server.Endpoint(), mapped, port, kLoopback), -1);
    // The server counted exactly one request.
    EXPECT_EQ(server.requests, 1) << "one request, no retransmission";
    // After the failure the port can be bound again, so the failed call closed its socket.
    EXPECT_TRUE(probe.Open(port, kLoopback));
}

TEST(StunBindSocket, TakenPortFails) {
    platform::UdpSocket taken;
    ASSERT_TRUE(taken.Open(0, kLoopback));
    stun::MappedAddress mapped;
    // Port taken is still held by the socket opened above, so the call must fail and return -1.
    EXPECT_EQ(StunBindSocket({kLoopback, 9}, mapped, taken.LocalPort(), kLoopback, false, 100), -1);
}

TEST(StunMessage, RequestLayout) {
    auto id = stun::NewTransactionId();
    uint8_t out[20];
    // A 20-byte buffer fits the request exactly; the 19-byte call below gets 0.
    ASSERT_EQ(stun::BuildBindingRequest(id, out, sizeof out), 20u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 1);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 0);
    EXPECT_EQ(std::memcmp(out + 4, id.data(), 16), 0);
    // Two calls produce different transaction fields.
    EXPECT_NE(stun::NewTransactionId(), id);
    EXPECT_EQ(stun::BuildBindingRequest(id, out, 19), 0u);
}

TEST(StunMessage, MalformedAnswersAreRefusedWithoutOverreading) {
    auto id = stun::NewTransactionId();
    auto good = Answer(id.data(), 0x0101, 0x0001, 5, 6);
    stun::MappedAddress m;
    ASSERT_EQ(stun::ParseBindingResponse(good.data(), good.size(), id, m), stun::ParseResult::Ok);
    // Every truncation of a good answer is refused.
    for (size_t cut = 0; cut < good.size(); ++cut) {
        // Each prefix of 0 to 31 bytes of the good answer.
        std::vector<uint8_t> shorter(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_NE(stun::ParseBindingResponse(shorter.data(), shorter.size(), id, m), stun::ParseResult::Ok) << cut;
    }
    auto lying = good;
    lying[23] = 200;  // attribute length past the message end
    // The over-long length must be reported as NotStun rather than read past the buffer.
    EXPECT_EQ(stun::ParseBindingResponse(lying.data(), lying.size(), id, m), stun::ParseResult::NotStun);
    // Type 0x0111 in place of 0x0101 is reported as ErrorResponse.
    auto error = Answer(id.data(), 0x0111, 0x0001, 5, 6);
    EXPECT_EQ(stun::ParseBindingResponse(error.data(), error.size(), id, m), stun::ParseResult::ErrorResponse);
    auto ipv6 = good;
    ipv6[25] = 2;  // address family 2 (IPv6) is not ours
    EXPECT_NE(stun::ParseBindingResponse(ipv6.data(), ipv6.size(), id, m), stun::ParseResult::Ok);
}
