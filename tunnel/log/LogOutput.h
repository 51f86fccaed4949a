#pragma once
// Where entries go. Each output filters by its own mask and level, formats by
// its own template, and writes one entry at a time under its own lock, so
// entries of different threads never interleave within one output.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "tunnel/log/LogFormat.h"
#include "tunnel/log/LogSeverity.h"

namespace tunnel {

class LogRecord;

class LogOutput {
public:
    virtual ~LogOutput() = default;
    LogOutput(const LogOutput&) = delete;
    LogOutput& operator=(const LogOutput&) = delete;

    // The entry's severity shares a bit with the mask and its level is not above ours.
    bool accepts(const LogRecord& record) const;
    void writeEntry(const LogRecord& record);
    // Same, at a given time (tests pin the clock).
    void writeEntry(const LogRecord& record, const LogTime& time);
    virtual bool isOpen() const = 0;
    // Starts the file again when it outgrew its limit; nothing for other outputs.
    virtual void checkFileSize() {}

    LogFormat format;
    uint32_t severityMask = LogSeverity::All;
    uint32_t level = 0;
    bool keepBackup = false;
    // The file found at start goes to the backup folder (even without keepBackup).
    bool keepPreviousRun = false;
    uint32_t maxFileSizeKB = 0;  // 0: no limit

protected:
    LogOutput() = default;
    // Called with the lock held, once per entry with the whole entry.
    virtual void writeText(const std::string& text) = 0;
    virtual void afterEntryLocked() {}

    mutable std::mutex lock_;
};

// The process's standard error (the journal, when the service manager runs us).
class LogDebugOutput final : public LogOutput {
public:
    LogDebugOutput() = default;
    bool isOpen() const override { return true; }

private:
    void writeText(const std::string& text) override;
};

// "dbg:" (any case) gives the standard-error output. Any other name is a file
// in `logDirectory`: it must be a plain file name (no folder part, not "." or
// ".."), so a configured name cannot leave the log folder. Nothing when the
// name is refused or the file cannot be opened; `why` then says which.
std::unique_ptr<LogOutput> createLogOutput(const std::string& fileName, bool keepBackup,
                                           const std::string& logDirectory, std::string* why = nullptr,
                                           bool keepPreviousRun = false);

}  // namespace tunnel
