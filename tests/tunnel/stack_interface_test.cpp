// The local interface a bridge's stack picks toward a message's next hop, and
// which hosts name this machine, over fixed interface and route tables (no
// name is looked up: names would reach the resolver).
#include <gtest/gtest.h>
#include <arpa/inet.h>

#include "LoopbackSipIface.h"
#include "tunnel/sip/Stack.h"

namespace {

using tunnel::SipMessage;
using List = SipMessage::List;

uint32_t Host(const char* dotted) { return ntohl(::inet_addr(dotted)); }

// A listener that reports no connection and ignores every message, so the stack only picks
// interfaces and rewrites messages.
class NoBridge : public tunnel::IStackListener {
public:
    bool isConnected() override { return false; }
    void SubscribeConn(const SipMessage&, tunnel::Stack&) override {}
    void processLocalMessage(const SipMessage&, tunnel::Stack&) override {}
};

std::unique_ptr<SipMessage> Message(const std::string& startLine, const std::string& extra = "") {
    return SipMessage::parse(startLine +
                             "\r\nVia: SIP/2.0/UDP 10.0.0.77:5060;branch=z9hG4bK-a\r\n"
                             "From: <sip:a@10.0.0.1>;tag=f\r\nTo: <sip:b@10.0.0.9>\r\nCall-ID: c\r\n"
                             "CSeq: 1 INVITE\r\n" +
                             extra + "Content-Length: 0\r\n\r\n");
}

class StackInterface : public ::testing::Test {
protected:
    void SetUp() override {
        // Interface 2 has two addresses; the first listed is not the one on
        // the destination's subnet.
        network_.rows = {{1, Host("127.0.0.1"), Host("255.0.0.0"), "lo"},
                         {2, Host("10.0.0.2"), Host("255.0.0.0"), "eth0"},
                         {2, Host("192.168.1.10"), Host("255.255.255.0"), "eth0"}};
        // Any route leaves through interface 2. Whether a route exists at all is set for each case
        // through haveRoute.
        network_.route.interfaceIndex = 2;
        stack_ = std::make_unique<tunnel::Stack>(bridge_, network_);
        // Sets port_, which getInterface must report back whether or not it found an address.
        ASSERT_TRUE(tunneltest::InitializeOnFreePort(*stack_, port_));
    }
    void TearDown() override { stack_->Stop(); }

    NoBridge bridge_;
    platform::FakeNetworkInfo network_;
    std::unique_ptr<tunnel::Stack> stack_;
    uint16_t port_ = 0;
};

TEST_F(StackInterface, TheAddressOnTheDestinationsSubnetElseTheInterfacesFirst) {
    struct Case {
        const char* name;
        std::string startLine;
        std::string extra;
        bool found;
        std::string address;
    } cases[] = {
        {"on a subnet", "INVITE sip:b@192.168.1.77 SIP/2.0", "", true, "192.168.1.10"},
        {"through a gateway", "INVITE sip:b@172.16.0.1 SIP/2.0", "", true, "10.0.0.2"},
        {"first Route decides", "INVITE sip:b@172.16.0.1 SIP/2.0", "Route: <sip:p@192.168.1.20;lr>\r\n", true,
         "192.168.1.10"},
        {"response by its top Via", "SIP/2.0 200 OK", "", true, "10.0.0.2"},
        {"no route", "INVITE sip:b@10.9.9.9 SIP/2.0", "", false, "unchanged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the "no route" case clears the route. There the answer is false, the preset address
        // stays "unchanged", and the port is still filled in.
        network_.haveRoute = std::string(c.name) != "no route";
        auto message = Message(c.startLine, c.extra);
        ASSERT_TRUE(message);
        std::string address = "unchanged";
        uint16_t port = 0;
        EXPECT_EQ(stack_->getInterface(*message, address, port, true), c.found);
        EXPECT_EQ(address, c.address);
        EXPECT_EQ(port, port_);
    }
}

TEST_F(StackInterface, ARequestAddressedToTheBridgeTakesItsLastRoute) {
    std::string self = "sip:TevraTunnel@127.0.0.1:" + std::to_string(port_);
    const std::string routes = "Route: <sip:a@10.0.0.5;lr>, <sip:b@10.0.0.6>\r\n";
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "tunnel");
        auto message = Message("INVITE " + self + " SIP/2.0", routes);
        std::string address;
        uint16_t port = 0;
        ASSERT_TRUE(stack_->getInterface(*message, address, port, local));
        EXPECT_EQ(address, "127.0.0.1");
        EXPECT_EQ(message->requestUri(), "sip:b@10.0.0.6");
        if (local) {
            EXPECT_EQ(message->values(List::Route),
                      (std::vector<std::string>{"<" + self + ">", "<sip:a@10.0.0.5;lr>"}));
            EXPECT_EQ(message->forcedTarget(), "");
        } else {
            EXPECT_EQ(message->values(List::Route), (std::vector<std::string>{"<sip:a@10.0.0.5;lr>"}));
            EXPECT_EQ(message->forcedTarget(), "sip:b@10.0.0.6");
        }
    }
}

TEST_F(StackInterface, LocalHostsAreLoopbackNamesAndTheInterfacesAddresses) {
    struct Case {
        const char* host;
        bool local;
    } cases[] = {{"127.0.0.1", true},     {"LocalHost", true},  {"192.168.1.10", true}, {"10.0.0.2", true},
                 {"127.0.0.2", false},    {"10.0.0.3", false}};
    for (const Case& c : cases) EXPECT_EQ(stack_->isLocalAddress(c.host), c.local) << c.host;
}

}  // namespace
