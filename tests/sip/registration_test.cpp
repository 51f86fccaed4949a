// Registration against real registrars on loopback: sipp scenarios for the
// exact exchanges, and Kamailio as a registrar with digest authentication.
#include <gtest/gtest.h>

#include <thread>

#include "SipTestPeers.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/Stack.h"

using MTObjects::THolder;
using siptest::RecordingLineListener;

namespace {

class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        peerPort_ = siptest::FreePort();
        ASSERT_GT(uaPort_, 0);
        ASSERT_GT(peerPort_, 0);
        ASSERT_NE(uaPort_, peerPort_);
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, false));
        listener_ = new RecordingLineListener;
        line_ = IBizCallFactory::Instance()->CreateLine(listener_, nullptr);
        ASSERT_FALSE(line_.IsEmpty());
    }
    void TearDown() override {
        line_.Reset();
        Stack::Shutdown();
    }

    LineSettings Settings(const std::string& user, const std::string& password, int expires) {
        LineSettings s;
        s.user_ = user;
        s.displayName_ = "Alice";
        s.authUser_ = user;
        s.authPassword_ = password;
        s.domain_ = "127.0.0.1:" + std::to_string(peerPort_);
        s.useLocalIP_ = true;
        s.maxRegistrationTime_ = expires;
        return s;
    }

    THolder<ISIPLine> SipLine() { return THolder<ISIPLine>(dynamic_cast<ISIPLine*>(line_.Get())); }

    std::string dir_;
    int uaPort_ = 0;
    int peerPort_ = 0;
    THolder<RecordingLineListener> listener_;
    THolder<ILine> line_;
};

TEST_F(RegistrationTest, DigestRegisterRefreshAndUnregisterAtSipp) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_digest_refresh.xml", peerPort_, dir_));
    line_->SetSettings(Settings("alice", "s3cret", 3));
    EXPECT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << sipp.Log();
    EXPECT_TRUE(line_->IsRegistered());
    ASSERT_TRUE(listener_->WaitFor("contacts", 1, 2000));
    EXPECT_EQ(listener_->Events("contacts")[0].value, 1);

    // Our own binding, not the other device's that the registrar listed first.
    std::string own = "alice@127.0.0.1:" + std::to_string(uaPort_);
    EXPECT_EQ(SipLine()->GetRegisteredContact(), own);
    EXPECT_EQ(ISHandler::Instance().FindLine(own).Get(), SipLine().Get());

    // The refresh is another success.
    ASSERT_TRUE(listener_->WaitFor("registered", 2, 10000)) << sipp.Log();

    EXPECT_TRUE(line_->Unregister());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 1, 2000));
    EXPECT_EQ(listener_->Events("unregistered")[0].value, 0);
    EXPECT_FALSE(line_->IsRegistered());
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(RegistrationTest, DigestRegisterRefreshAndUnregisterAtKamailio) {
    siptest::ChildProcess kamailio;
    ASSERT_TRUE(siptest::StartKamailio(kamailio, peerPort_, "kpass", dir_)) << kamailio.Log();
    line_->SetSettings(Settings("bob", "kpass", 3));
    EXPECT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << kamailio.Log();
    EXPECT_EQ(SipLine()->GetRegisteredContact(), "bob@127.0.0.1:" + std::to_string(uaPort_));
    ASSERT_TRUE(listener_->WaitFor("registered", 2, 10000)) << kamailio.Log();
    EXPECT_EQ(listener_->Count("unregistered"), 0);
    EXPECT_TRUE(line_->Unregister());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 1, 2000));
    EXPECT_EQ(listener_->Events("unregistered")[0].value, 0);
}

}  // namespace
