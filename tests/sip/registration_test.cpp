// Registration against real registrars on loopback: sipp scenarios for the
// exact exchanges, and Kamailio as a registrar with digest authentication.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "RawPeer.h"
#include "SipTestPeers.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/LineListenerRegistry.h"
#include "engine/sip/Stack.h"

using MTObjects::THolder;
using siptest::RecordingLineListener;

namespace {

// Sets the process-wide failure back-off for one test and puts the earlier
// one back, so no later test in this process inherits it.
class ScopedFailureBackoff {
public:
    ScopedFailureBackoff(int firstMs, int maxMs)
        : firstMs_(ClientRegs::Instance().FailureDelayMs(2)), maxMs_(ClientRegs::Instance().FailureDelayMs(64)) {
        ClientRegs::Instance().SetFailureBackoff(firstMs, maxMs);
    }
    ~ScopedFailureBackoff() { ClientRegs::Instance().SetFailureBackoff(firstMs_, maxMs_); }

private:
    int firstMs_;
    int maxMs_;
};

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

    static int AliveRegistrations() { return IBizCallFactory::Instance()->GetStatistics().registrationsAlive; }
    // Waits until the live-registration count is `count`; true when it is.
    static bool WaitAlive(int count, int timeoutMs) {
        for (int waited = 0; waited < timeoutMs; waited += 20) {
            if (AliveRegistrations() == count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return AliveRegistrations() == count;
    }
    // Waits until `count` registrations were ever created; true when they were.
    static bool WaitCreated(int count, int timeoutMs) {
        auto created = [] { return IBizCallFactory::Instance()->GetStatistics().registrationsCreated; };
        for (int waited = 0; waited < timeoutMs && created() < count; waited += 20)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return created() == count;
    }
    // Position of the first event of `kind`, or -1.
    int FirstIndex(const std::string& kind) const {
        std::vector<siptest::LineEvent> events = listener_->Events();
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].kind == kind) return static_cast<int>(i);
        return -1;
    }

    std::string dir_;
    int uaPort_ = 0;
    int peerPort_ = 0;
    THolder<RecordingLineListener> listener_;
    THolder<ILine> line_;
};

TEST_F(RegistrationTest, DigestRegisterRefreshAndUnregisterAtSipp) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_digest_refresh.xml", peerPort_, dir_)) << sipp.Log();
    line_->SetSettings(Settings("alice", "s3cret", 3));
    EXPECT_TRUE(line_->Register());
    // Registering files the listener for both kinds of out-of-dialog NOTIFY.
    EXPECT_EQ(LineListenerRegistry::MessageWaiting().Find("alice").Get(), listener_.Get());
    EXPECT_EQ(LineListenerRegistry::MakeCall().Find("alice").Get(), listener_.Get());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << sipp.Log();
    EXPECT_TRUE(line_->IsRegistered());
    ASSERT_TRUE(listener_->WaitFor("contacts", 1, 2000));
    EXPECT_EQ(listener_->Events("contacts")[0].value, 1);
    EXPECT_LT(FirstIndex("registered"), FirstIndex("contacts"));

    // The refresh is another success.
    ASSERT_TRUE(listener_->WaitFor("registered", 2, 10000)) << sipp.Log();

    // Our own binding, not the other device's that the registrar listed first.
    std::string own = "alice@127.0.0.1:" + std::to_string(uaPort_);
    EXPECT_EQ(SipLine()->GetRegisteredContact(), own);
    EXPECT_EQ(ISHandler::Instance().FindLine(own).Get(), SipLine().Get());

    EXPECT_TRUE(line_->Unregister());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 1, 2000));
    EXPECT_EQ(listener_->Events("unregistered")[0].value, 0);
    EXPECT_FALSE(line_->IsRegistered());
    // Message-waiting NOTIFYs still reach the line; make-call requests no longer do.
    EXPECT_EQ(LineListenerRegistry::MessageWaiting().Find("alice").Get(), listener_.Get());
    EXPECT_TRUE(LineListenerRegistry::MakeCall().Find("alice").IsNull());
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

TEST_F(RegistrationTest, DigestRegisterRefreshAndUnregisterAtKamailio) {
    siptest::ChildProcess kamailio;
    ASSERT_TRUE(siptest::StartKamailio(kamailio, peerPort_, "kpass", dir_)) << kamailio.Log();
    line_->SetSettings(Settings("bob", "kpass", 3));
    EXPECT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << kamailio.Log();
    ASSERT_TRUE(listener_->WaitFor("registered", 2, 10000)) << kamailio.Log();
    EXPECT_EQ(SipLine()->GetRegisteredContact(), "bob@127.0.0.1:" + std::to_string(uaPort_));
    EXPECT_EQ(listener_->Count("unregistered"), 0);
    EXPECT_TRUE(line_->Unregister());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 1, 2000));
    EXPECT_EQ(listener_->Events("unregistered")[0].value, 0);
}

}  // namespace

namespace {

// The times, in sipp's milliseconds, at which the registrar logged each REGISTER.
std::vector<long> LoggedTicks(const std::string& path) {
    std::vector<long> ticks;
    std::ifstream in(path);
    for (long t; in >> t;) ticks.push_back(t);
    return ticks;
}

TEST_F(RegistrationTest, TimeoutsAreRetriedTwiceThenReportedAndRegisteredAnew) {
    siptest::ChildProcess sipp;
    std::string ticks = dir_ + "/ticks.log";
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_408_three_times.xml", peerPort_, dir_,
                                         {"-trace_logs", "-log_file", ticks})) << sipp.Log();
    // Seconds, in place of the usual half hour: resent after 2 s, then after 4 s.
    const int retrySeconds = 2;
    LineSettings s = Settings("carol", "pw", 60);
    s.maxRegistrationRetryTime_ = retrySeconds;
    line_->SetSettings(s);
    int created = IBizCallFactory::Instance()->GetStatistics().registrationsCreated;
    ASSERT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 1, 30000)) << sipp.Log();
    EXPECT_EQ(listener_->Events("unregistered")[0].value, 408);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();

    // The spacing on the wire. Only lower bounds and their order: a loaded
    // machine may delay a resend, never bring it forward.
    std::vector<long> at = LoggedTicks(ticks);
    ASSERT_EQ(at.size(), 3u) << sipp.Log();
    const long first = at[1] - at[0], second = at[2] - at[1];
    const long unit = retrySeconds * 1000;
    EXPECT_GE(first, unit - 50);
    EXPECT_GE(second, 2 * unit - 50);
    EXPECT_GT(second, first + unit / 2) << "the second resend waits twice as long";

    // The failure sent a new REGISTER at once, in a new registration. It is
    // made on the stack thread right after the listener heard the failure.
    EXPECT_TRUE(WaitCreated(created + 2, 5000));
    // The retry time stays given up until the settings are applied again.
    EXPECT_EQ(SipLine()->GetUserProfile()->getDefaultRegistrationRetryTime(), -1);
    line_->SetSettings(s);
    EXPECT_EQ(SipLine()->GetUserProfile()->getDefaultRegistrationRetryTime(), retrySeconds);
}

TEST_F(RegistrationTest, RefusedRegistrationIsRetriedWithBackOff) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_403_always.xml", peerPort_, dir_, {"-m", "1000"})) << sipp.Log();
    ScopedFailureBackoff backoff(200, 60000);
    line_->SetSettings(Settings("dave", "pw", 60));
    ASSERT_TRUE(line_->Register());
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    // At once, then after 0.2, 0.4 and 0.8 s: a handful, never a flood.
    int failures = listener_->Count("unregistered");
    EXPECT_GE(failures, 3);
    EXPECT_LE(failures, 8);
    for (const auto& e : listener_->Events("unregistered")) EXPECT_EQ(e.value, 403);
    // Unregistering stops the delayed re-registration.
    EXPECT_TRUE(line_->Unregister());
    int after = listener_->Count("unregistered");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_EQ(listener_->Count("unregistered"), after);
    sipp.Stop();
}

TEST_F(RegistrationTest, RemovalAnswered408IsReportedAndNotRetried) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_removal_408.xml", peerPort_, dir_)) << sipp.Log();
    LineSettings s = Settings("ivan", "pw", 60);
    s.maxRegistrationRetryTime_ = 1;
    line_->SetSettings(s);
    int alive = AliveRegistrations();
    ASSERT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << sipp.Log();
    EXPECT_TRUE(line_->Unregister());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 2, 10000)) << sipp.Log();
    std::vector<siptest::LineEvent> removed = listener_->Events("unregistered");
    EXPECT_EQ(removed[0].value, 0);    // at once, by the removal itself
    EXPECT_EQ(removed[1].value, 408);  // the registrar's answer
    // No resend and no new registration: the scenario fails on any further REGISTER.
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Count("unregistered"), 2);
    EXPECT_TRUE(WaitAlive(alive, 5000));
}

// Keep-alives come within a registration's lifetime; with one of 2 s the
// first falls into this exchange, and sipp takes it for a call of its own.
class RegistrationWithoutKeepAlives : public RegistrationTest {
protected:
    void SetUp() override {
        sip::UserAgent::SetKeepAliveIntervals(0, 0);
        RegistrationTest::SetUp();
    }
    void TearDown() override {
        RegistrationTest::TearDown();
        sip::UserAgent::SetKeepAliveIntervals(30000, 180000);
    }
};

TEST_F(RegistrationWithoutKeepAlives, FailedRegistrationLeavesNoTraceForTheNextOne) {
    // The registrar grants what each REGISTER asks: first 2 s, so that the
    // refresh (refused) comes soon, then a minute for the new registration.
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_refresh_refused.xml", peerPort_, dir_, {"-m", "2"})) << sipp.Log();
    line_->SetSettings(Settings("judy", "pw", 2));
    int alive = AliveRegistrations();
    ASSERT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << sipp.Log();
    EXPECT_EQ(AliveRegistrations(), alive + 1);
    line_->SetSettings(Settings("judy", "pw", 60));

    ASSERT_TRUE(listener_->WaitFor("registered", 2, 15000)) << sipp.Log();
    EXPECT_EQ(listener_->Events("unregistered").at(0).value, 403);
    // The refused registration is gone, with its place under the contact,
    // which the new registration now holds.
    EXPECT_EQ(AliveRegistrations(), alive + 1);
    std::string own = "judy@127.0.0.1:" + std::to_string(uaPort_);
    EXPECT_EQ(SipLine()->GetRegisteredContact(), own);

    // The removal must reach the live registration: the registrar waits for it.
    EXPECT_TRUE(line_->Unregister());
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_TRUE(WaitAlive(alive, 5000));
}

// A renewal (the tunnel to the registrar is back) sends the registration
// again at once as it stands: the same Call-ID (sipp's one call takes it),
// no removal first, and a retry that waits for its timer (a minute here)
// goes now.
TEST_F(RegistrationTest, ARenewalSendsTheRegistrationAgainInPlaceAtOnce) {
    struct Case {
        const char* name;
        const char* scenario;
        int registeredBefore;  // "registered" events before the renewal
    };
    for (const Case& c : {Case{"registered", "reg_renewed.xml", 1},
                          Case{"waiting to retry after a timeout", "reg_timeout_renewed.xml", 0}}) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        siptest::ChildProcess sipp;
        ASSERT_TRUE(siptest::StartSippServer(sipp, c.scenario, peerPort_, dir_)) << sipp.Log();
        LineSettings s = Settings("kim", "pw", 60);
        s.maxRegistrationRetryTime_ = 60;
        line_->SetSettings(s);
        EXPECT_FALSE(line_->RenewRegistration()) << "no registration asked for yet";
        ASSERT_TRUE(line_->Register());
        if (c.registeredBefore > 0) {
            ASSERT_TRUE(listener_->WaitFor("registered", c.registeredBefore, 10000)) << sipp.Log();
        } else {
            // The timeout is answered on loopback at once; its retry waits a minute.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ASSERT_TRUE(line_->RenewRegistration());
        ASSERT_TRUE(listener_->WaitFor("registered", c.registeredBefore + 1, 10000)) << sipp.Log();
        EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
        EXPECT_EQ(listener_->Count("unregistered"), 0);
        EXPECT_TRUE(line_->IsRegistered());
    }
}

TEST_F(RegistrationTest, UnregisterWhilePendingEndsTheRegistration) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_pending_then_removed.xml", peerPort_, dir_)) << sipp.Log();
    line_->SetSettings(Settings("erin", "pw", 60));
    ASSERT_TRUE(line_->Register());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(line_->Unregister());
    ASSERT_EQ(listener_->Count("unregistered"), 1);
    EXPECT_EQ(listener_->Events("unregistered")[0].value, 0);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
    EXPECT_EQ(listener_->Count("registered"), 0);
}

TEST_F(RegistrationTest, UnregisterWithoutRegistrationRaisesNothing) {
    line_->SetSettings(Settings("frank", "pw", 60));
    EXPECT_TRUE(line_->Unregister());
    EXPECT_EQ(listener_->Events().size(), 0u);
}

}  // namespace

namespace {

TEST_F(RegistrationTest, OutboundProxyCarriesTheRegistration) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_via_proxy.xml", peerPort_, dir_)) << sipp.Log();
    LineSettings s = Settings("gina", "pw", 60);
    s.domain_ = "pbx.invalid";
    s.proxyAddr_ = "127.0.0.1:" + std::to_string(peerPort_);
    line_->SetSettings(s);
    ASSERT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << sipp.Log();
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

}  // namespace

namespace {

TEST_F(RegistrationTest, TooBriefIntervalIsAskedAgainWithTheRegistrarsMinimum) {
    siptest::ChildProcess sipp;
    ASSERT_TRUE(siptest::StartSippServer(sipp, "reg_423_interval.xml", peerPort_, dir_)) << sipp.Log();
    line_->SetSettings(Settings("hank", "pw", 30));
    ASSERT_TRUE(line_->Register());
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000)) << sipp.Log();
    EXPECT_EQ(listener_->Count("unregistered"), 0);
    EXPECT_EQ(sipp.Wait(10000), 0) << sipp.Log();
}

}  // namespace

namespace {

// Short keep-alive intervals for one test; the defaults afterwards.
class KeepAliveTest : public RegistrationTest {
protected:
    void SetUp() override {
        sip::UserAgent::SetKeepAliveIntervals(500, 500);
        RegistrationTest::SetUp();
    }
    void TearDown() override {
        RegistrationTest::TearDown();
        sip::UserAgent::SetKeepAliveIntervals(30000, 180000);
    }
};

// Reads datagrams on fd until one starts with prefix; its text and sender.
bool ReadRequest(int fd, const std::string& prefix, std::string& text, sockaddr_in& from, int timeoutMs) {
    for (int waited = 0; waited < timeoutMs; waited += 50) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[4096];
        socklen_t len = sizeof from;
        long n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        text.assign(buf, static_cast<size_t>(n));
        if (text.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// The request's header lines that a response copies, each with its CRLF.
std::string CopiedHeaders(const std::string& request) {
    std::string out;
    size_t at = request.find("\r\n");
    while (at != std::string::npos && at + 2 < request.size()) {
        size_t end = request.find("\r\n", at + 2);
        if (end == std::string::npos || end == at + 2) break;
        std::string line = request.substr(at + 2, end - at - 2);
        for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:", "Contact:"})
            if (line.rfind(name, 0) == 0) out += line + (std::string(name) == "To:" ? ";tag=ka" : "") + "\r\n";
        at = end;
    }
    return out;
}

// Behind NAT the binding of an idle registration expires and incoming calls
// and NOTIFYs stop: the registrar hears from us between registrations.
TEST_F(KeepAliveTest, TheRegistrarHearsKeepAlivesBetweenRegistrations) {
    int port = 0;
    const int fd = siptest::BindLoopbackUdp(port);
    peerPort_ = port;
    line_->SetSettings(Settings("kim", "pw", 60));
    ASSERT_TRUE(line_->Register());
    std::string request;
    sockaddr_in from{};
    ASSERT_TRUE(ReadRequest(fd, "REGISTER ", request, from, 5000));
    const std::string ok = "SIP/2.0 200 OK\r\n" + CopiedHeaders(request) + "Expires: 60\r\nContent-Length: 0\r\n\r\n";
    sendto(fd, ok.data(), ok.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    ASSERT_TRUE(listener_->WaitFor("registered", 1, 10000));
    // Two keep-alives, each answered, and no new registration in between.
    for (int i = 0; i < 2; ++i) {
        std::string keepAlive;
        ASSERT_TRUE(ReadRequest(fd, "OPTIONS ", keepAlive, from, 10000)) << i;
        const std::string answer = "SIP/2.0 200 OK\r\n" + CopiedHeaders(keepAlive) + "Content-Length: 0\r\n\r\n";
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), sizeof from);
    }
    EXPECT_EQ(listener_->Count("registered"), 1);
    close(fd);
}

}  // namespace

namespace {

// The line outlives the SIP stack at exit: what it is asked then does
// nothing, and never reaches the user agent that is gone (valgrind showed a
// read of freed memory here).
TEST_F(RegistrationTest, LineOperationsAfterTheStackShutDownDoNothing) {
    siptest::RawPeer registrar;
    peerPort_ = registrar.Port();
    line_->SetSettings(Settings("lena", "pw", 60));
    ASSERT_TRUE(line_->Register());
    Stack::Shutdown();
    ASSERT_EQ(Stack::Instance(), nullptr);
    EXPECT_TRUE(line_->Unregister());
    (void)line_->Register();  // with no stack, whether it is taken does not matter: only that nothing breaks
    EXPECT_TRUE(line_->Unregister());
    EXPECT_FALSE(line_->IsRegistered());
    THolder<ISIPLine> sipLine = SipLine();
    EXPECT_FALSE(sipLine->GetRegistrationHandle().isValid());
}

}  // namespace
