#pragma once
// A console driver as a child process: commands go to its standard input,
// its output lines are collected by a reader thread, and the test waits for
// the lines it expects. Stopped by its own pid.
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class ConsoleDriver {
public:
    ConsoleDriver() = default;
    ~ConsoleDriver();
    ConsoleDriver(const ConsoleDriver&) = delete;
    ConsoleDriver& operator=(const ConsoleDriver&) = delete;

    // The program to run: this build's call-engine driver unless set (the
    // phone-engine driver, or another build's driver in a bench).
    void SetProgram(std::string path) { program_ = std::move(path); }
    // Starts the driver with these options; its standard error goes to errPath.
    // True once it printed "ready".
    bool Start(const std::vector<std::string>& options, const std::string& errPath, int timeoutMs = 15000);
    void Send(const std::string& command);
    // The count-th line (from 1) whose first words are `words`; nothing on timeout.
    std::optional<std::string> WaitFor(const std::string& words, int count = 1, int timeoutMs = 20000);
    int Count(const std::string& words) const;
    std::vector<std::string> Lines() const;
    std::vector<std::string> Lines(const std::string& words) const;
    pid_t Pid() const { return pid_; }
    // Sends quit and waits for the exit; the exit status, or -1 on timeout.
    int Quit(int timeoutMs = 15000);
    // Everything seen, for failure messages.
    std::string Transcript() const;
    // Sleeps the driver's threads of this name woke from so far (voluntary
    // context switches, from /proc).
    uint64_t WakeUps(const std::string& threadName) const;

private:
    void Read(int fd);
    int WaitExit(int timeoutMs);
    static bool Matches(const std::string& line, const std::string& words);

    std::string program_ = TEVRA_CONSOLE_DRIVER;
    pid_t pid_ = -1;
    int in_ = -1;
    std::thread reader_;
    std::string errPath_;
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool closed_ = false;
};

// The value of "key=VALUE" in an output line; -1 when it has none.
long long Field(const std::string& line, const std::string& key);
// The same as text ("state=Connected" gives "Connected"); empty when it has none.
std::string TextField(const std::string& line, const std::string& key);

}  // namespace e2e
