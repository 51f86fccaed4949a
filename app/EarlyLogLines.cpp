/*
 * Buffers log lines until the log file opens: the constructor installs a capturing sink, and
 * HandOver replays the buffered lines into the log.
 */
#include "app/EarlyLogLines.h"

#include "app/LogFile.h"
#include "platform/Log.h"

EarlyLogLines::EarlyLogLines() {
    // The sink holds its own reference to the buffer, so it never touches freed memory.
    std::shared_ptr<Kept> kept = kept_;
    platform::SetLogSink([kept](int level, const std::string& line) {
        std::lock_guard guard(kept->lock);
        if (kept->lines.size() < kMaxLines) kept->lines.emplace_back(level, line);
    });
}

EarlyLogLines::~EarlyLogLines() {
    if (!handedOver_) platform::SetLogSink(nullptr);
}

void EarlyLogLines::HandOver(CLogFile& log) {
    handedOver_ = true;
    std::vector<std::pair<int, std::string>> lines;
    {
        std::lock_guard guard(kept_->lock);
        lines.swap(kept_->lines);
    }
    for (const auto& [level, line] : lines) log.Write(level, "%s", line.c_str());
}
