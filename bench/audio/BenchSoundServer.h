#pragma once
// A private sound server for a bench (scripts/sound-server.sh), in a fresh
// folder under /tmp; PULSE_SERVER points this process at it.
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/RunProgram.h"

class BenchSoundServer {
public:
    BenchSoundServer() = default;
    BenchSoundServer(const BenchSoundServer&) = delete;
    BenchSoundServer& operator=(const BenchSoundServer&) = delete;
    ~BenchSoundServer() { Stop(); }

    // False, with the reason in error(), when it did not start.
    bool Start() {
        char pattern[] = "/tmp/tevra-snd-XXXXXX";
        if (!::mkdtemp(pattern)) {
            error_ = "no folder under /tmp";
            return false;
        }
        dir_ = pattern;
        const platform::ProgramOutcome started =
            platform::RunProgram({"bash", Script(), "start", dir_, std::to_string(::getpid())});
        if (!started.started || started.exitCode != 0) {
            error_ = started.output;
            return false;
        }
        ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
        running_ = true;
        return true;
    }
    void Stop() {
        if (running_) platform::RunProgram({"bash", Script(), "stop", dir_});
        running_ = false;
    }
    const std::string& dir() const { return dir_; }
    const std::string& error() const { return error_; }

private:
    static std::string Script() { return std::string(TEVRA_SOURCE_DIR) + "/scripts/sound-server.sh"; }

    std::string dir_;
    std::string error_;
    bool running_ = false;
};
