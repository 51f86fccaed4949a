/*
 * Spawns argv without a shell, sending both standard output and standard error into one pipe. It
 * reads that pipe until end of file, keeping at most maxOutput bytes, then waits for the child and
 * maps its status to exitCode.
 */
#include "platform/RunProgram.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace platform {

ProgramOutcome RunProgram(const std::vector<std::string>& argv, size_t maxOutput) {
    ProgramOutcome outcome;
    // An empty argv or program name leaves started false.
    if (argv.empty() || argv[0].empty()) return outcome;
    int pipeFds[2];
    // Both ends are close-on-exec; only the dup2 copies reach the child.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return outcome;

    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // dup2 clears close-on-exec on the copies, so only these two reach the child.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);

    pid_t pid = -1;
    int spawnError = argv[0].find('/') == std::string::npos
                         ? ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ)
                         : ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawnError != 0) {
        ::close(pipeFds[0]);
        return outcome;
    }
    outcome.started = true;

    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero means end of file, once every holder of the write end has closed it; any error
        // other than EINTR also ends the loop.
        if (got <= 0) break;
        // Room clamps at zero, but reading goes on so a chatty child is not blocked on a full
        // pipe; e.g. maxOutput 10, 8 held, 5 read: 2 are appended.
        size_t room = maxOutput - std::min(maxOutput, outcome.output.size());
        outcome.output.append(buffer, std::min(room, static_cast<size_t>(got)));
    }
    ::close(pipeFds[0]);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        // If waitpid fails, started stays true with exitCode -1.
        if (errno != EINTR) return outcome;
    }
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) outcome.exitCode = 128 + WTERMSIG(status);
    return outcome;
}

}  // namespace platform
