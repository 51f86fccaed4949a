#pragma once
// The program's log lines kept while a bench runs, so the sound devices'
// own account (streams opened, blocks that ran dry, devices gone) is printed
// beside the bench's figures at the end.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Log.h"

class SoundLogLines {
public:
    SoundLogLines() {
        platform::SetLogSink([this](int, const std::string& line) {
            std::lock_guard guard(lock_);
            lines_.push_back(line);
        });
    }
    ~SoundLogLines() { platform::SetLogSink(nullptr); }
    SoundLogLines(const SoundLogLines&) = delete;
    SoundLogLines& operator=(const SoundLogLines&) = delete;

    void Print() {
        std::lock_guard guard(lock_);
        for (const std::string& line : lines_)
            if (line.find("ran dry") != std::string::npos || line.find("gone") != std::string::npos ||
                line.find("latency") != std::string::npos)
                std::printf("log: %s", line.c_str());
    }

private:
    std::mutex lock_;
    std::vector<std::string> lines_;
};
