#pragma once
#include <string>

#include "tunnel/log/LogOutput.h"

namespace tunnel {

// A log file, written unbuffered with one write per entry. Opening starts the
// file anew: the old one is moved to Backup/<yyyymmdd>/<name>.<hhmmss><ext>
// beside it when backups are kept, else deleted. A file that grows past its
// size limit is opened again the same way.
class LogFileOutput final : public LogOutput {
public:
    explicit LogFileOutput(std::string path);
    ~LogFileOutput() override;

    // Opens (or re-opens) the file. False when it cannot be created.
    bool open();
    bool isOpen() const override;
    void checkFileSize() override;
    const std::string& path() const { return path_; }

private:
    void writeText(const std::string& text) override;
    void afterEntryLocked() override;
    // Starts the file anew; the old one goes to the backup folder when `backup`.
    bool openLocked(bool backup);
    void backupLocked();
    void checkFileSizeLocked();

    std::string path_;
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace tunnel
