/*
 * Runs ConnMgr end to end over loopback sockets. Service builds a manager from an ini file with a
 * factory that makes TestBridge objects, waits for its listener port, and terminates it on
 * destruction. One test connects two services and checks that messages cross both ways and that
 * the outbound side reconnects by itself. Another feeds raw hello frames to a listener and checks
 * which connections are kept and which refusal each logs. The rest check that acceptance is logged
 * only after the bridge has the tunnel, and that nothing listens without bridges. Log text is read
 * back from the file that kLogConfig sets up.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoggerFixture.h"
#include "LoopbackSockets.h"
#include "TestBridge.h"
#include "tunnel/conn/ConnMgr.h"
#include "tunnel/config/ConfigImpl.h"
#include "tunnel/wire/Frame.h"

using ::testing::HasSubstr;
using namespace tunneltest;
using tunnel::BridgeHolder;
using tunnel::ConnMgr;

namespace {

// Sends the Main log output to t.log and prefixes each line with the method name and ": ", which
// the expected lines such as "ConnMgr::processConnection: " rely on.
const char* kLogConfig =
    "[TevraTunnel\\Logger\\Outputs\\]\nMain=1\n"
    "[TevraTunnel\\Logger\\Outputs\\Main]\nFile=t.log\nFormat=\"$Method: \"\n";

// One tunnel service: a connection manager over a configuration file, with
// test bridges.
class Service {
public:
    Service(const TempDir& dir, const std::string& name, const std::string& ini)
        : manager_([this](const std::string&) {
              auto* bridge = new TestBridge();
              BridgeHolder holder(bridge);
              made_.push_back(holder);
              last_ = bridge;
              return holder;
          }) {
        // Registered before Initialize, which builds the bridges from the configuration.
        RegisterTestSipCreator();
        manager_.Initialize(MTObjects::THolder<tunnel::IConfig>(new tunnel::ConfigImpl(dir.Write(name, ini))));
    }
    ~Service() { manager_.Terminate(); }

    // The listener's port once it listens; 0 if it never does.
    uint16_t Port() {
        // Polls every 100 ms for up to 300 tries, about 30 seconds.
        for (int i = 0; i < 300 && manager_.listeningPort() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return manager_.listeningPort();
    }
    TestBridge& bridge() { return *last_; }
    // Lets a test terminate before it reads the log; the destructor still calls Terminate
    // afterwards.
    void Stop() { manager_.Terminate(); }

private:
    // Declared before manager_, so both already exist when the factory runs during Initialize, and
    // both are destroyed only after manager_.
    std::vector<BridgeHolder> made_;
    TestBridge* last_ = nullptr;
    ConnMgr manager_;
};

std::string ListenerIni(uint16_t port, const std::string& bridges) {
    // Each service here has one bridge, Office, and listens on 127.0.0.1. Port 0 leaves the choice
    // of port to the system, and Port() reads it back.
    return "[Bridge]\nListenIP=127.0.0.1\nListenPort=" + std::to_string(port) + "\nBridges=Office\n" + bridges;
}

// The local port of a connected socket. This is the peer port the service logs for that
// connection, and it fills "%p" in the expected lines.
uint16_t LocalPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

std::string HelloFrame(uint32_t id, const std::string& name, const std::string& password) {
    // Stamped with UnixNow() and then encoded; callers still wrap the result with Frame before
    // writing it.
    auto hello = tunnel::wire::MakeHello(id, name, password, UnixNow());
    std::vector<uint8_t> bytes = tunnel::wire::EncodeHello(*hello);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(TunnelConnMgr, TwoServicesConnectProveTheirPasswordsAndReconnect) {
    LoggerFixture log(kLogConfig);
    TempDir dir;
    // The far service only listens. The near one has the same ID and password plus a TunnelAddr
    // and TunnelPort pointing at far's port, so near connects out and far attaches the tunnel.
    auto far = std::make_unique<Service>(dir, "far.ini", ListenerIni(0, "[Office]\nID=5\nPassword=pw\n"));
    uint16_t port = far->Port();
    ASSERT_NE(port, 0);
    Service near(dir, "near.ini",
                 ListenerIni(0, "[Office]\nID=5\nPassword=pw\nTunnelAddr=127.0.0.1\nTunnelPort=" +
                                    std::to_string(port) + "\n"));
    ASSERT_TRUE(far->bridge().WaitFor("attached"));
    ASSERT_TRUE(near.bridge().WaitFor("connected out"));
    // A message goes from near to far, and a reply comes back the other way.
    EXPECT_TRUE(near.bridge().Send("Sip0-INVITE"));
    EXPECT_TRUE(far->bridge().WaitFor("Sip0-INVITE"));
    EXPECT_TRUE(far->bridge().Send("Sip0-200 OK"));
    EXPECT_TRUE(near.bridge().WaitFor("Sip0-200 OK"));

    // The far service goes away; the near one notices and, once the far one is
    // back on its port, connects again on its own.
    far.reset();
    ASSERT_TRUE(near.bridge().WaitFor("disconnected"));
    // This time the port is given explicitly, so the address near is configured with reaches the
    // new far service.
    far = std::make_unique<Service>(dir, "far2.ini", ListenerIni(port, "[Office]\nID=5\nPassword=pw\n"));
    ASSERT_EQ(far->Port(), port);
    EXPECT_TRUE(far->bridge().WaitFor("attached"));
    // Near reconnects on its own within the wait given here.
    EXPECT_TRUE(near.bridge().WaitFor("connected out", 2));
    EXPECT_TRUE(near.bridge().Send("Sip0-BYE"));
    EXPECT_TRUE(far->bridge().WaitFor("Sip0-BYE"));

    far.reset();
    near.Stop();
    log.Close();
    std::string text = log.Read("t.log");
    size_t accepted = 0;
    // Each far service accepts near once, so the line must appear exactly twice: once for the
    // first far service and once for its replacement.
    for (size_t at = text.find("identifying as 5[Office]"); at != std::string::npos;
         at = text.find("identifying as 5[Office]", at + 1))
        ++accepted;
    EXPECT_EQ(accepted, 2u);
    EXPECT_THAT(text, HasSubstr("ConnMgr::processConnection: Accepted tunnel request from 127.0.0.1:"));
    EXPECT_THAT(text, HasSubstr("ConnMgr::thread: Tunnel is now listening for incoming TCP connections on 127.0.0.1:" +
                                std::to_string(port) + "\n"));
    EXPECT_THAT(text, HasSubstr("ConnMgr::thread: ConnMgr thread stopped\n"));
}

// The cases run in order against one service. Each one connects anew, writes its hello if it has
// one, and checks whether the connection is kept and which log line it added.
TEST(TunnelConnMgr, HellosAreCheckedInOrderAndRefusalsLogged) {
    LoggerFixture log(kLogConfig);
    TempDir dir;
    // Office (5) accepts from anywhere; Branch (6) only from 127.0.0.2.
    Service service(dir, "svc.ini",
                    "[Bridge]\nListenIP=127.0.0.1\nBridges=Office Branch\n[Office]\nID=5\nPassword=pw\n"
                    "[Branch]\nID=6\nPassword=pw6\nTunnelAddr=127.0.0.2\nTunnelPort=9\n");
    uint16_t port = service.Port();
    ASSERT_NE(port, 0);
    // The same bytes are sent twice: the first case has them accepted, and the next one has them
    // refused.
    const std::string accepted = HelloFrame(5, "Raw", "pw");

    struct Case {
        const char* what;
        std::string hello;  // empty: the peer sends nothing
        bool stays;         // the connection is kept (accepted)
        std::string line;   // the log line it leaves, "%p" standing for the peer's port
    } cases[] = {
        {"accepted", accepted, true, "Accepted tunnel request from 127.0.0.1:%p identifying as 5[Raw]\n"},
        {"the same hello again", accepted, false,
         "Tunnel connection authentication failed! Requested by 127.0.0.1:%p identifying as Raw and ID 5\n"},
        {"wrong password", HelloFrame(5, "Raw", "guess"), false,
         "Tunnel connection authentication failed! Requested by 127.0.0.1:%p identifying as Raw and ID 5\n"},
        {"unknown bridge, name escaped", HelloFrame(9, "Ra\nw", "pw"), false,
         "Tunnel connection not found! Requested by 127.0.0.1:%p identifying as Ra\\x0Aw and ID 9\n"},
        {"other address", HelloFrame(6, "Raw", "pw6"), false,
         "Tunnel request rejected! Request by 127.0.0.1:%p identifying as Raw and ID 6 rejected due different IP\n"},
        {"ID 0", HelloFrame(0, "Raw", "pw"), false, ""},
        {"silent", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = ConnectLoopback(port);
        ASSERT_GE(fd, 0);
        std::string peerPort = std::to_string(LocalPort(fd));
        // The log size before this case, so that only the lines this connection adds are checked.
        size_t logBefore = log.Read("t.log").size();
        if (!c.hello.empty()) {
            ASSERT_TRUE(WriteBytes(fd, Frame(c.hello)));
        }
        std::string line = c.line;
        // Puts the peer's port in place of "%p".
        if (size_t at = line.find("%p"); at != std::string::npos) line.replace(at, 2, peerPort);
        if (c.stays) {
            // Kept: the acceptance is logged and the connection stays open.
            for (int i = 0; i < 300 && log.Read("t.log").find(line) == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // A kept connection starts sending keep-alives, so the first eight bytes read are one
            // keep-alive frame.
            EXPECT_EQ(ReadBytes(fd, 8), std::vector<uint8_t>(tunnel::wire::kKeepAliveFrame.begin(),
                                                             tunnel::wire::kKeepAliveFrame.end()));
        } else {
            // Closed without a word: nothing but keep-alives before the close.
            EXPECT_EQ(ReadFramesUntilClose(fd), std::vector<std::string>{});
        }
        std::string added = log.Read("t.log").substr(logBefore);
        if (line.empty()) {
            // Every refusal line begins with "Tunnel", so finding no "processConnection: T" in the
            // added text means nothing was logged for ID 0 or for the silent peer.
            EXPECT_THAT(added, ::testing::Not(HasSubstr("ConnMgr::processConnection: T")));
        } else {
            EXPECT_THAT(added, HasSubstr("ConnMgr::processConnection: " + line));
        }
        ::close(fd);
    }
    service.Stop();
    log.Close();
}

// A tunnel is logged accepted only once its bridge has it: a request sent
// on the strength of that line goes through the tunnel, where one sent
// before the bridge had it was answered 503 as if none were up.
TEST(TunnelConnMgr, ATunnelIsLoggedAcceptedOnlyOnceItsBridgeHasIt) {
    LoggerFixture log(kLogConfig);
    TempDir dir;
    const std::string line = "ConnMgr::processConnection: Accepted tunnel request from 127.0.0.1:";
    // -1 means OnAttach never ran, which fails the check against 0. Otherwise the callback sets it
    // to 1 or 0, depending on whether the acceptance line was already in the log when the bridge
    // got the tunnel.
    std::atomic<int> loggedBeforeAttached{-1};
    Service service(dir, "svc.ini", ListenerIni(0, "[Office]\nID=5\nPassword=pw\n"));
    const uint16_t port = service.Port();
    ASSERT_NE(port, 0);
    service.bridge().OnAttach([&] { loggedBeforeAttached = log.Read("t.log").find(line) != std::string::npos; });
    const int fd = ConnectLoopback(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WriteBytes(fd, Frame(HelloFrame(5, "Raw", "pw"))));
    ASSERT_TRUE(service.bridge().WaitFor("attached"));
    EXPECT_EQ(loggedBeforeAttached, 0);
    // The acceptance line may be written just after attaching, so the test waits for it here.
    for (int i = 0; i < 300 && log.Read("t.log").find(line) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(log.Read("t.log"), HasSubstr(line));
    ::close(fd);
    service.Stop();
    log.Close();
}

TEST(TunnelConnMgr, WithoutBridgesNothingListens) {
    LoggerFixture log(kLogConfig);
    TempDir dir;
    {
        // The file lists no bridges, and the factory returns only an empty holder.
        ConnMgr manager([](const std::string&) { return BridgeHolder(); });
        manager.Initialize(MTObjects::THolder<tunnel::IConfig>(
            new tunnel::ConfigImpl(dir.Write("none.ini", "[Bridge]\nListenIP=127.0.0.1\n"))));
        // Checked right after Initialize, without waiting, because no listener is started.
        EXPECT_EQ(manager.listeningPort(), 0);
    }
    // The manager's scope has ended, so all its log lines are written before the log is closed and
    // read.
    log.Close();
    EXPECT_THAT(log.Read("t.log"), HasSubstr("ConnMgr::Initialize: *!* There are no Bridges defined *!*\n"));
}
