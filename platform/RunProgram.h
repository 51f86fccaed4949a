#pragma once
// Runs a program to its end, without a shell, and collects what it printed.
// Used to drive command-line tools (systemctl, start-stop-daemon).
#include <string>
#include <vector>

namespace platform {

struct ProgramOutcome {
    bool started = false;  // false: the program could not be run at all
    int exitCode = -1;     // the exit status, or 128 + signal number
    std::string output;    // standard output and standard error, interleaved
};

// argv[0] is the program: a path, or a bare name looked up in PATH. The child
// gets this process's environment and /dev/null as standard input. Output past
// maxOutput bytes is read and dropped.
ProgramOutcome RunProgram(const std::vector<std::string>& argv, size_t maxOutput = 64 * 1024);

}  // namespace platform
