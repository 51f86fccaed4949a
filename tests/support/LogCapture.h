#pragma once
// Collects the program's log lines, from every thread, for as long as it
// lives.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

namespace testsupport {

class LogCapture {
public:
    // Prefixed: each line starts with its level and a space, for checks that
    // a line is logged at the level it must be.
    enum class Levels { Dropped, Prefixed };

    explicit LogCapture(Levels levels = Levels::Dropped) {
        platform::SetLogSink([this, levels](int level, const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(levels == Levels::Prefixed ? std::to_string(level) + " " + line : line);
        });
    }
    ~LogCapture() { platform::SetLogSink(nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // A line holding both texts.
    bool Contains(const std::string& a, const std::string& b) const {
        std::lock_guard guard(lock_);
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& line) {
            return line.find(a) != std::string::npos && line.find(b) != std::string::npos;
        });
    }
    std::string All() const {
        std::lock_guard guard(lock_);
        std::string all;
        for (const auto& line : lines_) all += line;
        return all;
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

}  // namespace testsupport
