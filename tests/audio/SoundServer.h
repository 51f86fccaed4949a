#pragma once
// A private sound server for one test process (scripts/sound-server.sh), so
// tests that play, record or unload devices never meet each other's sound,
// however many ctest runs at once. Starting it points PULSE_SERVER of this
// process, and of every program it starts afterwards, at the server's unix
// socket; ALSA's "default" and "pulse" devices, and through them PortAudio,
// then reach this server alone. Also runs the server's tools (pacat, pactl).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunProgram.h"

extern char** environ;

namespace audiotest {

class SoundServer {
public:
    SoundServer() = default;
    ~SoundServer() { Stop(); }
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // True once the server answers; error() says why not.
    bool Start() {
        char pattern[] = "/tmp/tevra-snd-XXXXXX";  // short: socket paths have a limit
        if (!::mkdtemp(pattern)) return Fail("no temporary folder");
        dir_ = pattern;
        const platform::ProgramOutcome run = platform::RunProgram({"bash", Script(), "start", dir_, std::to_string(::getpid())});
        if (!run.started || run.exitCode != 0) return Fail("scripts/sound-server.sh start: " + run.output);
        server_ = "unix:" + dir_ + "/native";
        ::setenv("PULSE_SERVER", server_.c_str(), 1);
        return true;
    }
    void Stop() {
        if (dir_.empty()) return;
        platform::RunProgram({"bash", Script(), "stop", dir_});
        dir_.clear();
    }
    // Stops the server process where it stands, or lets it go on: stopped,
    // it accepts connections and answers none, as a server stuck in its own
    // work does.
    bool Freeze(bool frozen) const {
        std::ifstream in(dir_ + "/pid");
        pid_t pid = 0;
        in >> pid;
        return pid > 0 && ::kill(pid, frozen ? SIGSTOP : SIGCONT) == 0;
    }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }

    // pactl with these arguments; its output, and whether it succeeded.
    bool Pactl(const std::vector<std::string>& args, std::string* output = nullptr) const {
        std::vector<std::string> argv{"pactl"};
        argv.insert(argv.end(), args.begin(), args.end());
        const platform::ProgramOutcome run = platform::RunProgram(argv);
        if (output) *output = run.output;
        return run.started && run.exitCode == 0;
    }

    static std::string Script() { return std::string(TEVRA_SOURCE_DIR) + "/scripts/sound-server.sh"; }

private:
    bool Fail(const std::string& why) {
        error_ = why;
        Stop();
        return false;
    }

    std::string dir_;
    std::string server_;
    std::string error_;
};

// 8 kHz mono 16-bit raw files fed into or recorded from a device of the
// server by pacat, which runs until stopped.
class Pacat {
public:
    ~Pacat() { Stop(); }
    // record: device to file; else file into device. latencyMs: how much
    // the server holds of what pacat plays in (or records) ahead of its
    // device; a playback whose pacat waits longer for a CPU than this
    // leaves the device silent meanwhile.
    bool Start(bool record, const std::string& device, const std::string& file, int latencyMs = 20) {
        std::vector<std::string> args{"pacat",
                                      record ? "--record" : "--playback",
                                      "-d",
                                      device,
                                      "--format=s16le",
                                      "--rate=8000",
                                      "--channels=1",
                                      "--latency-msec=" + std::to_string(latencyMs),
                                      file};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const int rc = posix_spawnp(&pid_, "pacat", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = -1;
        return pid_ > 0;
    }
    // Waits for a playback to end by itself; false on timeout.
    bool Wait(int timeoutMs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (pid_ > 0) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return true;
            }
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void Stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!Wait(5000)) {
            ::kill(pid_, SIGKILL);
            Wait(5000);
        }
    }

private:
    pid_t pid_ = -1;
};

inline size_t FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<size_t>(in.tellg()) : 0;
}

// A recording only runs once the server delivers (a fresh server takes a
// moment): waits until the file holds at least this many more milliseconds.
inline bool RecordingGrows(const std::string& path, int ms, int timeoutMs = 15000) {
    const size_t target = FileBytes(path) + static_cast<size_t>(ms) * 16;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (FileBytes(path) < target) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<int16_t> ReadRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

// A tone of hz, ms long, as such a file's samples.
inline std::vector<int16_t> SineSamples(double hz, int ms, double amplitude = 8000) {
    std::vector<int16_t> s(static_cast<size_t>(ms) * 8);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 8000));
    return s;
}

inline bool WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    for (int16_t s : samples) {
        const char b[2] = {static_cast<char>(s & 0xff), static_cast<char>((s >> 8) & 0xff)};
        out.write(b, 2);
    }
    return static_cast<bool>(out);
}

}  // namespace audiotest
