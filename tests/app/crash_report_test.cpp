/*
 * Checks the crash report the program writes when it dies from a signal. Each case forks a child,
 * installs the report writer with InstallFeedbackDump, then crashes in one way: a fault, a stack
 * overflow, abort, a raised signal, a trap, or a fault on another thread. The parent checks that
 * the child died by the expected signal and left exactly one "Feedback …" file with the header,
 * signal, process and backtrace. Two smaller tests check the file name format and an install into
 * a folder that cannot be made.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/CrashReport.h"
#include "app/core/EventDispatcher.h"
#include "platform/Thread.h"
#include "tests/ini/TempDir.h"

namespace {

struct CrashCase {
    const char* name;
    int signal;
    void (*crash)();
};

// PrintTo lets gtest show a case by its name.
void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

// A page that may not be touched: a real fault, and no undefined behaviour
// for the sanitizers to stop at first.
volatile int* ForbiddenPage() {
    // An anonymous page with PROT_NONE, so any access to it raises SIGSEGV.
    void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return static_cast<volatile int*>(page);
}

void WriteToForbiddenPage() { *ForbiddenPage() = 1; }
// g_deeper is read through volatile on every call, so the recursion is not folded away and each
// frame keeps its 1024-byte array until the stack runs out.
volatile bool g_deeper = true;
int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return g_deeper ? Recurse(depth + 1) + frame[0] : 0;
}
void OverflowTheStack() { Recurse(0); }
void Abort() { std::abort(); }
void RaiseBus() { ::raise(SIGBUS); }
void RaiseFpe() { ::raise(SIGFPE); }
void Trap() { __builtin_trap(); }
void CrashOnAnotherThread() {
    volatile int* page = ForbiddenPage();
    std::thread([page] {
        // The new thread is prepared before it faults, and the report is still expected from
        // there.
        crash::PrepareCrashStackForThisThread();
        *page = 2;
    }).join();
}

// Threads the program starts itself: through platform::Thread (the SIP stack,
// RTP reader, media timer and file-player threads) and the dispatcher.
void OverflowOnAnEngineThread() {
    platform::Thread thread;
    thread.Start("SIP stack", OverflowTheStack);
    thread.Join();
}
void OverflowOnTheDispatcherThread() {
    CEventDispatcher dispatcher;
    dispatcher.Register(7, [](uint32_t) { OverflowTheStack(); });
    dispatcher.Start();
    dispatcher.Post(7, 0);
    // The child only leaves this loop through the signal raised on the dispatcher thread.
    for (;;) ::pause();
}

class CrashReport : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashReport, ChildLeavesAReadableReportAndDiesByItsSignal) {
    const CrashCase& c = GetParam();
    TempDir dir;
    std::string folder = dir.File("state/reports");
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes 90 and 91 mark a failed install and a crash function that returned; the
        // parent then sees an exit instead of a signal and prints the status.
        if (!crash::InstallFeedbackDump(folder, "Tevra VoIP Client")) ::_exit(90);
        c.crash();
        ::_exit(91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    EXPECT_EQ(WTERMSIG(status), c.signal);

    std::vector<std::filesystem::path> reports;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    std::string name = reports[0].filename().string();
    EXPECT_EQ(name.rfind("Feedback ", 0), 0u) << name;
    // Only the length is compared with a sample name, because the timestamp in the real name
    // varies.
    EXPECT_EQ(name.size(), std::string("Feedback 2026-01-02 03-04-05.log").size()) << name;
    std::string text = TempDir::Read(reports[0].string());
    EXPECT_EQ(text.rfind("Tevra VoIP Client crash report\n", 0), 0u) << text;
    EXPECT_NE(text.find("signal: " + std::to_string(c.signal) + " ("), std::string::npos) << text;
    EXPECT_NE(text.find("process: " + std::to_string(child) + "\n"), std::string::npos) << text;
    size_t trace = text.find("backtrace:\n");
    ASSERT_NE(trace, std::string::npos);
    // At least 20 characters after the "backtrace:" line show that some frame text was written.
    EXPECT_GT(text.size(), trace + 20) << "no frames";
}

INSTANTIATE_TEST_SUITE_P(Signals, CrashReport,
                         ::testing::Values(CrashCase{"ForbiddenWrite", SIGSEGV, WriteToForbiddenPage},
                                           CrashCase{"StackOverflow", SIGSEGV, OverflowTheStack},
                                           CrashCase{"Abort", SIGABRT, Abort},
                                           CrashCase{"BusError", SIGBUS, RaiseBus},
                                           CrashCase{"ArithmeticError", SIGFPE, RaiseFpe},
                                           CrashCase{"Trap", SIGILL, Trap},
                                           CrashCase{"OtherThread", SIGSEGV, CrashOnAnotherThread},
                                           CrashCase{"StackOverflowOnAnEngineThread", SIGSEGV, OverflowOnAnEngineThread},
                                           CrashCase{"StackOverflowOnTheDispatcherThread", SIGSEGV,
                                                     OverflowOnTheDispatcherThread}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CrashReportName, DateAndTimeWithLeadingZeros) {
    std::tm t{};
    t.tm_year = 2026 - 1900, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
    EXPECT_EQ(crash::FeedbackFileName(t), "Feedback 2026-01-02 03-04-05.log");
}

TEST(CrashReportInstall, RefusesAFolderThatCannotBeMade) {
    TempDir dir;
    dir.Write("file", "x");
    EXPECT_FALSE(crash::InstallFeedbackDump(dir.File("file/reports"), "x"));
}

}  // namespace
