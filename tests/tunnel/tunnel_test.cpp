#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "BytesPacket.h"
#include "LoggerFixture.h"
#include "LoopbackSockets.h"
#include "tunnel/conn/TunnelImpl.h"

using ::testing::HasSubstr;
using namespace tunnel;
using tunneltest::BytesPacket;
using tunneltest::LoopbackListener;

namespace {

constexpr int kDeadlineMs = 30000;

PacketHolder MakeSip(const uint8_t* data, uint32_t size) { return PacketHolder(new BytesPacket(data, size)); }
PacketHolder MakeNothing(const uint8_t*, uint32_t) { return {}; }

struct Registrations {
    Registrations() {
        Packet::registerCreator(wire::kTagSip, &MakeSip);
        Packet::registerCreator(wire::kTagRtp, &MakeNothing);
    }
};

// Records what a tunnel hands it; optionally drops a tunnel reference when
// the connection ends, as a bridge dropping its tunnel would.
class RecordingHandler : public ITunnel::PacketHandler {
public:
    void processPacket(PacketHolder packet) override {
        std::lock_guard guard(lock_);
        std::string entry;
        if (auto* event = dynamic_cast<ConnEvent*>(packet.Get()))
            entry = "event " + std::to_string(event->state());
        else
            entry = static_cast<BytesPacket*>(packet.Get())->text();
        entries_.push_back(entry);
        tunnels_.push_back(packet->tunnel().Get());
        if (dropOnEvent_ && packet->type() == wire::kTagConnEvent) dropOnEvent_->Reset();
        changed_.notify_all();
    }
    // Waits until `count` entries arrived.
    std::vector<std::string> WaitFor(size_t count) {
        std::unique_lock guard(lock_);
        changed_.wait_for(guard, std::chrono::milliseconds(kDeadlineMs), [&] { return entries_.size() >= count; });
        return entries_;
    }
    std::vector<ITunnel*> Tunnels() {
        std::lock_guard guard(lock_);
        return tunnels_;
    }
    void DropOnEvent(TunnelHolder* holder) { dropOnEvent_ = holder; }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
    std::vector<ITunnel*> tunnels_;
    TunnelHolder* dropOnEvent_ = nullptr;
};

// An outbound tunnel connected to an inbound one made around the accepted
// connection, after its first frame (the hello) was read off it.
struct TunnelPair {
    explicit TunnelPair(const std::string& outboundName = "Office", const std::string& inboundName = "Office") {
        static Registrations once;
        outbound = TunnelImpl::create("127.0.0.1", listener.port(), outboundName, 7);
        outbound->setFirstPacket(PacketHolder(new BytesPacket("YSMA-hello")));
        connected = outbound->Connect();
        sockaddr_in peer{};
        ConnectionHolder accepted = ConnectionImpl::accept(listener.fd(), peer);
        MemBufferHolder first = accepted ? accepted->receive(kDeadlineMs) : MemBufferHolder();
        if (!first.IsEmpty()) firstFrame.assign(reinterpret_cast<const char*>(first->data()), first->size());
        inbound = TunnelImpl::createInbound(accepted, inboundName, 7, false);
        inbound->setRemote("127.0.0.1", ntohs(peer.sin_port));
    }
    ~TunnelPair() { DisconnectBoth(); }
    // Joins both readers, so none logs after the test's logger went.
    void DisconnectBoth() {
        if (outbound) outbound->disconnect();
        if (inbound) inbound->disconnect();
    }
    LoopbackListener listener;
    MTObjects::THolder<TunnelImpl> outbound;
    MTObjects::THolder<TunnelImpl> inbound;
    bool connected = false;
    std::string firstFrame;
};

}  // namespace

TEST(TunnelImpl, CarriesPacketsToTheirHandlersAndReportsTheRemoteClose) {
    LoggerFixture log("[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
                      "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=t.log\nFormat=\"$Method: \"\n");
    TunnelPair pair;
    ASSERT_TRUE(pair.connected);
    EXPECT_EQ(pair.firstFrame, "YSMA-hello");
    EXPECT_TRUE(pair.outbound->isConnected());
    EXPECT_TRUE(pair.inbound->isConnected());

    RecordingHandler atInbound, atOutbound;
    pair.inbound->registerHandler(wire::kTagSip, &atInbound);
    pair.inbound->registerHandler(wire::kTagConnEvent, &atInbound);
    TunnelImpl::startReading(pair.inbound);
    pair.outbound->registerHandler(wire::kTagSip, &atOutbound);

    // "RTP0" has no handler at the inbound end: dropped without a word.
    EXPECT_TRUE(pair.outbound->send(PacketHolder(new BytesPacket("RTP0-media"))));
    EXPECT_TRUE(pair.outbound->send(PacketHolder(new BytesPacket("Sip0-INVITE"))));
    EXPECT_TRUE(pair.inbound->send(PacketHolder(new BytesPacket("Sip0-200 OK"))));
    EXPECT_EQ(atInbound.WaitFor(1), std::vector<std::string>{"Sip0-INVITE"});
    EXPECT_EQ(atOutbound.WaitFor(1), std::vector<std::string>{"Sip0-200 OK"});

    pair.outbound->disconnect();
    EXPECT_FALSE(pair.outbound->isConnected());
    EXPECT_FALSE(pair.outbound->send(PacketHolder(new BytesPacket("Sip0-late"))));
    EXPECT_EQ(atInbound.WaitFor(2), (std::vector<std::string>{"Sip0-INVITE", "event 0"}));
    EXPECT_EQ(atInbound.Tunnels(), (std::vector<ITunnel*>{pair.inbound.Get(), pair.inbound.Get()}));
    EXPECT_FALSE(pair.inbound->isConnected());

    pair.DisconnectBoth();
    log.Close();
    std::string text = log.Read("t.log");
    EXPECT_THAT(text, HasSubstr("TunnelImpl::thread: Tunnel Office with ID=7 has been disconnected by remote end "
                                "127.0.0.1:"));
    EXPECT_THAT(text, HasSubstr("TunnelImpl::thread: Tunnel Office with ID=7 has been now shut down\n"));
    EXPECT_THAT(text, ::testing::Not(HasSubstr("Packet is not created")));
}

TEST(TunnelImpl, WhatArrivesBeforeTheHandlersAreRegisteredWaitsForThem) {
    // A peer that sends one frame and closes at once, before whoever takes
    // the inbound tunnel has registered its handlers: neither the frame nor
    // the end is lost, so the taker learns of the end and lets the tunnel go.
    TunnelPair pair;
    ASSERT_TRUE(pair.connected);
    EXPECT_TRUE(pair.outbound->send(PacketHolder(new BytesPacket("Sip0-last words"))));
    pair.outbound->disconnect();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    RecordingHandler handler;
    pair.inbound->registerHandler(wire::kTagSip, &handler);
    pair.inbound->registerHandler(wire::kTagConnEvent, &handler);
    TunnelImpl::startReading(pair.inbound);
    EXPECT_EQ(handler.WaitFor(2), (std::vector<std::string>{"Sip0-last words", "event 0"}));
}

TEST(TunnelImpl, APacketNoCreatorCouldMakeIsReportedLost) {
    LoggerFixture log("[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
                      "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=t.log\nFormat=\"$Method: \"\n");
    TunnelPair pair;
    ASSERT_TRUE(pair.connected);
    RecordingHandler handler;
    pair.inbound->registerHandler(wire::kTagRtp, &handler);  // its creator makes nothing
    pair.inbound->registerHandler(wire::kTagSip, &handler);
    TunnelImpl::startReading(pair.inbound);
    ::testing::internal::CaptureStderr();
    pair.outbound->send(PacketHolder(new BytesPacket("RTP0-bad")));
    pair.outbound->send(PacketHolder(new BytesPacket("Sip0-after")));
    EXPECT_EQ(handler.WaitFor(1), std::vector<std::string>{"Sip0-after"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "lost packet\n");
    pair.DisconnectBoth();
    log.Close();
    EXPECT_THAT(log.Read("t.log"),
                HasSubstr("Packet::create: Packet is not created for type " + std::to_string(wire::kTagRtp) + "\n"));
}

TEST(TunnelImpl, ATunnelDroppedByItsOwnHandlerEndsItsReader) {
    LoggerFixture log("[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
                      "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=t.log\nFormat=\"$Method: \"\n");
    TunnelPair pair("Office", "Name\nwith a break");
    ASSERT_TRUE(pair.connected);
    RecordingHandler handler;
    TunnelHolder kept = pair.inbound;
    pair.inbound.Reset();
    handler.DropOnEvent(&kept);  // the last reference goes on the reader thread
    kept->registerHandler(wire::kTagConnEvent, &handler);
    TunnelImpl::startReading(MTObjects::THolder<TunnelImpl>(static_cast<TunnelImpl*>(kept.Get())));
    pair.outbound.Reset();  // closes the connection
    EXPECT_EQ(handler.WaitFor(1), std::vector<std::string>{"event 0"});
    // The reader notices it holds the last reference and ends.
    // The reader notices it holds the last reference and ends; the tunnel
    // and its connection go with it, and every thread they had ends.
    // Both tunnels were dropped without a disconnect, so both readers end on
    // their own and are joined here.
    size_t reaped = 0;
    for (int i = 0; i < 300 && reaped < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        reaped += TunnelImpl::reapReaders();
    }
    EXPECT_EQ(reaped, 2u);
    log.Close();
    EXPECT_THAT(log.Read("t.log"), HasSubstr("Tunnel Name\\x0Awith a break with ID=7 has been now shut down"));
}

TEST(TunnelImpl, ATunnelThatNeverConnectedSendsNothing) {
    LoopbackListener closed;
    uint16_t port = closed.port();
    auto tunnel = TunnelImpl::create("127.0.0.1", port, "Office", 1);
    EXPECT_FALSE(tunnel->isConnected());
    EXPECT_FALSE(tunnel->send(PacketHolder(new BytesPacket("Sip0-x"))));
    std::string address;
    uint16_t remotePort = 0;
    tunnel->getAddress(address, remotePort);
    EXPECT_EQ(address + ":" + std::to_string(remotePort), "127.0.0.1:" + std::to_string(port));
    tunnel->disconnect();
}
