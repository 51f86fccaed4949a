/*
 * Writes a text crash report from a signal handler, then lets the signal end the process.
 * InstallFeedbackDump first does everything that is unsafe inside a handler: it copies the folder
 * and program name into fixed buffers, records the UTC offset, warms up backtrace() and gives the
 * calling thread an alternate stack. Only then does it install the handler. WriteFeedbackDump
 * builds the file name and report with Text and CivilFromDays using raw system calls. CCrashDumper
 * separately raises the core-size limit.
 */
#include "app/CrashReport.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/UserPaths.h"

namespace crash {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Size of each thread's alternate stack. The handler runs on it (SA_ONSTACK), so a thread whose
// own stack overflowed can still write its report.
constexpr size_t kAltStackSize = 64 * 1024;

// Everything the handler needs is prepared at install time: it may not
// allocate, take locks or call localtime.
char g_folder[PATH_MAX];
char g_appName[128];
long g_utcOffsetSeconds = 0;
// Stays 0 until the first handler entry and then stays 1, since the re-raised signal ends the
// process.
std::atomic<int> g_handling{0};

// Appends to a fixed buffer without ever writing past it.
struct Text {
    char data[PATH_MAX + 512];
    size_t length = 0;

    // Copies while one byte is still free for the terminator and drops anything beyond, so an
    // overlong folder name gives a cut path rather than an overrun.
    void Add(const char* text) {
        while (*text && length + 1 < sizeof data) data[length++] = *text++;
        data[length] = '\0';
    }
    // Digits are collected least significant first and written back in reverse. minDigits pads
    // with leading zeros, so 7 with minDigits 2 writes "07", and 255 in base 16 writes "ff".
    void AddNumber(unsigned long long value, unsigned base = 10, int minDigits = 1) {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value && count < 32);
        while (count < minDigits && count < 32) digits[count++] = '0';
        while (count > 0 && length + 1 < sizeof data) data[length++] = digits[--count];
        data[length] = '\0';
    }
};

const char* SignalName(int signal) {
    switch (signal) {
        case SIGSEGV: return "SIGSEGV";
        case SIGBUS: return "SIGBUS";
        case SIGILL: return "SIGILL";
        case SIGFPE: return "SIGFPE";
        case SIGABRT: return "SIGABRT";
        default: return "signal";
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(long long days, int& year, int& month, int& day) {
    // Traced for day 0: days becomes 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306
    // and mp 10. That gives day 1, month 1 and year 369 + 1600 + 1 = 1970.
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long mp = (5 * dayOfYear + 2) / 153;
    day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yearOfEra + era * 400 + (month <= 2));
}

void WriteAll(int fd, const Text& text) {
    size_t done = 0;
    while (done < text.length) {
        ssize_t n = ::write(fd, text.data + done, text.length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void WriteFeedbackDump(int signal, siginfo_t* info, void*) {
    int expected = 0;
    if (!g_handling.compare_exchange_strong(expected, 1)) {
        // Another thread crashed first; its report ends the process.
        for (;;) ::pause();
    }
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long local = static_cast<long long>(now.tv_sec) + g_utcOffsetSeconds;
    // Floor division keeps the second of day in 0..86399 even before the epoch: local -1 gives
    // days -1 and secondOfDay 86399.
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long secondOfDay = local - days * 86400;
    int year, month, day;
    CivilFromDays(days, year, month, day);

    Text path;
    path.Add(g_folder);
    path.Add("/Feedback ");
    path.AddNumber(static_cast<unsigned long long>(year), 10, 4);
    path.Add("-");
    path.AddNumber(static_cast<unsigned>(month), 10, 2);
    path.Add("-");
    path.AddNumber(static_cast<unsigned>(day), 10, 2);
    path.Add(" ");
    path.AddNumber(static_cast<unsigned long long>(secondOfDay / 3600), 10, 2);
    path.Add("-");
    path.AddNumber(static_cast<unsigned long long>(secondOfDay / 60 % 60), 10, 2);
    path.Add("-");
    path.AddNumber(static_cast<unsigned long long>(secondOfDay % 60), 10, 2);
    path.Add(".log");

    // O_NOFOLLOW refuses a symbolic link at the file name, and mode 0600 keeps the report private.
    // Two crashes in the same second share one name, and the later one truncates the earlier. If
    // the open fails, no report is written, but the signal is still re-raised.
    int fd = ::open(path.data, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        Text head;
        head.Add(g_appName);
        head.Add(" crash report\nsignal: ");
        head.AddNumber(static_cast<unsigned>(signal));
        head.Add(" (");
        head.Add(SignalName(signal));
        head.Add(")\naddress: 0x");
        head.AddNumber(reinterpret_cast<uintptr_t>(info ? info->si_addr : nullptr), 16);
        head.Add("\nprocess: ");
        head.AddNumber(static_cast<unsigned long long>(::getpid()));
        head.Add("\nthread: ");
        head.AddNumber(static_cast<unsigned long long>(::gettid()));
        head.Add("\n\nbacktrace:\n");
        WriteAll(fd, head);
        void* frames[64];
        int count = ::backtrace(frames, 64);
        ::backtrace_symbols_fd(frames, count, fd);
        ::fsync(fd);
        ::close(fd);
    }
    // The signal is blocked while this handler runs; it arrives again, with
    // the default action, as soon as the handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

}  // namespace

bool PrepareCrashStackForThisThread() {
    stack_t current{};
    // A thread that already has an enabled alternate stack keeps it, so repeated calls allocate
    // only once.
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) && current.ss_sp) return true;
    // Kept for the life of the thread; a few per process, never freed.
    void* memory = std::malloc(kAltStackSize);
    if (!memory) return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAltStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
        std::free(memory);
        return false;
    }
    return true;
}

bool InstallFeedbackDump(const std::string& folder, const std::string& appName) {
    // The folder must fit g_folder together with its terminator; the program name is instead
    // truncated to g_appName's size.
    if (folder.empty() || folder.size() >= sizeof g_folder || !platform::EnsurePrivateFolder(folder)) return false;
    std::snprintf(g_folder, sizeof g_folder, "%s", folder.c_str());
    std::snprintf(g_appName, sizeof g_appName, "%s", appName.empty() ? "Application" : appName.c_str());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utcOffsetSeconds = local.tm_gmtoff;
    // backtrace() loads its unwinder on first use; do that now, not in the handler.
    void* frames[4];
    ::backtrace(frames, 4);
    if (!PrepareCrashStackForThisThread()) return false;

    struct sigaction action {};
    action.sa_sigaction = WriteFeedbackDump;
    // The empty mask blocks no extra signals. The caught signal itself is still blocked during the
    // handler, because SA_NODEFER is not set.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        if (::sigaction(signal, &action, nullptr) != 0) return false;
    }
    return true;
}

// Same "Feedback YYYY-MM-DD HH-MM-SS.log" layout the handler builds, here from a struct tm, whose
// tm_year counts from 1900 and tm_mon from 0.
std::string FeedbackFileName(const std::tm& local) {
    char name[64];
    std::snprintf(name, sizeof name, "Feedback %04d-%02d-%02d %02d-%02d-%02d.log", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return name;
}

}  // namespace crash

CCrashDumper::CCrashDumper(const char* appName) {
    (void)appName;
    rlimit limit{};
    // The soft core limit is raised to the hard one. enabled_ stays false when the limits cannot
    // be read or set, or when the hard limit is 0.
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    enabled_ = ::setrlimit(RLIMIT_CORE, &limit) == 0 && limit.rlim_cur != 0;
    ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}
