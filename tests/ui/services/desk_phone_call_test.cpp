/*
 * Tests the desk-phone call trigger at three levels. The first builds the URL, encodes each value,
 * checks the server text and shortens reply text. The second sends a blocking HTTP GET to a
 * loopback server. The third is the asynchronous CallTrigger, which returns each result as a job
 * posted to a caller-supplied function. Jobs plays the GUI thread: the trigger posts into it, and
 * the test runs the jobs in posting order with RunOne. LogCapture gathers the log lines so a test
 * can check that the PIN never appears in them.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/Log.h"
#include "tests/support/LogCapture.h"
#include "tests/ui/services/LoopbackHttpServer.h"
#include "ui/services/DeskPhoneCall.h"

namespace {

using namespace std::chrono_literals;

// The loopback server is reached directly even where the machine names an
// HTTP proxy (set before any test thread exists).
const bool kDirect = [] { return ::setenv("NO_PROXY", "*", 1) == 0; }();

// The server text includes the loopback port, and the trailing true selects the /IVR/ path, as the
// HTTP test's request line shows; the pin "12#4&" holds characters that must be percent-encoded.
deskphone::Request CallTo(int port, const std::string& number) {
    return {"127.0.0.1:" + std::to_string(port), "201", "12#4&", number, true};
}

// The stand-in for the GUI thread's queue.
class Jobs {
public:
    void Post(std::function<void()> job) {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        // Waking the waiter after the push, still under the lock, means RunOne sees the job as
        // soon as it wakes.
        posted_.notify_all();
    }
    // Waits (generously) for one job and runs it here.
    bool RunOne() {
        std::function<void()> job;
        {
            std::unique_lock guard(lock_);
            // RunOne gives up after 60 s without a job, so a lost callback fails the test instead
            // of hanging it.
            if (!posted_.wait_for(guard, 60s, [&] { return !jobs_.empty(); })) return false;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs outside the lock, so it can post further jobs without deadlocking.
        job();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<std::function<void()>> jobs_;
};

TEST(DeskPhoneUrl, FieldsInOrderAndEveryValueEncoded) {
    deskphone::Request request{"pbx.example.org", "201", "12 34", "#31&x=1", false};
    // "12 34" becomes 12%2034, and "#31&x=1" becomes %2331%26x%3D1, so the number cannot add a
    // query field of its own; the log form shows the pin as ***.
    EXPECT_EQ(deskphone::BuildUrl(request),
              "http://pbx.example.org:5484/PbxAPI.aspx?func=make_call&from=201&pin=12%2034&to=%2331%26x%3D1");
    EXPECT_EQ(deskphone::UrlForLog(request),
              "http://pbx.example.org:5484/PbxAPI.aspx?func=make_call&from=201&pin=***&to=%2331%26x%3D1");
    // A server text with the SIP port: the trigger's own port replaces it.
    for (const auto& [server, host] : std::vector<std::pair<std::string, std::string>>{
             {"pbx.example:5060", "pbx.example"}, {"10.0.0.5:5070", "10.0.0.5"}, {"[fe80::1]:5060", "[fe80::1]"}}) {
        request.server = server;
        EXPECT_EQ(deskphone::BuildUrl(request).substr(0, 7 + host.size() + 20),
                  "http://" + host + ":5484/PbxAPI.aspx?fu")
            << server;
    }
    // With useIIS the URL keeps the server's default port, and the path gains /IVR/ in place of
    // :5484.
    request.useIIS = true;
    request.server = "10.0.0.5";
    EXPECT_EQ(deskphone::BuildUrl(request),
              "http://10.0.0.5/IVR/PbxAPI.aspx?func=make_call&from=201&pin=12%2034&to=%2331%26x%3D1");
    // ü is encoded byte by byte as %C3%BC; '*', '+' and the parentheses are encoded, while '~'
    // stays as it is.
    EXPECT_EQ(deskphone::PercentEncode("+49 (30) ü*~"), "%2B49%20%2830%29%20%C3%BC%2A~");
}

TEST(DeskPhoneUrl, OnlyAPlainHostIsAServer) {
    for (const char* good : {"pbx", "pbx.example.org", "10.0.0.5", "pbx:8080", "[::1]", "[fe80::1]:80"}) {
        EXPECT_TRUE(deskphone::IsPlainServer(good)) << good;
    }
    // Each rejected server also makes BuildUrl return an empty string, so no request goes out with
    // a path, user info, a space, an empty or out-of-range port, or an unclosed bracket.
    for (const char* bad : {"", "evil.example/x?", "user@pbx", "pbx x", "pbx#", "pbx:", "pbx:99999", ":80", "[::1",
                            "pbx:80/path"}) {
        EXPECT_FALSE(deskphone::IsPlainServer(bad)) << bad;
        EXPECT_EQ(deskphone::BuildUrl({bad, "1", "2", "3", false}), "") << bad;
    }
}

TEST(DeskPhoneReply, ShownAsPlainTextOfAtMost2048Bytes) {
    // CR, LF and tab each become one space, and markup stays as literal text.
    EXPECT_EQ(deskphone::PlainReplyText("Call queued\r\n<b>ok</b>\t"), "Call queued  <b>ok</b> ");
    // A cut at 2048 bytes would split the two-byte character, so the whole character is dropped,
    // leaving 2047 bytes.
    std::string utf8Cut = std::string(2047, 'a') + "\xC3\xBC";  // the cut falls inside the last character
    EXPECT_EQ(deskphone::PlainReplyText(utf8Cut), std::string(2047, 'a'));
    // The lone byte is not valid UTF-8, so it is read as Windows-1252 and comes back as its
    // two-byte UTF-8 form.
    EXPECT_EQ(deskphone::PlainReplyText("caf\xE9"), "caf\xC3\xA9");  // Windows-1252
}

TEST(DeskPhoneHttp, ALongReplyIsCutAndTheNumberArrivesEncoded) {
    std::string body(5000, 'r');
    LoopbackHttpServer server(LoopbackHttpServer::Response(200, body));
    ASSERT_NE(server.Port(), 0);
    testsupport::LogCapture log;
    deskphone::Request request = CallTo(server.Port(), "*31#&x=1");
    deskphone::Result result = deskphone::HttpGet(deskphone::BuildUrl(request), {});
    EXPECT_TRUE(result.ok);
    // The 5000-byte body comes back as its first 2048 bytes, and the result still counts as ok.
    EXPECT_EQ(result.reply, std::string(2048, 'r'));
    ASSERT_EQ(server.RequestLines().size(), 1u);
    // On the wire both the pin and the number arrive percent-encoded in the request line.
    EXPECT_EQ(server.RequestLines()[0],
              "GET /IVR/PbxAPI.aspx?func=make_call&from=201&pin=12%234%26&to=%2A31%23%26x%3D1 HTTP/1.1");
}

TEST(DeskPhoneHttp, FailuresOfEveryKind) {
    // Both time limits are two seconds, so the case with the silent server ends quickly.
    deskphone::HttpOptions quick{2000ms, 2000ms};
    {
        LoopbackHttpServer server(LoopbackHttpServer::Response(500, "Internal error page"));
        EXPECT_FALSE(deskphone::HttpGet(deskphone::BuildUrl(CallTo(server.Port(), "1")), quick).ok) << "status 500";
    }
    {
        LoopbackHttpServer server(LoopbackHttpServer::Response(200, ""));
        // A success status with an empty body still counts as a failure.
        EXPECT_FALSE(deskphone::HttpGet(deskphone::BuildUrl(CallTo(server.Port(), "1")), quick).ok) << "empty body";
    }
    {
        LoopbackHttpServer server("");  // accepts, never answers
        EXPECT_FALSE(deskphone::HttpGet(deskphone::BuildUrl(CallTo(server.Port(), "1")), quick).ok) << "no answer";
        // The server saw the request, so this failure comes from the time-out and not from a
        // refused connection.
        EXPECT_EQ(server.RequestLines().size(), 1u);
    }
    {
        // A port nobody listens on: bound and closed again.
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
        ::close(fd);
        EXPECT_FALSE(deskphone::HttpGet(deskphone::BuildUrl(CallTo(ntohs(address.sin_port), "1")), quick).ok)
            << "no listener";
    }
}

// The calls go to an answering server, a silent server and a server text that fails the plain-host
// check. The results must arrive in call order, and both failures must carry an empty reply.
TEST(DeskPhoneTrigger, ResultsReachTheExecutorInOrderAndThePinIsNeverLogged) {
    LoopbackHttpServer good(LoopbackHttpServer::Response(200, "Calling 31"));
    LoopbackHttpServer silent("");
    testsupport::LogCapture log;
    Jobs gui;
    std::vector<std::pair<bool, std::string>> results;
    {
        deskphone::CallTrigger trigger([&](std::function<void()> job) { gui.Post(std::move(job)); }, {2000ms, 2000ms});
        auto record = [&](const deskphone::Result& r) { results.emplace_back(r.ok, r.reply); };
        trigger.MakeCall(CallTo(good.Port(), "31"), record);
        trigger.MakeCall(CallTo(silent.Port(), "32"), record);
        trigger.MakeCall({"bad/server", "201", "12#4&", "33", true}, record);
        // Each call's result comes back as one posted job, so exactly three RunOne calls deliver
        // all of them before the trigger goes out of scope.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(gui.RunOne());
    }
    EXPECT_EQ(results, (std::vector<std::pair<bool, std::string>>{{true, "Calling 31"}, {false, ""}, {false, ""}}));
    auto lines = log.Lines();
    EXPECT_FALSE(lines.empty());
    // Neither the raw pin nor its encoded form may appear in any captured log line.
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("12#4&"), std::string::npos) << line;
        EXPECT_EQ(line.find("12%234%26"), std::string::npos) << line;
    }
}

TEST(DeskPhoneTrigger, EndingTheTriggerCancelsARequestInFlight) {
    LoopbackHttpServer silent("");
    Jobs gui;
    bool called = false;
    {
        // The total time-out is far away; destruction must not wait for it.
        deskphone::CallTrigger trigger([&](std::function<void()> job) { gui.Post(std::move(job)); }, {60s, 600s});
        trigger.MakeCall(CallTo(silent.Port(), "1"), [&](const deskphone::Result&) { called = true; });
        // Waits up to about 20 s until the silent server has recorded the request, so the trigger
        // is destroyed while the request is still in flight.
        for (int i = 0; i < 400 && silent.RequestLines().empty(); ++i) std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(called);
}

}  // namespace
