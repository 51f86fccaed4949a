// The real programs against input from strangers: what a connection, a
// request or a call takes is given back whatever the peer sent, and
// malformed or unusual requests get the answers RFC 3261 gives them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../sip/RawPeer.h"
#include "../tunnel/BridgeService.h"
#include "../tunnel/LoopbackSockets.h"
#include "E2eFixture.h"
#include "UdpRequest.h"
#include "support/ProcessFigures.h"
#include "tunnel/wire/Frame.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

using testsupport::Descriptors;
using testsupport::Threads;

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
        int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(sipPort));
        ASSERT_GE(fd, 0) << "connection " << i;
        EXPECT_TRUE(tunneltest::SendAll(fd, kUnparsable[i % 2]));
        ::close(fd);
    }
    EXPECT_LE(DescriptorsSettleTo(pid, before), before);
}

// INVITEs with an offer from callers who then vanish (no ACK, no CANCEL),
// each from a socket of its own; the final answer each got within the
// patience (0: none).
std::vector<int> VanishingInvites(int port, int count, std::chrono::milliseconds patience) {
    std::vector<int> sockets, statuses(static_cast<size_t>(count), 0);
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
    static std::atomic<int> sequence{0};  // the test sends from two threads at once
    for (int i = 0; i < count; ++i) {
        int myPort = 0;
        const int fd = siptest::BindLoopbackUdp(myPort);
        const std::string mine = "127.0.0.1:" + std::to_string(myPort);
        const std::string target = "127.0.0.1:" + std::to_string(port);
        const std::string id = "vanished-" + std::to_string(++sequence);
        const std::string text = "INVITE sip:carol@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP " + mine +
                                 ";branch=z9hG4bK-" + id + "\r\nMax-Forwards: 70\r\nTo: <sip:carol@" + target +
                                 ">\r\nFrom: <sip:gone@" + mine + ">;tag=" + id + "\r\nCall-ID: " + id +
                                 "\r\nCSeq: 1 INVITE\r\nContact: <sip:gone@" + mine +
                                 ">\r\nContent-Type: application/sdp\r\nContent-Length: " +
                                 std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        siptest::SendLoopbackUdp(fd, text, port);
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
    int userAgent;  // the answer of either driver; 0: not asked of them; kRings: none, the
                    // phone-engine driver's call rings (the call engine's has no line for the caller's URI)
    int tunnel;     // the answer of the tunnel service; 0: not asked of it
};
constexpr int kRings = -1;

std::vector<Torture> TortureCases() {
    using namespace std::string_literals;
    // The offer the torture tests carry, with its second media line's kind.
    auto rfcOffer = [](const std::string& address, const std::string& second) {
        return "v=0\r\no=mhandley 29739 7272939 IN IP4 " + address + "\r\ns=-\r\nc=IN IP4 " + address +
               "\r\nt=0 0\r\nm=audio 49217 RTP/AVP 0 12\r\nm=" + second + " 3227 RTP/AVP 31\r\na=rtpmap:31 LPC\r\n";
    };
    // RFC 4475's intmeth, with a To display name of the caller's.
    auto intmeth = [](const std::string& toDisplayName) {
        return "!interesting-Method0123456789_*+`.%indeed'~ sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+"
               "has=1,weird!*pas$wo~d_too.(doesn't-it)@example.com SIP/2.0\r\n"
               "Via: SIP/2.0/UDP %SENTBY%;branch=z9hG4bK-.!%66*_+`'~\r\n"
               "To: " + toDisplayName + " <sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*@example.com>\r\n"
               "From: token1~` token2'+_ token3*%!.- <sip:mundane@example.com>;fromParam''~+*_!.-%=\""
               "\xD1\x80\xD0\xB0\xD0\xB1\xD0\xBE\xD1\x82\xD0\xB0\xD1\x8E\xD1\x89\xD0\xB8\xD0\xB9"
               "\";tag=_token~1'+`*%!-.\r\n"
               "Call-ID: intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{\r\n"
               "CSeq: 139122385 !interesting-Method0123456789_*+`.%indeed'~\r\n"
               "Max-Forwards: 255\r\n"
               "extensionHeader-!.%*+_`'~:\xEF\xBB\xBF\xE5\xA4\xA7\xE5\x81\x9C\xE9\x9B\xBB\r\n"
               "Content-Length: 0\r\n\r\n";
    };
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
        // The torture tests' own texts, their Vias naming the test's socket
        // (%SENTBY%) in place of the hosts they name.
        // A valid request of a method no one here knows, its method, Call-ID,
        // branch, From parameter and extension header name of characters from
        // all over the token rule. The library ends a header line at a NUL
        // byte, so the quoted NUL in its To (a valid quoted-pair) cuts the
        // message short there: with the headers after it lost, it is answered
        // 400 along its Via rather than dropped. The same request with a To
        // that holds only the other two control characters is answered as RFC
        // 3261 asks.
        {"intmeth", intmeth("\"BEL:\\\x07 NUL:\\"s + '\0' + " DEL:\\\x7F\""), 400, 400},
        {"intmeth, its To without the NUL", intmeth("\"BEL:\\\x07 DEL:\\\x7F\""), 501, 503},
        {"lwsruri: white space inside the Request-URI",
         "INVITE sip:user@example.com; lr SIP/2.0\r\nTo: sip:user@example.com;tag=3xfe-9921883-z9f\r\n"
         "From: sip:caller@example.net;tag=231413434\r\nMax-Forwards: 5\r\n"
         "Call-ID: lwsruri.asdfasdoeoi2323-asdfwrn23-asd834rk423\r\nCSeq: 2130706432 INVITE\r\n"
         "Via: SIP/2.0/UDP %SENTBY%;branch=z9hG4bKkdjuw2395\r\nContact: <sip:caller@host1.example.net>\r\n"
         "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(rfcOffer("192.0.2.1", "video").size()) +
             "\r\n\r\n" + rfcOffer("192.0.2.1", "video"),
         400, 400},
        // An Expires past 32 bits is as long as any: the call rings.
        {"INVITE with an Expires of 2^32",
         "INVITE sip:alice@%TARGET% SIP/2.0\r\nVia: %VIA%\r\nMax-Forwards: 70\r\nTo: <sip:alice@%TARGET%>\r\n"
         "From: <sip:x@127.0.0.1>;tag=t9\r\nCall-ID: torture-expires\r\nCSeq: 1 INVITE\r\nExpires: 4294967296\r\n"
         "Contact: <sip:x@127.0.0.1:9>\r\nContent-Type: application/sdp\r\nContent-Length: " +
             std::to_string(sdp.size()) + "\r\n\r\n" + sdp,
         kRings, 0},
        {"badinv01: empty parameters and list elements in From, Via and Contact",
         "INVITE sip:user@example.com SIP/2.0\r\nTo: sip:j.user@example.com\r\n"
         "From: sip:caller@example.net;;tag=134161461246\r\nMax-Forwards: 7\r\n"
         "Call-ID: badinv01.0ha0isndaksdjasdf3234nas\r\nCSeq: 8 INVITE\r\nVia: SIP/2.0/UDP %SENTBY%;;,;,,\r\n"
         "Contact: \"Joe\" <sip:joe@example.org>;;;;\r\nContent-Length: 152\r\nContent-Type: application/sdp\r\n\r\n" +
             rfcOffer("192.0.2.15", "audio"),
         400, 400},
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

    // Each with a TCP idle limit short enough to watch it at work, unless
    // the test asks for another.
    void StartEngine(const char* idleSeconds = kIdleSeconds) {
        ASSERT_TRUE(StartDriver(engine_, DriverSetup("alice", {"--tcp-idle", idleSeconds})));
    }
    void StartPhone(std::vector<std::string> extra = {}, const char* idleSeconds = kIdleSeconds) {
        extra.insert(extra.end(), {"--tcp-idle", idleSeconds});
        ASSERT_TRUE(StartPhoneDriver(phone_, TEVRA_PHONE_CONSOLE_DRIVER, "carol", extra));
    }
    // A service whose bridge only accepts tunnels: its SIP port is open
    // without a peer.
    void StartTunnel(const char* idleSeconds = kIdleSeconds) {
        tunnel_.home = dir_ + "/tunnel";
        tunnel_.tunnelAddress = "0.0.0.0";
        tunnel_.environment = {"TEVRA_TUNNEL_TCP_IDLE_MS=" + std::string(idleSeconds) + "000"};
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

    static constexpr const char* kIdleSeconds = "3";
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

// Messages a program cannot use, as a peer sends them: one part, or two a
// moment apart. After most the SIP library reads no more of the connection
// (nothing shows where the next message would start); the others it answers
// or drops and reads on.
struct Unusable {
    const char* what;
    std::vector<std::string> parts;
};

std::vector<Unusable> UnusableMessages() {
    const std::string via = "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-u";
    const std::string from = "From: <sip:a@127.0.0.1>;tag=1\r\n";
    const std::string rest = "Call-ID: u1\r\nCSeq: 1 OPTIONS\r\n";
    // A start line with every header a message needs, then `tail` (header
    // lines, the blank line and any body).
    auto message = [&](const std::string& line, const std::string& tail = "Content-Length: 0\r\n\r\n") {
        return line + "\r\n" + via + "\r\n" + from + "To: <sip:x@127.0.0.1>;tag=2\r\n" + rest + tail;
    };
    const std::string options = "OPTIONS sip:x@127.0.0.1 SIP/2.0";
    const std::string ok = "SIP/2.0 200 OK";
    const std::string big(70000, 'a');  // past the 64 KiB a message may take
    return {
        {"a status past 32 bits", {message("SIP/2.0 4294967301 Who Knows")}},
        {"a status past an int", {message("SIP/2.0 2147483648 x")}},
        {"a status that is no number", {message("SIP/2.0 2x0 OK")}},
        {"a status below 100", {message("SIP/2.0 99 Low")}},
        {"a status above 699", {message("SIP/2.0 700 High")}},
        {"a status line without a version", {message("SIP/ 200 OK")}},
        {"a status line of SIP/3.0", {message("SIP/3.0 200 OK")}},
        {"a response to no transaction", {message(ok)}},
        {"a response without Via", {ok + "\r\n" + from + "To: <sip:x@127.0.0.1>;tag=2\r\n" + rest + "\r\n"}},
        {"a response without CSeq", {ok + "\r\n" + via + "\r\n" + from + "Call-ID: u2\r\n\r\n"}},
        {"a response with a broken Content-Length", {message(ok, "Content-Length: x1\r\n\r\n")}},
        {"a response with two Content-Lengths", {message(ok, "Content-Length: 0\r\nContent-Length: 4\r\n\r\nbody")}},
        {"a response with a body and no Content-Length", {message(ok, "\r\nbody")}},
        {"a response whose Content-Length passes the size limit",
         {message(ok, "Content-Length: 100000\r\n\r\n" + std::string(100, 'b'))}},
        {"a response whose headers pass the size limit", {message(ok, "X-Big: " + big + "\r\n\r\n")}},
        {"a status line past the size limit", {"SIP/2.0 200 " + big}},
        // Its header block never ends: the library stops at the second
        // Content-Length, before the message is whole.
        {"a response whose second Content-Length comes a moment later",
         {ok + "\r\n" + via + "\r\n", from + "To: <sip:x@127.0.0.1>;tag=2\r\n" + rest +
                                         "Content-Length: 0\r\nContent-Length: 5\r\nMax-Forwards: 70\r\n"}},
        {"a status past 32 bits, a request a moment later",
         {message("SIP/2.0 4294967301 x"), message(options)}},
        {"a method with a byte no token has", {message("OPT@ONS sip:x@127.0.0.1 SIP/2.0")}},
        {"a request line without a URI", {message("OPTIONS SIP/2.0")}},
        {"a request line without a version", {message("OPTIONS sip:x@127.0.0.1")}},
        {"a request line with a broken version", {message("OPTIONS sip:x@127.0.0.1 SIP/")}},
        {"a request line of SIP/3.0", {message("OPTIONS sip:x@127.0.0.1 SIP/3.0")}},
        {"a request without Via", {options + "\r\n" + from + "To: <sip:x@127.0.0.1>\r\n" + rest + "\r\n"}},
        {"a request without Call-ID, From and To", {options + "\r\n" + via + "\r\nCSeq: 1 OPTIONS\r\n\r\n"}},
        {"a request with a broken Content-Length", {message(options, "Content-Length: -1\r\n\r\n")}},
        {"a request with a body and no Content-Length", {message(options, "\r\nbody")}},
        {"a request whose headers pass the size limit", {message(options, "X-Big: " + big + "\r\n\r\n")}},
        {"a header line first", {via + "\r\n" + from + rest + "\r\n"}},
        {"a header line without a colon", {message(options, "NoColonHere\r\nContent-Length: 0\r\n\r\n")}},
        {"binary junk", {std::string("\x01\x02\x03\xff\xfe binary\r\n\x10junk\r\n\r\n")}},
        {"binary junk with a slash in its first word", {std::string("\x81\x82/\x83 \xff\r\nzz\r\n\r\n")}},
    };
}

// TCP sockets in CLOSE-WAIT (their peer has closed, their owner has not):
// each one's local and remote port.
std::vector<std::pair<int, int>> ClosingWaits() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::vector<std::pair<int, int>> found;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        const size_t colon = local.find(':'), remoteColon = remote.find(':');
        if (colon != std::string::npos && remoteColon != std::string::npos && state == "08")
            found.emplace_back(std::stoi(local.substr(colon + 1), nullptr, 16),
                               std::stoi(remote.substr(remoteColon + 1), nullptr, 16));
    }
    return found;
}

int LocalPort(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0 ? ntohs(local.sin_port) : 0;
}

// Four connections for each unusable message in turn, each carrying it
// and then closing: half right after it, half a moment later, when it has
// been read. With the idle limit far off, the program closes every one at
// once. One message at a time: connections the program stopped reading for
// one kind must not be closed on the strength of another.
void ExpectUnusableMessagesClosedAtOnce(pid_t pid, int sipPort, const std::string& who) {
    SCOPED_TRACE(who);
    const size_t before = Descriptors(pid);
    ASSERT_GT(before, 0u);
    for (const Unusable& kind : UnusableMessages()) {
        SCOPED_TRACE(kind.what);
        std::vector<int> connections;
        std::set<int> ports;
        for (int i = 0; i < 4; ++i) {
            const int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(sipPort));
            ASSERT_GE(fd, 0);
            connections.push_back(fd);
            ports.insert(LocalPort(fd));
        }
        for (size_t part = 0; part < kind.parts.size(); ++part) {
            if (part > 0) std::this_thread::sleep_for(200ms);
            // A program may have closed the connection already.
            for (int fd : connections) (void)tunneltest::SendAll(fd, kind.parts[part]);
        }
        for (size_t i = 0; i < connections.size(); i += 2) ::close(connections[i]);
        std::this_thread::sleep_for(300ms);
        for (size_t i = 1; i < connections.size(); i += 2) ::close(connections[i]);
        auto waiting = [&] {
            size_t count = 0;
            for (const auto& [local, remote] : ClosingWaits()) count += local == sipPort && ports.count(remote);
            return count;
        };
        // Far within the idle limit of 120 s.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (waiting() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(waiting(), 0u) << "connections left in CLOSE-WAIT";
    }
    EXPECT_LE(DescriptorsSettleTo(pid, before, 3s), before);
}

TEST_F(HostileInput, ConnectionsAfterAMessageTheProgramCannotUseAreClosedAtOnceWhenThePeerCloses) {
    StartEngine("120");
    StartPhone({}, "120");
    StartTunnel("120");
    if (HasFatalFailure()) return;
    // The three side by side: each looks only at its own connections.
    auto engine = std::async(std::launch::async, [&] {
        ExpectUnusableMessagesClosedAtOnce(engine_->Pid(), SipPort(*engine_), "call-engine driver");
    });
    auto phone = std::async(std::launch::async, [&] {
        ExpectUnusableMessagesClosedAtOnce(phone_->Pid(), SipPort(*phone_), "phone-engine driver");
    });
    ExpectUnusableMessagesClosedAtOnce(tunnel_.process->Pid(), tunnel_.sipPort, "tunnel service");
    engine.get();
    phone.get();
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

// Reads until the peer closes (or the patience ends); what came.
std::string ReadUntilClosed(int fd, std::chrono::milliseconds patience) {
    return ReadSome(fd, std::string::npos, patience);
}

// A registrar reached over TCP that answers each REGISTER with a message
// the call engine cannot use, and then closes: the connection the engine
// opened is closed at once too, as one a peer opened is.
TEST_F(HostileInput, AConnectionTheEngineOpenedIsClosedAtOnceAfterAnAnswerItCannotUse) {
    tunneltest::LoopbackListener registrar;
    std::unique_ptr<ConsoleDriver> driver;
    ASSERT_TRUE(StartOnFreePorts(driver, "erin", std::string(), [&](int sipPort, int rtp) {
        return std::vector<std::string>{"--user", "erin", "--password", kPassword, "--domain",
                                        "127.0.0.1:" + std::to_string(registrar.port()) + ";transport=tcp",
                                        "--sip-port", std::to_string(sipPort), "--rtp-ports",
                                        std::to_string(rtp) + "-" + std::to_string(rtp + 19), "--tcp-idle", "120"};
    }));
    const std::string headers = "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-r1\r\nFrom: <sip:erin@127.0.0.1>;tag=1\r\n"
                                "To: <sip:erin@127.0.0.1>;tag=2\r\nCall-ID: r1\r\nCSeq: 1 REGISTER\r\n";
    const struct {
        const char* what;
        std::string answer;
    } answers[] = {
        {"a status past 32 bits", "SIP/2.0 4294967301 Who Knows\r\n" + headers + "Content-Length: 0\r\n\r\n"},
        {"a broken Content-Length", "SIP/2.0 200 OK\r\n" + headers + "Content-Length: x1\r\n\r\n"},
        {"a header line first", headers + "Content-Length: 0\r\n\r\n"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        driver->Send("register");
        pollfd waiting{registrar.fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 20000), 1) << "no connection came\n" << driver->Transcript();
        const int fd = registrar.Accept();
        ASSERT_GE(fd, 0);
        std::string request;
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (request.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end) {
            const std::string more = ReadSome(fd, 1, 1s);
            if (more.empty()) break;
            request += more;
        }
        EXPECT_EQ(request.rfind("REGISTER ", 0), 0u) << request;
        EXPECT_TRUE(tunneltest::SendAll(fd, answer.answer));
        std::this_thread::sleep_for(300ms);
        ::close(fd);
        auto left = [&] {
            int count = 0;
            for (const auto& [local, remote] : ClosingWaits()) count += remote == registrar.port();
            return count;
        };
        // Far within the idle limit of 120 s.
        const auto settled = std::chrono::steady_clock::now() + 5s;
        while (left() > 0 && std::chrono::steady_clock::now() < settled) std::this_thread::sleep_for(50ms);
        EXPECT_EQ(left(), 0) << "the engine's connection is left in CLOSE-WAIT";
    }
}

// A request over TCP with one header of a megabyte: the long lists strangers
// send, in the Via every program reads and in another list header. The
// program refuses it (413, or the connection closed) without reading it into
// lists, and an OPTIONS sent while it arrives is answered.
TEST_F(HostileInput, AMegabyteHeaderIsRefusedAndHoldsNothingUp) {
    StartEngine();
    StartPhone();
    StartTunnel();
    if (HasFatalFailure()) return;
    auto repeated = [](const std::string& piece) {
        std::string out;
        while (out.size() < (1u << 20)) out += piece;
        return out;
    };
    const struct {
        const char* what;
        std::string header;
    } headers[] = {
        {"a Via of commas", "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-big2" + std::string(1u << 20, ',')},
        {"a Via list", "Via: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-big2" + repeated(",SIP/2.0/UDP a")},
        {"a Route list", "Route: <sip:a@127.0.0.1;lr>" + repeated(",<sip:a@127.0.0.1;lr>")},
    };
    // The tunnel service with no office connected answers what it would
    // relay 503.
    const struct {
        const char* who;
        int port;
        int options;  // its answer to an OPTIONS
    } programs[] = {{"call-engine driver", SipPort(*engine_), 200},
                    {"phone-engine driver", SipPort(*phone_), 200},
                    {"tunnel service", tunnel_.sipPort, 503}};
    int n = 0;
    for (const auto& program : programs) {
        for (const auto& header : headers) {
            SCOPED_TRACE(std::string(program.who) + ", " + header.what);
            const std::string id = "big-" + std::to_string(++n);
            const std::string target = "127.0.0.1:" + std::to_string(program.port);
            const std::string big = "OPTIONS sip:" + target + " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-" +
                                    id + "\r\n" + header.header + "\r\nMax-Forwards: 70\r\nTo: <sip:" + target +
                                    ">\r\nFrom: <sip:b@127.0.0.1>;tag=b1\r\nCall-ID: " + id +
                                    "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
            int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(program.port));
            ASSERT_GE(fd, 0);
            auto sending = std::async(std::launch::async, [fd, &big] { return tunneltest::SendAll(fd, big); });
            // Sent while the big one arrives: answered as if it were not there.
            EXPECT_EQ(FinalAnswer(program.port, Options(id + "-beside")), program.options);
            sending.wait();
            // Refused: a 413 and a close, or the close alone.
            const std::string answer = ReadUntilClosed(fd, 10s);
            EXPECT_TRUE(answer.empty() || answer.rfind("SIP/2.0 413 ", 0) == 0) << answer.substr(0, 200);
            ::close(fd);
        }
        EXPECT_EQ(FinalAnswer(program.port, Options("after-big-" + std::to_string(n))), program.options) << program.who;
    }
}

// TCP connections that went silent are closed at the idle limit, whoever
// sent what on them: a whole request (answered first by the user agents),
// half of one, a keep-alive, not a byte.
TEST_F(HostileInput, SilentTcpConnectionsAreClosedAtTheIdleLimit) {
    StartEngine();
    StartPhone();
    StartTunnel();
    if (HasFatalFailure()) return;
    const struct {
        const char* who;
        int port;
        pid_t pid;
        bool answers;  // answers the request on its connection (the tunnel service relays it)
    } programs[] = {{"call-engine driver", SipPort(*engine_), engine_->Pid(), true},
                    {"phone-engine driver", SipPort(*phone_), phone_->Pid(), true},
                    {"tunnel service", tunnel_.sipPort, tunnel_.process->Pid(), false}};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.who);
        const size_t before = Descriptors(program.pid);
        const std::string target = "127.0.0.1:" + std::to_string(program.port);
        const std::string options = "OPTIONS sip:" + target +
                                    " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-idle\r\nMax-Forwards: 70\r\n"
                                    "To: <sip:" + target + ">\r\nFrom: <sip:i@127.0.0.1>;tag=i1\r\nCall-ID: idle-" +
                                    std::to_string(program.port) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        const std::string sent[] = {options, options.substr(0, options.size() / 2), "\r\n\r\n", ""};
        std::vector<int> fds;
        for (const std::string& bytes : sent) {
            int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(program.port));
            ASSERT_GE(fd, 0);
            if (!bytes.empty()) {
                ASSERT_TRUE(tunneltest::SendAll(fd, bytes));
            }
            fds.push_back(fd);
        }
        if (program.answers) {
            EXPECT_EQ(ReadSome(fds[0], 12, 5s).substr(0, 12), "SIP/2.0 200 ");
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            EXPECT_TRUE(tunneltest::ClosedWithin(fds[i], 20s)) << "connection " << i << " still open";
            ::close(fds[i]);
        }
        EXPECT_LE(DescriptorsSettleTo(program.pid, before, 5s), before);
    }
}

// A connection attempt that gives up after the patience; -1 then.
int ConnectTcpWithin(int port, std::chrono::milliseconds patience) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        connected = ::poll(&entry, 1, static_cast<int>(patience.count())) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
    }
    if (!connected) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, 0);
    return fd;
}

// More silent connections than the driver may hold descriptors: it sheds
// them rather than stop taking connections (or spin), and a caller's
// request over a fresh connection is answered.
TEST_F(HostileInput, SilentConnectionsCannotUseUpTheDescriptors) {
    std::unique_ptr<ConsoleDriver> limited;
    ASSERT_TRUE(StartOnFreePorts(limited, "dave", "/usr/bin/prlimit", [&](int sipPort, int rtp) {
        return std::vector<std::string>{"--nofile=256:256", TEVRA_CONSOLE_DRIVER, "--user", "dave", "--password",
                                        kPassword, "--domain", Domain(), "--sip-port", std::to_string(sipPort),
                                        "--rtp-ports", std::to_string(rtp) + "-" + std::to_string(rtp + 19)};
    }));
    const int port = SipPort(*limited);
    std::vector<int> silent;
    for (int i = 0; i < 400; ++i) {
        const int fd = ConnectTcpWithin(port, 3s);
        if (fd < 0) break;
        silent.push_back(fd);
    }
    EXPECT_EQ(silent.size(), 400u) << "connections were no longer taken";
    int fd = ConnectTcpWithin(port, 10s);
    ASSERT_GE(fd, 0);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(tunneltest::SendAll(fd, "OPTIONS sip:" + target +
                                " SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.1:9;branch=z9hG4bK-fresh\r\nMax-Forwards: 70\r\n"
                                "To: <sip:" + target + ">\r\nFrom: <sip:f@127.0.0.1>;tag=f1\r\nCall-ID: fresh\r\n"
                                "CSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_EQ(ReadSome(fd, 12, 10s).substr(0, 12), "SIP/2.0 200 ");
    ::close(fd);
    for (int s : silent) ::close(s);
}

TEST_F(HostileInput, RequestsGetTheAnswersRfc3261Gives) {
    StartEngine();
    StartPhone();
    StartTunnel();
    if (HasFatalFailure()) return;
    int rings = 0;
    for (const Torture& c : TortureCases()) {
        SCOPED_TRACE(c.what);
        if (c.userAgent == kRings) {
            ++rings;
            EXPECT_EQ(FinalAnswer(SipPort(*phone_), c.text), 0) << "phone-engine driver";
        } else if (c.userAgent) {
            EXPECT_EQ(FinalAnswer(SipPort(*engine_), c.text), c.userAgent) << "call-engine driver";
            EXPECT_EQ(FinalAnswer(SipPort(*phone_), c.text), c.userAgent) << "phone-engine driver";
        }
        if (c.tunnel) {
            EXPECT_EQ(FinalAnswer(tunnel_.sipPort, c.text), c.tunnel) << "tunnel service";
        }
    }
    // Only what should ring rang: the INVITE that no one could read made no call.
    EXPECT_EQ(engine_->Count("newcall"), 0) << engine_->Transcript();
    EXPECT_EQ(phone_->Count("call line 0 state RingingIn") > 0, rings > 0) << phone_->Transcript();
    EXPECT_EQ(phone_->Count("call line 1"), 0) << phone_->Transcript();
}

TEST_F(HostileInput, CallersWhoVanishWhileRingingGiveTheLinesBackAtTheRingLimit) {
    // Long enough that the fourth caller comes while all three still ring,
    // however slowly a loaded machine or a sanitizer build takes them.
    StartPhone({"--ring-limit", "10"});
    if (HasFatalFailure()) return;
    const int port = SipPort(*phone_);
    const size_t before = Descriptors(phone_->Pid());
    // Three callers take the three lines and vanish; meanwhile a fourth
    // finds every line busy.
    auto vanished = std::async(std::launch::async, [port] { return VanishingInvites(port, 3, 30s); });
    ASSERT_TRUE(phone_->WaitFor("call line 2", 1, 8000)) << phone_->Transcript();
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


// A hello that proves the service's password, under a name of the
// sender's choosing.
std::string HelloFrame(const std::string& name, const std::string& password) {
    auto hello = tunnel::wire::MakeHello(7, name, password,
                                         std::chrono::duration_cast<std::chrono::seconds>(
                                             std::chrono::system_clock::now().time_since_epoch())
                                             .count());
    std::vector<uint8_t> bytes = tunnel::wire::EncodeHello(*hello);
    return Framed(std::string(bytes.begin(), bytes.end()));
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
        int fd = tunneltest::ConnectLoopback(static_cast<uint16_t>(tunnel_.listenPort));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(tunneltest::SendAll(fd, HelloFrame("Stranger", tunnel_.password)));
        // Taken once the service's keep-alives start.
        if (i % 2) {
            ASSERT_FALSE(ReadSome(fd, tunnel::wire::kKeepAliveFrame.size(), 5s).empty()) << tunnel_.Log();
        }
        tunneltest::SendAll(fd, broken[(i / 2) % 4]);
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

// A phone at the far site that is always busy: every INVITE it gets over
// UDP is answered 486, everything else is ignored.
class BusyPhone {
public:
    BusyPhone() {
        fd_ = siptest::BindLoopbackUdp(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~BusyPhone() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int answered() const { return answered_; }

private:
    void run() {
        while (!stop_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 100) != 1) continue;
            char buffer[8192];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
            const std::string request(buffer, n > 0 ? static_cast<size_t>(n) : 0);
            if (request.rfind("INVITE ", 0) != 0) continue;
            std::string answer = "SIP/2.0 486 Busy Here\r\n";
            for (size_t at = request.find("\r\n") + 2, next; (next = request.find("\r\n", at)) != std::string::npos && next > at;
                 at = next + 2) {
                const std::string line = request.substr(at, next - at);
                for (const char* name : {"Via:", "From:", "To:", "Call-ID:", "CSeq:"})
                    if (line.rfind(name, 0) == 0) answer += line + (std::string(name) == "To:" ? ";tag=busy" : "") + "\r\n";
            }
            answer += "Content-Length: 0\r\n\r\n";
            ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
            ++answered_;
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

TEST_F(HostileInput, AuthenticatedGarbageBesideARealOfficeLeavesNoThreadOrDescriptor) {
    // The far service with a real office connected, and a busy phone at its
    // site that answers the INVITEs strangers send through it.
    BusyPhone phone;
    tunneltest::BridgeService office;
    tunnel_.home = dir_ + "/far";
    office.home = dir_ + "/office";
    ASSERT_TRUE(tunneltest::StartBridgePair(tunnel_, office));
    ASSERT_TRUE(tunnel_.WaitForLog("identifying as 7[Office]")) << tunnel_.Log();
    const pid_t pid = tunnel_.process->Pid();
    const std::string target = "127.0.0.1:" + std::to_string(phone.port());
    const std::string sdp =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n";
    auto request = [&](const std::string& method, int n, const std::string& body) {
        const std::string id = "garbage-" + std::to_string(n);
        return method + " sip:u@" + target + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-" + id +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:s@127.0.0.1>;tag=" + id + "\r\nTo: <sip:u@" + target +
               ">\r\nCall-ID: " + id + "\r\nCSeq: 1 " + method + "\r\nContact: <sip:s@127.0.0.1:9>\r\n" +
               (body.empty() ? "" : "Content-Type: application/sdp\r\n") +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // What a fuzzer sends after a valid hello (and, for the last two, in
    // place of one): the stream as the connection carries it.
    const int kKinds = 10;
    auto stream = [&](int kind, int n) {
        const std::string hello = HelloFrame("Stranger", tunnel_.password);
        switch (kind) {
        case 0: return hello;                                                   // nothing more
        case 1: return hello + std::string("\x10\x00\x00\x00", 4);             // a header that is no header
        case 2: return hello + std::string("\x40\x00\xbf\xff", 4) + "Sip0INV";  // a frame cut short
        case 3: return hello + Framed("Sip0" + request("INVITE", n, sdp));      // a call with an offer
        case 4: return hello + Framed("Sip0" + request("OPTIONS", n, ""));
        case 5: return hello + Framed("RTP0" + std::string("\x0a\0\0\0", 4) + "1.2.3.4:5" + std::string(1, '\0') +
                                      "\x80\x00media-for-no-session");      // media of no session
        case 6: return hello + Framed("Zzz9whatever");                         // a kind nobody handles
        case 7: return hello + Framed("Sip0SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bK-none\r\n"
                                      "Content-Length: 0\r\n\r\n");           // an answer to nothing
        case 8: return hello.substr(0, hello.size() / 2);                      // a hello cut short
        default: return std::string();                                         // not a word
        }
    };
    std::this_thread::sleep_for(1s);
    const size_t fdsBefore = Descriptors(pid), threadsBefore = Threads(pid);
    // 600 strangers, six at a time from addresses of their own: each
    // connects, sends, and closes at once or keeps the connection open until
    // all are done.
    std::vector<std::vector<int>> held(6);
    std::vector<std::thread> workers;
    for (int w = 0; w < 6; ++w)
        workers.emplace_back([&, w] {
            const std::string from = "127.0.3." + std::to_string(w + 1);
            for (int i = w; i < 600; i += 6) {
                int fd = tunneltest::ConnectFrom(from, tunnel_.listenPort);
                if (fd < 0) continue;
                tunneltest::SendAll(fd, stream(i % kKinds, i));
                if (i % 3 == 0) ::close(fd);
                else held[static_cast<size_t>(w)].push_back(fd);
            }
        });
    for (std::thread& worker : workers) worker.join();
    std::this_thread::sleep_for(1s);
    for (const std::vector<int>& fds : held)
        for (int fd : fds) ::close(fd);
    const auto end = std::chrono::steady_clock::now() + 20s;
    while ((Threads(pid) > threadsBefore || Descriptors(pid) > fdsBefore) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(100ms);
    EXPECT_LE(Threads(pid), threadsBefore);
    EXPECT_LE(Descriptors(pid), fdsBefore);
    EXPECT_GT(phone.answered(), 0) << "no INVITE reached the far site";
    // The real office's tunnel stayed up all along.
    EXPECT_EQ(tunnel_.Log().find("Tunnel Office with ID=7 has been"), std::string::npos);
    EXPECT_EQ(office.Stop(), 0);
}

TEST_F(HostileInput, SilentConnectionsDoNotKeepTheRealOfficeOut) {
    tunneltest::BridgeService office;
    tunnel_.home = dir_ + "/far";
    office.home = dir_ + "/office";
    ASSERT_TRUE(tunneltest::StartBridgePair(tunnel_, office));
    ASSERT_TRUE(tunnel_.WaitForLog("identifying as 7[Office]")) << tunnel_.Log();
    EXPECT_EQ(office.Stop(), 0);
    // Strangers connect and say nothing, each for two seconds: from the
    // office's own address (as from behind the same NAT) and from fifty
    // others, a hundred connections a second each way.
    std::atomic<bool> stop{false};
    auto flood = [&](bool fromOffice) {
        std::vector<std::pair<std::chrono::steady_clock::time_point, int>> open;
        for (int n = 0; !stop; ++n) {
            const auto now = std::chrono::steady_clock::now();
            while (!open.empty() && open.front().first < now) {
                ::close(open.front().second);
                open.erase(open.begin());
            }
            const std::string from = fromOffice ? "127.0.0.1" : "127.0.4." + std::to_string(1 + n % 50);
            if (int fd = tunneltest::ConnectFrom(from, tunnel_.listenPort); fd >= 0) open.emplace_back(now + 2s, fd);
            std::this_thread::sleep_for(10ms);
        }
        for (auto& [until, fd] : open) ::close(fd);
    };
    std::thread sameAddress(flood, true), otherAddresses(flood, false);
    std::this_thread::sleep_for(3s);
    // The office comes back in the middle of it and gets in at its first try.
    ASSERT_TRUE(office.Start());
    const bool accepted = tunnel_.WaitForLog("identifying as 7[Office]", 2, 30s);
    stop = true;
    sameAddress.join();
    otherAddresses.join();
    EXPECT_TRUE(accepted) << office.Log();
    EXPECT_EQ(tunneltest::Count(office.Log(), "Attempting to connect tunnel"), 1u) << office.Log();
    EXPECT_EQ(office.Stop(), 0);
}

}  // namespace
}  // namespace e2e
