#pragma once
// Crash reports. WriteFeedbackDump handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and
// SIGABRT on an alternate stack: it writes "Feedback YYYY-MM-DD HH-MM-SS.log"
// (signal, fault address, process id, backtrace) into the report folder with
// async-signal-safe calls only, then lets the signal kill the process as it
// would have without the handler.
#include <ctime>
#include <string>

namespace crash {

// Creates the folder (0700) when missing and installs the handler for the
// whole process. appName heads each report. False when the folder cannot be
// made or the handler not installed.
bool InstallFeedbackDump(const std::string& folder, const std::string& appName);
// The calling thread gets its own alternate signal stack, so that a stack
// overflow on it still leaves a report. The installing thread has one
// already; the program's other threads make theirs as they start
// (platform::AltSignalStack, which platform::Thread gives each thread it starts).
bool PrepareCrashStackForThisThread();
// The report's file name for a local time.
std::string FeedbackFileName(const std::tm& local);

}  // namespace crash

// The "minidump" setting: besides the report, the system keeps a full core
// dump of a crash (the soft core-size limit is raised to the hard one).
class CCrashDumper {
public:
    explicit CCrashDumper(const char* appName);
    bool CoreDumpsEnabled() const { return enabled_; }

private:
    bool enabled_ = false;
};
