// The receive queue of a bridge's SIP port: the REGISTERs of a building's
// phones that come at once, while the stack's thread is busy, wait in it
// whole; and a burst larger than a queue holds is logged as such, not as
// datagrams forged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "LoggerFixture.h"
#include "LoopbackSipIface.h"
#include "SipTestPeers.h"
#include "SiteSipParty.h"
#include "platform/OpenDescriptors.h"
#include "support/HoldGate.h"
#include "tunnel/sip/Stack.h"

namespace {

using namespace std::chrono_literals;
using tunnel::SipMessage;

// A bridge with a tunnel up whose relaying holds the stack's thread while
// its gate is held, as a slow step of the thread does.
class BusyBridge : public tunnel::IStackListener {
public:
    bool isConnected() override { return true; }
    void SubscribeConn(const SipMessage&, tunnel::Stack&) override {}
    void processLocalMessage(const SipMessage&, tunnel::Stack&) override { gate.Pass(); }

    testsupport::HoldGate gate;  // each message relayed comes to it
};

class SipPortQueue : public ::testing::Test {
protected:
    void SetUp() override {
        network_.rows = {{1, ntohl(::inet_addr("127.0.0.1")), ntohl(::inet_addr("255.0.0.0")), "lo"}};
        stack_ = std::make_unique<tunnel::Stack>(bridge_, network_);
        ASSERT_TRUE(tunneltest::InitializeOnFreePort(*stack_, port_));
        stack_->Run();
        ASSERT_TRUE(phones_.Ok());
    }
    void TearDown() override {
        bridge_.gate.Release();
        stack_->Stop();
    }

    // A phone's REGISTER, each of its own.
    std::string Register(int n) const {
        return phones_.Request("REGISTER", "sip:10.0.0.9", "burst-" + std::to_string(n), 1, "Expires: 600\r\n");
    }
    // Holds the stack's thread in the first message it relays.
    void Busy() {
        bridge_.gate.Hold();
        phones_.SendTo("127.0.0.1", port_, Register(-1));
        ASSERT_TRUE(bridge_.gate.WaitForArrived(1, 10s));
    }
    // The port's UDP sockets in this process (the stack's own).
    std::vector<int> PortSockets() const {
        std::vector<int> found;
        for (int fd : platform::OpenDescriptors()) {
            int type = 0;
            socklen_t length = sizeof type;
            sockaddr_in bound{};
            socklen_t boundLength = sizeof bound;
            if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM &&
                ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) == 0 &&
                bound.sin_family == AF_INET && ntohs(bound.sin_port) == port_)
                found.push_back(fd);
        }
        return found;
    }

    LoggerFixture log_{
        "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
        "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=t.log\nLevel=5\n"};
    BusyBridge bridge_;
    platform::FakeNetworkInfo network_;
    std::unique_ptr<tunnel::Stack> stack_;
    uint16_t port_ = 0;
    tunneltest::SiteSipParty phones_{-1, "127.0.0.1"};
};

// A thousand REGISTERs sent at once while the thread is held: each reaches
// the bridge once it goes on, and no drop is logged.
TEST_F(SipPortQueue, ABurstOfRegistrationsWhileTheStackIsBusyWaitsInTheQueueWhole) {
    Busy();
    if (HasFatalFailure()) return;
    constexpr int kBurst = 1000;
    for (int n = 0; n < kBurst; ++n) ASSERT_TRUE(phones_.SendTo("127.0.0.1", port_, Register(n)));
    bridge_.gate.Release();
    EXPECT_TRUE(bridge_.gate.WaitForArrived(1 + kBurst, 60s))
        << bridge_.gate.Arrived() - 1 << " of " << kBurst << " relayed\n"
        << log_.Read("t.log");
    std::this_thread::sleep_for(1500ms);  // a second's drop count
    EXPECT_EQ(log_.Read("t.log").find("datagrams unread"), std::string::npos) << log_.Read("t.log");
}

// A queue made as small as the system allows, and more REGISTERs than it
// holds while the thread is held: the drops are logged as a full queue's.
TEST_F(SipPortQueue, DatagramsAFullQueueDroppedAreLoggedAsSuchNotAsForged) {
    const std::vector<int> sockets = PortSockets();
    ASSERT_FALSE(sockets.empty());
    for (int fd : sockets) {
        const int least = 1;
        ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &least, sizeof least), 0);
    }
    Busy();
    if (HasFatalFailure()) return;
    for (int n = 0; n < 100; ++n) ASSERT_TRUE(phones_.SendTo("127.0.0.1", port_, Register(n)));
    bridge_.gate.Release();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (log_.Read("t.log").find("datagrams unread") == std::string::npos && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(50ms);
    const std::string text = log_.Read("t.log");
    EXPECT_NE(text.find("datagrams unread: its receive queue was full"), std::string::npos) << text;
    EXPECT_EQ(text.find("datagrams unread: forged"), std::string::npos) << text;
    EXPECT_LT(bridge_.gate.Arrived(), 100);
}

}  // namespace
