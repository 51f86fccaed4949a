#pragma once
// The program's log lines kept while a bench runs, so the sound devices'
// own account (streams opened, blocks that ran dry, devices gone) is printed
// beside the bench's figures at the end.
#include <cstdio>
#include <string>

#include "tests/support/LogCapture.h"

class SoundLogLines {
public:
    void Print() const {
        for (const std::string& line : lines_.Lines())
            if (line.find("ran dry") != std::string::npos || line.find("gone") != std::string::npos ||
                line.find("latency") != std::string::npos)
                std::printf("log: %s", line.c_str());
    }

private:
    testsupport::LogCapture lines_;
};
