// The table of registered contacts is kept on disk without holding up the
// tunnels: while a write of it hangs (a slow or stuck disk), a phone's
// REGISTER and a call's media still go through the bridge, and the writes
// that were asked for meanwhile come together into one once it is done.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BytesPacket.h"
#include "LoopbackSockets.h"
#include "SipTestPeers.h"
#include "SiteSipParty.h"
#include "TempDir.h"
#include "support/HoldGate.h"
#include "tunnel/bridge/BridgeImpl.h"
#include "tunnel/bridge/StateFileWriter.h"
#include "tunnel/config/ConfigImpl.h"
#include "tunnel/conn/RtpData.h"
#include "tunnel/wire/RtpPayload.h"

using namespace tunnel;
using namespace std::chrono_literals;

namespace {

// Writes that hang while the gate is held, as on a disk that does not answer.
class HeldWrites {
public:
    StateFileWriter::Write Function() {
        return [this](const std::string&, const std::string& text, std::string*) {
            gate.Pass();
            {
                std::lock_guard guard(lock_);
                texts_.push_back(text);
            }
            written_.notify_all();
            return true;
        };
    }
    // Waits for a finished write whose text holds `needle`.
    bool WaitForWritten(const std::string& needle) {
        std::unique_lock guard(lock_);
        return written_.wait_for(guard, 10s, [&] {
            return !texts_.empty() && texts_.back().find(needle) != std::string::npos;
        });
    }

    testsupport::HoldGate gate;  // each write comes to it as it starts

private:
    std::mutex lock_;
    std::condition_variable written_;
    std::vector<std::string> texts_;
};

// The media the bridge's tunnels carry in, counted.
class CountedMedia final : public ITunnel::PacketHandler {
public:
    void processPacket(PacketHolder) override {
        {
            std::lock_guard guard(lock_);
            ++count_;
        }
        changed_.notify_all();
    }
    bool WaitFor(int count, std::chrono::milliseconds patience) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, patience, [&] { return count_ >= count; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    int count_ = 0;
};

std::string Register(const std::string& user, const std::string& registrar) {
    return "REGISTER sip:" + registrar + " SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5062;branch=z9hG4bK-reg-" + user +
           "\r\nMax-Forwards: 70\r\nFrom: <sip:" + user + "@" + registrar + ">;tag=r-" + user + "\r\nTo: <sip:" +
           user + "@" + registrar + ">\r\nCall-ID: register-" + user + "\r\nCSeq: 1 REGISTER\r\nContact: <sip:" +
           user + "@10.0.0.9:5062>\r\nExpires: 600\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

TEST(ContactsSaving, AWriteThatHangsHoldsUpNeitherRegistrationsNorMedia) {
    SipPacket::registerCreator();
    RTPData::registerCreator();
    TempDir dir;
    const std::string path = dir.Write(
        "TevraTunnel.ini", "[Bridge]\nBridges=Office\n[Office]\nTunnelAddr=0.0.0.0\nName=Office\nID=7\n"
                           "Password=pw\nSipProxyPort=" + std::to_string(siptest::FreePort()) + "\n");
    ConfigImpl config(path);
    HeldWrites writes;
    CountedMedia media;
    auto bridge = BridgeImpl::create("Office", {nullptr, &media});
    bridge->keepStateIn(dir.File("state"));
    bridge->writeStateFilesWith(writes.Function());
    ASSERT_TRUE(bridge->Initialize(config.getBridge(0), 7000));
    bridge->Run();
    // An office's tunnel that proves its instance, so its contacts are kept.
    tunneltest::LoopbackListener listener;
    auto out = TunnelImpl::create("127.0.0.1", listener.port(), "Office", 7);
    ASSERT_TRUE(out->Connect());
    sockaddr_in peer{};
    auto in = TunnelImpl::createInbound(ConnectionImpl::accept(listener.fd(), peer), "Office", 7);
    in->setRemote("10.0.0.1", 40001);
    bridge->attachTunnel(TunnelHolder(in.Get()), peer, 0x1234u);

    tunneltest::SiteSipParty phoneSystem(-1, "127.0.0.1");
    ASSERT_TRUE(phoneSystem.Ok());
    auto send = [&](const std::string& text) {
        return out->send(PacketHolder(new SipPacket(*SipMessage::parse(text))));
    };

    // The phone system accepts each REGISTER it gets, as a registrar does.
    auto accept = [&](int timeoutMs) {
        auto request = phoneSystem.ReceiveStarting("REGISTER", timeoutMs);
        if (request) phoneSystem.Answer(*request, 200, "OK");
        return request;
    };

    writes.gate.Hold();
    ASSERT_TRUE(send(Register("alice", phoneSystem.hostPort())));
    ASSERT_TRUE(accept(10000)) << "the first REGISTER did not come through";
    ASSERT_TRUE(writes.gate.WaitForArrived(1, 10s)) << "a new contact was not written";

    // The write hangs: the next phone's REGISTER and a call's media still come through.
    ASSERT_TRUE(send(Register("bob", phoneSystem.hostPort())));
    const uint8_t datagram[12] = {0x80, 0, 0, 1};
    auto payload = wire::EncodeRtpPayload("127.0.0.1:4000", datagram, sizeof datagram);
    ASSERT_TRUE(payload);
    ASSERT_TRUE(out->send(PacketHolder(new tunneltest::BytesPacket(*payload))));
    const auto bobsRegister = accept(3000);
    EXPECT_TRUE(bobsRegister && bobsRegister->text.find("register-bob") != std::string::npos)
        << "a REGISTER waited for the contacts to be written";
    EXPECT_TRUE(media.WaitFor(1, 3000ms)) << "a call's media waited for the contacts to be written";

    // More new contacts while the write still hangs: one write takes them all.
    for (const char* user : {"carol", "dave", "erin"}) ASSERT_TRUE(send(Register(user, phoneSystem.hostPort())));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(accept(3000));
    writes.gate.Release();
    EXPECT_TRUE(writes.WaitForWritten("erin")) << "the contacts that came meanwhile were not written";
    EXPECT_LE(writes.gate.Arrived(), 3);

    out->disconnect();
    in->disconnect();
    bridge->Terminate();
}
