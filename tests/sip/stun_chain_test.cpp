// The STUN check chain of a line against a STUN responder on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <ostream>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "SipTestPeers.h"
#include "engine/media/StunMessage.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/STUNResolve.h"
#include "engine/sip/Stack.h"

using MTObjects::THolder;

namespace {

// Table rows print as their names in test listings.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    // The trailing return type is a comma expression, so this overload exists only for types with
    // a name member and yields std::ostream&. gtest then prints a FailCase parameter as its name.
    return os << row.name;
}

// Answers binding requests with the sender's address, or misbehaves on request.
class StunResponder {
public:
    // Silent counts a request but never replies. WrongTransaction replies with the last
    // transaction-ID byte flipped. FromOtherPort replies from a second socket, so the answer's
    // source port is not the port the request went to.
    enum class Mode { Answer, Silent, WrongTransaction, FromOtherPort };
    // Both sockets are bound before the thread starts, so Port() is valid as soon as the
    // constructor returns.
    explicit StunResponder(Mode mode) : mode_(mode) {
        fd_ = Bound();
        other_ = Bound();
        sockaddr_in a{};
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Serve checks stop_ after each poll of at most 50 ms, so the join waits about that long
    // before the sockets are closed.
    ~StunResponder() {
        stop_ = true;
        thread_.join();
        close(fd_);
        close(other_);
    }
    int Port() const { return port_; }
    int Requests() const { return requests_.load(); }

private:
    // Port 0 in the zeroed address lets the kernel pick a free loopback port. Callers read it back
    // with getsockname.
    static int Bound() {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        return s;
    }
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // A timeout or an error just loops again, which is what lets the destructor's stop_
            // take effect.
            if (poll(&p, 1, 50) <= 0) continue;
            uint8_t in[1500];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            long n = recvfrom(fd_, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Only a STUN Binding Request passes: at least the 20-byte header, with message type
            // 0x0001 in the first two bytes. Anything else is dropped without being counted.
            if (n < 20 || in[0] != 0 || in[1] != 1) continue;
            ++requests_;
            if (mode_ == Mode::Silent) continue;
            // This is the header of a Binding Success Response, type 0x0101, with a 12-byte
            // attribute area. That area holds one 4-byte attribute header plus 8 value bytes, for
            // 32 bytes in all.
            uint8_t out[32] = {0x01, 0x01, 0x00, 0x0c};
            // Bytes 4 to 19 hold the magic cookie and the 12-byte transaction ID, copied from the
            // request so that the reply matches it.
            std::memcpy(out + 4, in + 4, 16);
            if (mode_ == Mode::WrongTransaction) out[19] ^= 0xff;
            // XOR-MAPPED-ADDRESS, IPv4
            out[20] = 0x00; out[21] = 0x20; out[22] = 0x00; out[23] = 0x08;
            // A reserved zero byte, then address family 1 for IPv4.
            out[24] = 0; out[25] = 1;
            // The port is the requester's own, XORed with the top 16 bits of the STUN magic
            // cookie. For example, port 5060 (0x13C4) is sent as 0x32D6.
            uint16_t xport = ntohs(from.sin_port) ^ 0x2112;
            out[26] = static_cast<uint8_t>(xport >> 8); out[27] = static_cast<uint8_t>(xport);
            uint32_t mapped = 0xC0000221;  // 192.0.2.33: what a NAT would show
            // The address is XORed with the whole magic cookie and written high byte first. A
            // decoder gets back the fixed public address together with the requester's real port.
            uint32_t xaddr = mapped ^ 0x2112A442;
            for (int i = 0; i < 4; ++i) out[28 + i] = static_cast<uint8_t>(xaddr >> (24 - 8 * i));
            // The reply goes to the request's source address, using the length recvfrom filled in.
            int via = mode_ == Mode::FromOtherPort ? other_ : fd_;
            sendto(via, out, sizeof out, 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    Mode mode_;
    int fd_ = -1;
    int other_ = -1;
    int port_ = 0;
    // Atomic because the destructor writes it on the test thread while Serve reads it.
    std::atomic<bool> stop_{false};
    // Atomic because Serve increments it while the test thread reads it through Requests().
    std::atomic<int> requests_{0};
    std::thread thread_;
};

class StunChain : public ::testing::Test {
protected:
    void SetUp() override {
        // Test hook that sets how many milliseconds STUNResolve counts as a second. TearDown sets
        // it back to 1000 for later tests.
        STUNResolve::SetSecondMsForTests(100);
        sipPort_ = siptest::FreePort();
        // The stack listens on sipPort_, and STUN results report their port against this number.
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", sipPort_, false));
        listener_ = new siptest::RecordingLineListener;
        line_ = IBizCallFactory::Instance()->CreateLine(listener_, nullptr);
        // A second holder over the same line, seen as ISIPLine, for the profile and URI checks.
        // dynamic_cast gives null if the created line is not one.
        sipLine_ = THolder<ISIPLine>(dynamic_cast<ISIPLine*>(line_.Get()));
    }
    void TearDown() override {
        line_.Reset();
        sipLine_.Reset();
        Stack::Shutdown();
        STUNResolve::SetSecondMsForTests(1000);
        // silentRegistrar_ stays -1 unless Configure ran, which is why it is guarded.
        if (silentRegistrar_ >= 0) close(silentRegistrar_);
    }
    // Binds the registrar to an ephemeral loopback port and points the line's domain at that port.
    // Tests call this before they register or start a check.
    void Configure(const std::string& stun) {
        // A registrar that never answers: a REGISTER stays pending.
        silentRegistrar_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(silentRegistrar_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(silentRegistrar_, reinterpret_cast<sockaddr*>(&a), &len);
        LineSettings s;
        s.user_ = "300";
        s.domain_ = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        // With useLocalIP_ false, a STUN result may override the contact. One test switches it to
        // true mid-check.
        s.useLocalIP_ = false;
        s.stunAddr_ = stun;
        s.maxRegistrationTime_ = 60;
        line_->SetSettings(s);
    }
    int sipPort_ = 0;
    int silentRegistrar_ = -1;
    THolder<siptest::RecordingLineListener> listener_;
    THolder<ILine> line_;
    THolder<ISIPLine> sipLine_;
};

TEST_F(StunChain, ResultSetsThePublicContactRegistersOnceAndRepeats) {
    StunResponder stun(StunResponder::Mode::Answer);
    Configure("127.0.0.1:" + std::to_string(stun.Port()));
    // After each STUN result the listener hands back the next delay: 1, 1, then 0. Two more checks
    // follow the first and the 0 ends the chain, hence three results and three requests. The empty
    // list is for failures.
    listener_->SetStunDelays({1, 1, 0}, {});
    EXPECT_FALSE(line_->Register());  // waits for the public address
    // The count is read after Register, so the later +1 can only come from the STUN result.
    int created = IBizCallFactory::Instance()->GetStatistics().registrationsCreated;
    line_->StartStunCheck();
    // This is read right after the start, before the responder's answer can have been handled.
    EXPECT_EQ(line_->GetSettings().stunState, 2);
    ASSERT_TRUE(listener_->WaitFor("stunResult", 3, 10000));
    auto results = listener_->Events("stunResult");
    EXPECT_EQ(results[0].text, "192.0.2.33");
    // On loopback the responder sees the SIP socket's own port, so the mapped port equals
    // sipPort_.
    EXPECT_EQ(results[0].value, sipPort_);
    EXPECT_EQ(line_->GetSettings().stunState, 4);
    sip::SharedUserProfile profile = sipLine_->GetUserProfile();
    EXPECT_EQ(profile->getOverrideHost(), "192.0.2.33");
    EXPECT_EQ(profile->getOverridePort(), sipPort_);
    // The REGISTER it sent advertises the public contact.
    sip::Uri publicContact;
    publicContact.user = "300";
    publicContact.host = "192.0.2.33";
    publicContact.port = sipPort_;
    // IsMyUri accepts the public host and port, so the line treats the public contact as its own.
    EXPECT_TRUE(sipLine_->IsMyUri(publicContact));
    // Only the first result re-registered the line.
    EXPECT_EQ(IBizCallFactory::Instance()->GetStatistics().registrationsCreated, created + 1);
    // The listener's 0 ended the chain.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(listener_->Count("stunResult"), 3);
    EXPECT_EQ(stun.Requests(), 3);
    EXPECT_TRUE(line_->Unregister());
}

// One test-table row: name labels the instantiation and mode drives the responder.
struct FailCase {
    const char* name;
    StunResponder::Mode mode;
};

class StunFailures : public StunChain, public ::testing::WithParamInterface<FailCase> {};

TEST_P(StunFailures, CountAsFailedChecks) {
    StunResponder stun(GetParam().mode);
    Configure("127.0.0.1:" + std::to_string(stun.Port()));
    // Failures get the delays 1 then 0: two failure reports, then the chain ends.
    listener_->SetStunDelays({}, {1, 0});
    line_->StartStunCheck();
    ASSERT_TRUE(listener_->WaitFor("stunFailed", 2, 10000));
    EXPECT_EQ(line_->GetSettings().stunState, 3);
    EXPECT_EQ(listener_->Count("stunResult"), 0);
    // No override was ever set, and failed checks leave none behind.
    EXPECT_FALSE(sipLine_->GetUserProfile()->hasOverrideHostAndPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // After another 500 ms there is still no third report.
    EXPECT_EQ(listener_->Count("stunFailed"), 2);
}

const FailCase kFailures[] = {
    {"NoAnswer", StunResponder::Mode::Silent},
    {"WrongTransaction", StunResponder::Mode::WrongTransaction},
    {"AnswerFromAnotherPort", StunResponder::Mode::FromOtherPort},
};

// The name generator uses each row's name. These names are letters only, as gtest requires of test
// names.
INSTANTIATE_TEST_SUITE_P(Table, StunFailures, ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StunChain, UnusableServerFailsAtOnceOnTheCallersThread) {
    // The .invalid top-level domain is reserved and never resolves, so the check cannot reach a
    // server.
    Configure("no-such-host.invalid:3478");
    listener_->SetStunDelays({}, {0});
    line_->StartStunCheck();
    // The count is checked without waiting, because the failure is reported on this thread before
    // StartStunCheck returns.
    EXPECT_EQ(listener_->Count("stunFailed"), 1);
    EXPECT_EQ(line_->GetSettings().stunState, 3);  // 1, then the failure report
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The delay of 0 allowed no retry.
    EXPECT_EQ(listener_->Count("stunFailed"), 1);
}

TEST_F(StunChain, ResultWhileUsingTheLocalAddressRemovesTheOverrideAndStops) {
    StunResponder stun(StunResponder::Mode::Answer);
    Configure("127.0.0.1:" + std::to_string(stun.Port()));
    // This preset override is what the result is expected to remove.
    sipLine_->GetUserProfile()->setOverrideHostAndPort("198.51.100.1", 5060);
    listener_->SetStunDelays({1}, {});
    line_->StartStunCheck();
    // The settings switch to the local address after the check starts but before its answer is
    // handled. The result then removes the override instead of setting it. Although the delay list
    // holds 1, no second result follows.
    LineSettings s = line_->GetSettings();
    s.useLocalIP_ = true;
    line_->SetSettings(s);
    ASSERT_TRUE(listener_->WaitFor("stunResult", 1, 10000));
    EXPECT_FALSE(sipLine_->GetUserProfile()->hasOverrideHostAndPort());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(listener_->Count("stunResult"), 1);
}

}  // namespace

namespace {

// A registrar behind which this host seems to sit behind a NAT that changed
// the SIP port: it answers every REGISTER 200 with received/rport of its own.
class NatRegistrar {
public:
    // Answers every REGISTER with a 200 whose Via carries received_ and rport_. The line therefore
    // sees that address and port as the ones the registrar observed.
    NatRegistrar(const std::string& received, int rport) : received_(received), rport_(rport) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Uses the same stop-then-join order as StunResponder, so the socket is closed only after
    // Serve has left its loop.
    ~NatRegistrar() {
        stop_ = true;
        thread_.join();
        close(fd_);
    }
    int Port() const { return port_; }
    // Returns a copy taken under the lock, since Serve appends from its own thread.
    std::vector<std::string> Contacts() {
        std::lock_guard<std::mutex> guard(lock_);
        return contacts_;
    }

private:
    // Searches for CRLF, then the name and a colon, so the request line never matches, the match
    // is case-sensitive and compact header forms are not found. It returns the whole header line
    // with its name, or an empty string. For example, "...\r\nVia: SIP/2.0/UDP h;rport\r\n" yields
    // "Via: SIP/2.0/UDP h;rport".
    static std::string Header(const std::string& msg, const std::string& name) {
        size_t at = msg.find("\r\n" + name + ":");
        if (at == std::string::npos) return std::string();
        size_t end = msg.find("\r\n", at + 2);
        return msg.substr(at + 2, end - at - 2);
    }
    void Serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            char buf[4096];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            long n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0) continue;
            std::string msg(buf, static_cast<size_t>(n));
            // rfind at position 0 is a prefix test: only messages starting with "REGISTER " are
            // handled.
            if (msg.rfind("REGISTER ", 0) != 0) continue;
            std::string via = Header(msg, "Via");
            size_t rport = via.find(";rport");
            if (rport != std::string::npos && (rport + 6 >= via.size() || via[rport + 6] != '='))
                via.replace(rport, 6, ";received=" + received_ + ";rport=" + std::to_string(rport_));
            std::string contact = Header(msg, "Contact");
            // A removal is recognised only by an Expires header of exactly 0. It is not recorded,
            // and its answer carries no Contact.
            bool removal = msg.find("Expires: 0\r\n") != std::string::npos;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (!removal) contacts_.push_back(contact);
            }
            // The 200 echoes Via, From, Call-ID and CSeq, adds a tag to To, and grants the contact
            // 60 seconds.
            std::string answer = "SIP/2.0 200 OK\r\n" + via + "\r\n" + Header(msg, "From") + "\r\n" +
                                 Header(msg, "To") + ";tag=nat\r\n" + Header(msg, "Call-ID") + "\r\n" +
                                 Header(msg, "CSeq") + "\r\n" + (removal ? "" : contact + ";expires=60\r\n") +
                                 "Content-Length: 0\r\n\r\n";
            sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
    }
    std::string received_;
    int rport_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> contacts_;
    std::thread thread_;
};

TEST_F(StunChain, RegistrarSeenPortCorrectsTheAdvertisedOneOnce) {
    StunResponder stun(StunResponder::Mode::Answer);
    NatRegistrar registrar("192.0.2.33", 40000);
    LineSettings s;
    s.user_ = "300";
    s.domain_ = "127.0.0.1:" + std::to_string(registrar.Port());
    s.useLocalIP_ = false;
    s.stunAddr_ = "127.0.0.1:" + std::to_string(stun.Port());
    line_->SetSettings(s);
    // The delays 2 then 0 allow exactly two STUN results.
    listener_->SetStunDelays({2, 0}, {});
    EXPECT_FALSE(line_->Register());
    line_->StartStunCheck();
    // Two registrations are expected. The first advertises the STUN port. The second follows once
    // the registrar's rport of 40000 differs from it.
    ASSERT_TRUE(listener_->WaitFor("registered", 2, 10000));
    ASSERT_TRUE(listener_->WaitFor("stunResult", 2, 10000));
    auto contacts = registrar.Contacts();
    ASSERT_EQ(contacts.size(), 2u);
    EXPECT_NE(contacts[0].find("@192.0.2.33:" + std::to_string(sipPort_)), std::string::npos) << contacts[0];
    EXPECT_NE(contacts[1].find("@192.0.2.33:40000"), std::string::npos) << contacts[1];
    // The next STUN result keeps the port the registrar saw.
    EXPECT_EQ(listener_->Events("stunResult")[1].value, 40000);
    EXPECT_EQ(sipLine_->GetUserProfile()->getOverridePort(), 40000);
    // No third REGISTER arrives within 300 ms, so the correction happens once.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(registrar.Contacts().size(), 2u);
    EXPECT_TRUE(line_->Unregister());
}

}  // namespace
