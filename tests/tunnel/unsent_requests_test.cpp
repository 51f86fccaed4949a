// Requests whose tunnel went down after it was chosen: the bridge cannot send
// them on, so it answers them itself, and an INVITE gives back at once the
// relay ports its offer took.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "BridgeService.h"
#include "LoopbackSockets.h"
#include "SipTestPeers.h"
#include "SiteSipParty.h"
#include "TempDir.h"
#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/config/ConfigImpl.h"
#include "tunnel/media/SipCoreTracker.h"

using namespace tunnel;

namespace {

// The service's relay range when no configuration names one.
constexpr int kFirstRelayPort = 10000;
constexpr int kLastRelayPort = 10500;

std::vector<int> BoundRelayPorts() {
    std::vector<int> bound;
    for (int port = kFirstRelayPort; port <= kLastRelayPort; ++port)
        if (!tunneltest::CanBindUdp(port)) bound.push_back(port);
    return bound;
}

// An end-tunnel bridge on its own SIP port, with the service's dialog
// tracking and relay, and two peers' tunnels: one up, so the bridge takes
// requests, and one that has just gone down.
class UnsentRequests : public ::testing::Test {
protected:
    void SetUp() override {
        sipPort_ = siptest::FreePort();
        const std::string path =
            dir_.Write("TevraTunnel.ini", "[Bridge]\nBridges=Office\n[Office]\nTunnelAddr=0.0.0.0\nName=Office\nID=7\n"
                                          "Password=pw\nSipProxyPort=" +
                                              std::to_string(sipPort_) + "\n");
        ConfigImpl config(path);
        bridge_ = BridgeImpl::create("Office", {&SipCoreTracker::make, nullptr});
        ASSERT_TRUE(bridge_->Initialize(config.getBridge(0), 7000));
        bridge_->Run();
        Attach("10.0.0.1", 40001);
        Attach("10.0.0.2", 40002)->disconnect();
    }
    void TearDown() override {
        for (auto& [out, in] : tunnels_) {
            out->disconnect();
            in->disconnect();
        }
        bridge_->Terminate();
    }

    TunnelHolder Attach(const std::string& address, uint16_t port) {
        auto out = TunnelImpl::create("127.0.0.1", listener_.port(), "Office", 7);
        EXPECT_TRUE(out->Connect());
        sockaddr_in peer{};
        auto in = TunnelImpl::createInbound(ConnectionImpl::accept(listener_.fd(), peer), "Office", 7);
        in->setRemote(address, port);
        bridge_->attachTunnel(TunnelHolder(in.Get()), peer, 0);
        tunnels_.emplace_back(out, in);
        return TunnelHolder(in.Get());
    }
    // A Route that keeps a request on the tunnel that went down, as the
    // bridge's Record-Route does for the requests of a dialog.
    std::string RouteToDownTunnel() const {
        return "Route: <sip:tevraBridge@127.0.0.1:" + std::to_string(sipPort_) +
               ";user=proxy;lr;uri=\"10.0.0.2:40002\">\r\n";
    }

    TempDir dir_;
    int sipPort_ = 0;
    tunneltest::LoopbackListener listener_;
    MTObjects::THolder<BridgeImpl> bridge_;
    std::vector<std::pair<MTObjects::THolder<TunnelImpl>, MTObjects::THolder<TunnelImpl>>> tunnels_;
};

}  // namespace

TEST_F(UnsentRequests, AreAnswered503AndAnInviteLeavesNoRelayPortBound) {
    ASSERT_TRUE(BoundRelayPorts().empty());
    tunneltest::SiteSipParty party(-1, "127.0.0.1");
    ASSERT_TRUE(party.Ok());
    const std::string callee = "sip:callee@192.0.2.7";
    struct Case {
        const char* method;
        std::string body;
    };
    const Case cases[] = {{"INVITE", party.Offer(4000)}, {"BYE", ""}, {"OPTIONS", ""}};
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        const std::string callId = std::string("unsent-") + c.method;
        ASSERT_TRUE(party.SendTo("127.0.0.1", static_cast<uint16_t>(sipPort_),
                                 party.Request(c.method, callee, callId, ++number, RouteToDownTunnel(), c.body)));
        auto answer = party.ReceiveStarting("SIP/2.0 5", 10000);
        EXPECT_TRUE(answer) << "no final answer";
        if (answer) {
            EXPECT_EQ(answer->text.substr(0, answer->text.find("\r\n")),
                      "SIP/2.0 503 Remote end of tunnel is not connected");
            EXPECT_NE(answer->text.find("Call-ID: " + callId), std::string::npos) << answer->text;
        }
        EXPECT_EQ(BoundRelayPorts(), std::vector<int>());
    }
}
