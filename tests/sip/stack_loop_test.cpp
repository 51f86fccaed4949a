// The stack thread's loop and the stack's life: failure counting, dropped
// exceptions, a taken port, shutdown, and the library's log file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "RawPeer.h"
#include "SipTestPeers.h"
#include "engine/sip/ResipExternalLogger.h"
#include "engine/sip/Stack.h"
#include "engine/sip/StackLoop.h"
#include "platform/Log.h"
#include "platform/MonotonicClock.h"
#include "tests/support/ThreadCosts.h"

namespace {

// Table rows print as their names in test listings.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

struct LoopCase {
    const char* name;
    int failuresBeforeSuccess;  // -1: fail forever
    bool survives;
};

class StackLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(StackLoop, CountsConsecutiveWaitFailures) {
    std::atomic<bool> stop{false};
    int passes = 0;
    int successes = 0;
    bool result = sipstack::RunStackLoop(stop, [&] {
        ++passes;
        int n = GetParam().failuresBeforeSuccess;
        if (n < 0 || passes <= n) return false;
        if (++successes == 3) stop = true;
        return true;
    });
    EXPECT_EQ(result, GetParam().survives);
    if (!GetParam().survives) {
        EXPECT_EQ(passes, sipstack::kMaxWaitFailures + 1);
    }
}

TEST(StackLoopDeath, IsLogged) {
    std::vector<std::string> lines;
    platform::SetLogSink([&](int, const std::string& line) { lines.push_back(line); });
    std::atomic<bool> stop{false};
    EXPECT_FALSE(sipstack::RunStackLoop(stop, [] { return false; }));
    platform::SetLogSink(nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("* SIP stack thread ended()", 0), 0u);
}

const LoopCase kLoops[] = {
    {"TenFailuresThenSuccess", 10, true},
    {"NoFailure", 0, true},
    {"ElevenFailuresEndIt", -1, false},
};

INSTANTIATE_TEST_SUITE_P(Table, StackLoop, ::testing::ValuesIn(kLoops),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StackLoopExceptions, AreDroppedAndTheLoopGoesOn) {
    std::atomic<bool> stop{false};
    int passes = 0;
    EXPECT_TRUE(sipstack::RunStackLoop(stop, [&]() -> bool {
        ++passes;
        if (passes == 1) throw std::runtime_error("bad message");
        if (passes == 2) throw 42;
        stop = true;
        return true;
    }));
    EXPECT_EQ(passes, 3);
}

TEST(StackLife, TakenPortThrowsAndLeavesNoStack) {
    int port = siptest::FreePort();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_THROW(Stack::CreateOn("127.0.0.1", port, false), std::runtime_error);
    EXPECT_EQ(Stack::Instance(), nullptr);
    EXPECT_FALSE(Stack::Execute([] {}));
    EXPECT_TRUE(Stack::Shutdown());
    close(s);
}

TEST(StackLife, RunsCommandsInOrderAndInlineOnItsThread) {
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", siptest::FreePort(), false));
    std::vector<int> order;
    for (int i = 0; i < 5; ++i) Stack::Post([&order, i] { order.push_back(i); });
    bool inlineRan = false;
    ASSERT_TRUE(Stack::Execute([&] {
        EXPECT_TRUE(Stack::OnStackThread());
        // A callback calling a line operation runs it at once, without waiting on itself.
        EXPECT_TRUE(Stack::Execute([&] { inlineRan = true; }));
    }));
    EXPECT_TRUE(inlineRan);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_FALSE(Stack::OnStackThread());
    EXPECT_TRUE(Stack::Shutdown());
    EXPECT_EQ(Stack::Instance(), nullptr);
    EXPECT_FALSE(Stack::Execute([] {}));
}

// A phone that sits registered all day must not spend it waking up: the stack
// thread sleeps until a socket, a library timer or a queued command needs it,
// and a command still wakes it at once.
TEST(StackLife, SleepsWhileIdleAndWakesForACommand) {
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", siptest::FreePort(), false));
    ASSERT_TRUE(Stack::Execute([] {}));  // the thread is in its loop
    platform::SleepMs(200);
    const uint64_t before = testsupport::CostOf("SIP stack").wakeUps;
    platform::SleepMs(1000);
    // The library may keep a timer of its own; stepping on a clock of ours
    // would show ten wake-ups a second here.
    EXPECT_LE(testsupport::CostOf("SIP stack").wakeUps - before, 3u);
    std::atomic<bool> ran{false};
    Stack::Post([&ran] { ran = true; });
    for (int i = 0; i < 500 && !ran; ++i) platform::SleepMs(10);
    EXPECT_TRUE(ran.load());
    EXPECT_TRUE(Stack::Shutdown());
}

// The wait set breaks under the running thread (its descriptor now names a
// pipe in error): every pass fails to wait, and the eleventh failure in a row
// ends the thread, saying so.
TEST(StackLife, ElevenFailedWaitsInARowEndTheThread) {
    std::mutex lock;
    std::vector<std::string> lines;
    platform::SetLogSink([&](int, const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(line);
    });
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", siptest::FreePort(), false));
    Stack* stack = Stack::Instance();
    const int waitFd = stack->WaitDescriptor();
    ASSERT_GE(waitFd, 0);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    ASSERT_EQ(::dup2(ends[1], waitFd), waitFd);
    ::close(ends[1]);
    Stack::Post([] {});  // ends the wait the thread is in, on the set it had
    for (int i = 0; i < 500 && stack->IsRunning(); ++i) platform::SleepMs(10);
    EXPECT_FALSE(stack->IsRunning());
    EXPECT_FALSE(Stack::Post([] {})) << "a thread that ended takes no more work";
    EXPECT_TRUE(Stack::Shutdown());
    platform::SetLogSink(nullptr);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "* SIP stack thread ended() 11 wait failures in a row\n"), lines.end());
}

TEST(StackLife, DelayedCommandRunsAfterItsDelay) {
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", siptest::FreePort(), false));
    std::atomic<bool> ran{false};
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(Stack::Post([&] { ran = true; }, 300));
    while (!ran && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(ran);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(290));
    Stack::Shutdown();
}

TEST(StackLife, LibraryLogFileIsCreatedEmptyWithoutSipLogging) {
    std::string dir = siptest::MakeTempDir() + "/logs/tevra";
    ResipExternalLogger::Instance().SetLogFolder(dir);
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", siptest::FreePort(), false));
    Stack::Shutdown();
    struct stat st {};
    ASSERT_EQ(stat((dir + "/ResipLog.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

}  // namespace

namespace {

TEST(StackLogging, LibraryLinesGoToTheLogFileWhenSwitchedOn) {
    std::string dir = siptest::MakeTempDir();
    ResipExternalLogger::Instance().SetLogFolder(dir);
    int port = siptest::FreePort();
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", port, true));
    siptest::RawPeer peer;
    std::string options = "OPTIONS sip:127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port()) +
                          ";branch=z9hG4bKlog\r\nFrom: <sip:p@127.0.0.1>;tag=p\r\nTo: <sip:127.0.0.1>\r\n"
                          "Call-ID: logged\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
    peer.Send(options, port);
    std::string answer;
    EXPECT_TRUE(peer.WaitResponse(200, "logged", answer));
    Stack::Shutdown();
    EXPECT_NE(siptest::ReadFile(dir + "/ResipLog.log").find("Call-ID: logged"), std::string::npos);
}

}  // namespace
