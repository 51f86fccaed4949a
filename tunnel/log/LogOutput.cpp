/*
 * Holds the entry path shared by every output: filter, format, then one write under the lock. Also
 * holds the standard-error output, and createLogOutput, which picks between that and a file output
 * and says why when it returns none.
 */
#include "tunnel/log/LogOutput.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UserPaths.h"
#include "tunnel/log/LogFileOutput.h"
#include "tunnel/log/LogPaths.h"
#include "tunnel/log/LogRecord.h"

namespace tunnel {

bool LogOutput::accepts(const LogRecord& record) const {
    // Severity is a bit test and level is a ceiling: an entry at level 10 passes an output at
    // level 10 but not one at level 5.
    return (record.severity() & severityMask) != 0 && record.level() <= level;
}

void LogOutput::writeEntry(const LogRecord& record) { writeEntry(record, LogTime::now()); }

void LogOutput::writeEntry(const LogRecord& record, const LogTime& time) {
    std::string text;
    // Rendering happens before the lock is taken, so only the write and the size check are
    // serialized.
    format.render(record, time, text);
    std::lock_guard guard(lock_);
    writeText(text);
    afterEntryLocked();
}

void LogDebugOutput::writeText(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nothing to do about a closed standard error
        done += static_cast<size_t>(n);
    }
}

std::unique_ptr<LogOutput> createLogOutput(const std::string& fileName, bool keepBackup,
                                           const std::string& logDirectory, std::string* why, bool keepPreviousRun) {
    // keepPreviousRun is applied only to files; standard error has no file to keep.
    if (::strcasecmp(fileName.c_str(), "dbg:") == 0) {
        auto output = std::make_unique<LogDebugOutput>();
        output->keepBackup = keepBackup;
        return output;
    }
    // The name is checked before any folder is made, so a refused name creates nothing on disk.
    if (!IsPlainLogFileName(fileName)) {
        if (why) *why = "refused log file name '" + fileName + "': not a plain file name";
        return nullptr;
    }
    if (!platform::EnsurePrivateFolder(logDirectory)) {
        if (why) *why = "cannot create the log folder " + logDirectory;
        return nullptr;
    }
    auto output = std::make_unique<LogFileOutput>(logDirectory + "/" + fileName);
    output->keepBackup = keepBackup;
    output->keepPreviousRun = keepPreviousRun;
    if (!output->open()) {
        if (why) *why = "cannot open the log file " + output->path();
        return nullptr;
    }
    return output;
}

}  // namespace tunnel
