// The real programs against input from strangers: what a connection, a
// request or a call takes is given back whatever the peer sent, and
// malformed or unusual requests get the answers RFC 3261 gives them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../tunnel/BridgeService.h"
#include "E2eFixture.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

size_t Entries(const std::string& folder) {
    size_t n = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.') ++n;
        ::closedir(dir);
    }
    return n;
}
size_t Descriptors(pid_t pid) { return Entries("/proc/" + std::to_string(pid) + "/fd"); }
size_t Threads(pid_t pid) { return Entries("/proc/" + std::to_string(pid) + "/task"); }

// Waits until the process holds at most `limit` descriptors; the count then.
size_t DescriptorsSettleTo(pid_t pid, size_t limit, std::chrono::milliseconds patience = 15s) {
    const auto end = std::chrono::steady_clock::now() + patience;
    size_t now = Descriptors(pid);
    while (now > limit && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        now = Descriptors(pid);
    }
    return now;
}

int ConnectTcp(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Messages whose start line no parser takes: a method with a character no
// token has, and a status code past 32 bits.
const char* const kUnparsable[] = {
    "OPT`ONS sip:x@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-g1\r\n"
    "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:x@127.0.0.1>\r\nCall-ID: g1\r\nCSeq: 1 OPTIONS\r\n"
    "Content-Length: 0\r\n\r\n",
    "SIP/2.0 4294967301 Who Knows\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-g2\r\n"
    "From: <sip:a@127.0.0.1>;tag=1\r\nTo: <sip:x@127.0.0.1>;tag=2\r\nCall-ID: g2\r\nCSeq: 1 OPTIONS\r\n"
    "Content-Length: 0\r\n\r\n",
};

// Connections that each carry one unparsable message and close; the
// program's descriptors before and after they are gone.
void ExpectUnparsableStreamsLeaveNothing(pid_t pid, int sipPort, const std::string& who) {
    SCOPED_TRACE(who);
    const size_t before = Descriptors(pid);
    ASSERT_GT(before, 0u);
    for (int i = 0; i < 200; ++i) {
        int fd = ConnectTcp(sipPort);
        ASSERT_GE(fd, 0) << "connection " << i;
        EXPECT_TRUE(SendAll(fd, kUnparsable[i % 2]));
        ::close(fd);
    }
    EXPECT_LE(DescriptorsSettleTo(pid, before), before);
}

// Sends a request over UDP from a socket of its own, %VIA% and %TARGET% in
// the text filled in, and gives the status of the first final answer; 0 when
// none came.
int FinalAnswer(int port, std::string text) {
    static int sequence = 0;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof me;
    ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &length);
    const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(ntohs(me.sin_port)) + ";branch=z9hG4bK-h" +
                            std::to_string(++sequence);
    for (size_t at; (at = text.find("%VIA%")) != std::string::npos;) text.replace(at, 5, via);
    for (size_t at; (at = text.find("%TARGET%")) != std::string::npos;)
        text.replace(at, 8, "127.0.0.1:" + std::to_string(port));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (status == 0 && std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) != 1) continue;
        char buffer[8192];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 12 || std::string(buffer, 8) != "SIP/2.0 ") continue;
        int code = std::atoi(buffer + 8);
        if (code >= 200) status = code;
    }
    ::close(fd);
    return status;
}

// INVITEs with an offer from callers who then vanish (no ACK, no CANCEL),
// each from a socket of its own; the final answer each got within the
// patience (0: none).
std::vector<int> VanishingInvites(int port, int count, std::chrono::milliseconds patience) {
    std::vector<int> sockets, statuses(static_cast<size_t>(count), 0);
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    static int sequence = 0;
    for (int i = 0; i < count; ++i) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof me;
        ::bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&me), &length);
        const std::string mine = "127.0.0.1:" + std::to_string(ntohs(me.sin_port));
        const std::string target = "127.0.0.1:" + std::to_string(port);
        const std::string id = "vanished-" + std::to_string(++sequence);
        const std::string text = "INVITE sip:carol@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + mine +
                                 ";branch=z9hG4bK-" + id + "\r\nMax-Forwards: 70\r\nTo: <sip:carol@" + target +
                                 ">\r\nFrom: <sip:gone@" + mine + ">;tag=" + id + "\r\nCall-ID: " + id +
                                 "\r\nCSeq: 1 INVITE\r\nContact: <sip:gone@" + mine +
                                 ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sockets.push_back(fd);
    }
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end &&
           std::find(statuses.begin(), statuses.end(), 0) != statuses.end()) {
        for (size_t i = 0; i < sockets.size(); ++i) {
            pollfd entry{sockets[i], POLLIN, 0};
            if (statuses[i] != 0 || ::poll(&entry, 1, 20) != 1) continue;
            char buffer[8192];
            ssize_t n = ::recv(sockets[i], buffer, sizeof buffer, 0);
            if (n >= 12 && std::string(buffer, 8) == "SIP/2.0 " && std::atoi(buffer + 8) >= 200)
                statuses[i] = std::atoi(buffer + 8);
        }
    }
    for (int fd : sockets) ::close(fd);
    return statuses;
}

// Requests whose answer RFC 3261 fixes, each with a Call-ID of its own.
struct Torture {
    const char* what;
    std::string text;
    int userAgent;  // the answer of either driver; 0: not asked of them
    int tunnel;     // the answer of the tunnel service; 0: not asked of it
};

std::vector<Torture> TortureCases() {
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";
    return {
        {"REGISTER at a phone", "REGISTER sip:%TARGET% SIP/2.0\r\nVia: %VIA%\r\nMax-Forwards: 70\r\n"
                                "To: <sip:u@%TARGET%>\r\nFrom: <sip:u@%TARGET%>;tag=t1\r\nCall-ID: torture-reg\r\n"
                                "CSeq: 1 REGISTER\r\nContact: <sip:u@127.0.0.1:9>\r\nContent-Length: 0\r\n\r\n",
         405, 0},
        {"INVITE whose body no one here reads",
         "INVITE sip:alice@%TARGET% SIP/2.0\r\nVia: %VIA%\r\nMax-Forwards: 70\r\nTo: <sip:alice@%TARGET%>\r\n"
         "From: <sip:x@127.0.0.1>;tag=t2\r\nCall-ID: torture-body\r\nCSeq: 1 INVITE\r\n"
         "Contact: <sip:x@127.0.0.1:9>\r\nContent-Type: application/unknown-stuff\r\nContent-Length: " +
             std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
         415, 0},
        {"unknown Proxy-Require",
         "OPTIONS sip:user@%TARGET% SIP/2.0\r\nVia: %VIA%\r\nTo: sip:j_user@example.com\r\n"
         "From: sip:caller@example.net;tag=242etr\r\nMax-Forwards: 6\r\nCall-ID: torture-bext\r\n"
         "Proxy-Require: noProxiesSupportThis, norDoAnyProxiesSupportThis\r\nCSeq: 8 OPTIONS\r\n"
         "Content-Length: 0\r\n\r\n",
         0, 420},
        {"unknown Request-URI scheme",
         "OPTIONS nobodyKnowsThisScheme:totallyopaquecontent SIP/2.0\r\nTo: sip:user@example.com\r\n"
         "From: sip:caller@example.net;tag=384\r\nMax-Forwards: 3\r\nCall-ID: torture-unksm\r\n"
         "CSeq: 3923423 OPTIONS\r\nVia: %VIA%\r\nContent-Length: 0\r\n\r\n",
         416, 416},
    };
}

class HostileInput : public E2eFixture {
protected:
    void TearDown() override {
        engine_.reset();
        phone_.reset();
        if (tunnel_.process) {
            EXPECT_EQ(tunnel_.Stop(), 0) << tunnel_.process->Stderr();
            EXPECT_EQ(tunnel_.process->Stderr().find("Sanitizer"), std::string::npos) << tunnel_.process->Stderr();
        }
        E2eFixture::TearDown();
    }

    void StartEngine() { ASSERT_TRUE(StartDriver(engine_, DriverSetup("alice"))); }
    void StartPhone(const std::vector<std::string>& extra = {}) {
        ASSERT_TRUE(StartPhoneDriver(phone_, TEVRA_PHONE_CONSOLE_DRIVER, "carol", extra));
    }
    // A service whose bridge only accepts tunnels: its SIP port is open
    // without a peer.
    void StartTunnel() {
        tunnel_.home = dir_ + "/tunnel";
        tunnel_.tunnelAddress = "0.0.0.0";
        for (int attempt = 0; attempt < 5; ++attempt) {
            tunnel_.listenPort = siptest::FreePort();
            tunnel_.sipPort = siptest::FreePort();
            if (tunneltest::StartListening(tunnel_)) return;
        }
        FAIL() << "the tunnel service did not start";
    }
    static int SipPort(ConsoleDriver& driver) {
        auto ready = driver.Lines("ready");
        return ready.empty() ? 0 : static_cast<int>(Field(ready.front(), "sip"));
    }

    std::unique_ptr<ConsoleDriver> engine_;
    std::unique_ptr<ConsoleDriver> phone_;
    tunneltest::BridgeService tunnel_;
};

TEST_F(HostileInput, UnparsableMessagesOverTcpLeaveNoDescriptorBehind) {
    StartEngine();
    StartPhone();
    StartTunnel();
    if (HasFatalFailure()) return;
    ExpectUnparsableStreamsLeaveNothing(engine_->Pid(), SipPort(*engine_), "call-engine driver");
    ExpectUnparsableStreamsLeaveNothing(phone_->Pid(), SipPort(*phone_), "phone-engine driver");
    ExpectUnparsableStreamsLeaveNothing(tunnel_.process->Pid(), tunnel_.sipPort, "tunnel service");
}

TEST_F(HostileInput, RequestsGetTheAnswersRfc3261Gives) {
    StartEngine();
    StartPhone();
    StartTunnel();
    if (HasFatalFailure()) return;
    for (const Torture& c : TortureCases()) {
        SCOPED_TRACE(c.what);
        if (c.userAgent) {
            EXPECT_EQ(FinalAnswer(SipPort(*engine_), c.text), c.userAgent) << "call-engine driver";
            EXPECT_EQ(FinalAnswer(SipPort(*phone_), c.text), c.userAgent) << "phone-engine driver";
        }
        if (c.tunnel) {
            EXPECT_EQ(FinalAnswer(tunnel_.sipPort, c.text), c.tunnel) << "tunnel service";
        }
    }
    // Nothing rang: the INVITE that no one could read made no call.
    EXPECT_EQ(engine_->Count("newcall"), 0) << engine_->Transcript();
    EXPECT_EQ(phone_->Count("call"), 0) << phone_->Transcript();
}

TEST_F(HostileInput, CallersWhoVanishWhileRingingGiveTheLinesBackAtTheRingLimit) {
    StartPhone({"--ring-limit", "4"});
    if (HasFatalFailure()) return;
    const int port = SipPort(*phone_);
    const size_t before = Descriptors(phone_->Pid());
    // Three callers take the three lines and vanish; meanwhile a fourth
    // finds every line busy.
    auto vanished = std::async(std::launch::async, [port] { return VanishingInvites(port, 3, 20s); });
    ASSERT_TRUE(phone_->WaitFor("call line 2", 1, 5000)) << phone_->Transcript();
    EXPECT_EQ(VanishingInvites(port, 1, 3s), std::vector<int>{486}) << phone_->Transcript();
    // At the ring limit each is refused, and its line and media ports are free.
    EXPECT_EQ(vanished.get(), (std::vector<int>{408, 408, 408})) << phone_->Transcript();
    EXPECT_LE(DescriptorsSettleTo(phone_->Pid(), before, 10s), before) << phone_->Transcript();
    // The next caller rings again.
    EXPECT_EQ(VanishingInvites(port, 1, 2s), std::vector<int>{0}) << phone_->Transcript();
}

// One tunnel frame around payload.
std::string Framed(const std::string& payload) {
    auto header = tunnel::wire::EncodeFrameHeader(payload.size());
    return std::string(header->begin(), header->end()) + payload;
}

// Reads until the peer sent `count` bytes or closed; what came.
std::string ReadSome(int fd, size_t count, std::chrono::milliseconds patience) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + patience;
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 50) != 1) continue;
        char buffer[256];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

TEST_F(HostileInput, BrokenFramesAfterAValidHelloLeaveNoThreadOrDescriptor) {
    StartTunnel();
    if (HasFatalFailure()) return;
    const pid_t pid = tunnel_.process->Pid();
    const size_t fdsBefore = Descriptors(pid), threadsBefore = Threads(pid);
    // After the hello (half of them once it is taken): a header whose check
    // half is wrong, a frame cut short, a frame of a kind nobody handles, and
    // SIP that does not parse; a third of the peers close at once, the rest
    // together later.
    const std::string broken[] = {std::string("\x10\x00\x00\x00", 4), std::string("\x40\x00\xbf\xff", 4) + "Sip0",
                                  Framed("Zzz9whatever"), Framed("Sip0OPT`ONS nothing\r\n\r\n")};
    std::vector<int> held;
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        int fd = ConnectTcp(tunnel_.listenPort);
        ASSERT_GE(fd, 0);
        auto hello = tunnel::wire::MakeHello(7, "Stranger", tunnel_.password,
                                             std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::system_clock::now().time_since_epoch())
                                                 .count());
        std::vector<uint8_t> bytes = tunnel::wire::EncodeHello(*hello);
        ASSERT_TRUE(SendAll(fd, Framed(std::string(bytes.begin(), bytes.end()))));
        // Taken once the service's keep-alives start.
        if (i % 2) {
            ASSERT_FALSE(ReadSome(fd, tunnel::wire::kKeepAliveFrame.size(), 5s).empty()) << tunnel_.Log();
        }
        SendAll(fd, broken[(i / 2) % 4]);
        if (i % 3 == 0) ::close(fd);
        else held.push_back(fd);
    }
    std::this_thread::sleep_for(2s);
    for (int fd : held) ::close(fd);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while ((Threads(pid) > threadsBefore || Descriptors(pid) > fdsBefore) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_LE(Threads(pid), threadsBefore);
    EXPECT_LE(Descriptors(pid), fdsBefore);
}

}  // namespace
}  // namespace e2e
