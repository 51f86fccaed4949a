// Which lasting peer link an accepted tunnel of an end-tunnel bridge takes:
// the calls made through a peer bridge follow that bridge's reconnects, and
// only its own, however many offices share its name and ID.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackSockets.h"
#include "SipTestPeers.h"
#include "TempDir.h"
#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/config/ConfigImpl.h"

using namespace tunnel;

namespace {

class EndBridge : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string path =
            dir_.Write("TevraTunnel.ini", "[Bridge]\nBridges=Office\n[Office]\nTunnelAddr=0.0.0.0\nName=Office\nID=7\n"
                                          "Password=pw\nSipProxyPort=" +
                                              std::to_string(siptest::FreePort()) + "\n");
        ConfigImpl config(path);
        bridge_ = BridgeImpl::create("Office");
        ASSERT_TRUE(bridge_->Initialize(config.getBridge(0), 7000));
    }
    void TearDown() override {
        for (auto& [out, in] : tunnels_) {
            out->disconnect();
            in->disconnect();
        }
        bridge_->Terminate();
    }

    // A tunnel of a peer named Office with ID 7 from `address`, accepted with
    // the instance its hello proved.
    TunnelHolder Attach(const std::string& address, uint32_t instance) {
        auto out = TunnelImpl::create("127.0.0.1", listener_.port(), "Office", 7);
        EXPECT_TRUE(out->Connect());
        sockaddr_in peer{};
        auto in = TunnelImpl::createInbound(ConnectionImpl::accept(listener_.fd(), peer), "Office", 7);
        in->setRemote(address, static_cast<uint16_t>(40000 + tunnels_.size()));
        bridge_->attachTunnel(TunnelHolder(in.Get()), peer, instance);
        tunnels_.emplace_back(out, in);
        return TunnelHolder(in.Get());
    }
    void Drop(const TunnelHolder& tunnel) { tunnel->disconnect(); }

    TempDir dir_;
    tunneltest::LoopbackListener listener_;
    MTObjects::THolder<BridgeImpl> bridge_;
    std::vector<std::pair<MTObjects::THolder<TunnelImpl>, MTObjects::THolder<TunnelImpl>>> tunnels_;
};

}  // namespace

TEST_F(EndBridge, OfficesThatProveTheirInstanceEachKeepTheirOwnLink) {
    TunnelHolder first = Attach("10.0.0.1", 0x11111111u);
    TunnelHolder second = Attach("10.0.0.2", 0x22222222u);
    EXPECT_NE(second->link(), first->link());
    // The first office again, before its old tunnel is taken for gone, and
    // from another address: its calls follow it.
    TunnelHolder firstAgain = Attach("10.0.0.9", 0x11111111u);
    EXPECT_EQ(firstAgain->link(), first->link());
    Drop(second);
    TunnelHolder secondAgain = Attach("10.0.0.2", 0x22222222u);
    EXPECT_EQ(secondAgain->link(), second->link());
}

TEST_F(EndBridge, PeersThatProveNoInstanceAreToldApartByAddressWhileUp) {
    TunnelHolder first = Attach("10.0.0.1", 0);
    // Another address while the first is up: perhaps another office.
    TunnelHolder other = Attach("10.0.0.2", 0);
    EXPECT_NE(other->link(), first->link());
    // The same address while the first is up: the first reconnecting.
    TunnelHolder again = Attach("10.0.0.1", 0);
    EXPECT_EQ(again->link(), first->link());
    // Once the tunnels that held it are gone, the link goes to whoever comes.
    Drop(first);
    Drop(again);
    TunnelHolder later = Attach("10.0.0.3", 0);
    EXPECT_EQ(later->link(), first->link());
}
