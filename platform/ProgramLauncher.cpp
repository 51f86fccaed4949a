/*
 * Launch spawns a program without a shell, with standard input from /dev/null and in a process
 * group of its own. It then records a pidfd for the child in children_ under lock_ and writes the
 * eventfd to wake the reaper thread. Reap polls the eventfd plus every recorded pidfd, and
 * collects each child whose pidfd turns readable. Where pidfd_open fails, a detached thread blocks
 * in waitpid for that child instead. The destructor sets stopping_, wakes and joins the reaper,
 * then closes the pidfds left without waiting on those children.
 */
#include "platform/ProgramLauncher.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/AltSignalStack.h"

extern char** environ;

namespace platform {
namespace {

// Raw syscall; a negative result means no pidfd could be had for the child.
int PidFdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Adds 1 to the eventfd counter so a poll on it reports POLLIN; the write's result is discarded
// because a nonzero counter is all the reader needs.
void Wake(int fd) {
    uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

}  // namespace

ProgramLauncher::ProgramLauncher() {
    // Non-blocking so the reader's drain never stalls; close-on-exec keeps it out of spawned
    // children.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Started after wakeFd_ is assigned, since Reap polls it from its first pass.
    reaper_ = std::thread([this] {
        AltSignalStack crashStack;
        Reap();
    });
}

ProgramLauncher::~ProgramLauncher() {
    {
        std::lock_guard guard(lock_);
        // Set under the lock so Reap sees it at its check before the next poll; Wake then ends the
        // poll it is blocked in.
        stopping_ = true;
    }
    Wake(wakeFd_);
    // Joined before the pidfds are closed, as Reap may still be polling them.
    reaper_.join();
    for (auto& [pidfd, pid] : children_) ::close(pidfd);
    ::close(wakeFd_);
}

bool ProgramLauncher::Launch(const std::string& program, const std::vector<std::string>& arguments) {
    if (program.empty()) return false;
    std::vector<char*> argv;
    // argv[0] is the program itself; the pointers borrow the caller's strings for the length of
    // this call, and the trailing nullptr ends the list.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : arguments) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: a terminal's Ctrl+C for the phone does not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 makes the child's own pid its group id.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t pid = -1;
    // With no '/', posix_spawnp searches PATH, e.g. "xdg-open"; with a '/', e.g. "./tool", the
    // text is taken as a path.
    int error = program.find('/') == std::string::npos
                    ? ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
                    : ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn reports failure in its return value, not in errno.
    if (error != 0) return false;

    int pidfd = PidFdOpen(pid);
    if (pidfd < 0) {
        // Without a pidfd the child cannot be watched; wait for it on a thread
        // of its own rather than leave a zombie.
        std::thread([pid] {
            AltSignalStack crashStack;
            int status = 0;
            // Retries only on EINTR; any other error ends the thread.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        return true;
    }
    {
        std::lock_guard guard(lock_);
        // Keyed by pidfd because poll reports back the descriptor, and Reap looks the pid up from
        // it.
        children_[pidfd] = pid;
    }
    // Without this the reaper stays blocked in a poll that lacks the new pidfd.
    Wake(wakeFd_);
    return true;
}

size_t ProgramLauncher::Running() const {
    std::lock_guard guard(lock_);
    // Counts children whose pidfd the reaper has not yet processed; children watched by a fallback
    // thread are not counted.
    return children_.size();
}

void ProgramLauncher::Reap() {
    for (;;) {
        // The set is rebuilt on every pass from children_, with the eventfd always at index 0.
        std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}};
        {
            std::lock_guard guard(lock_);
            if (stopping_) return;
            for (const auto& entry : children_) fds.push_back({entry.first, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            uint64_t count = 0;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            // A pidfd becomes readable once its process has exited.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            std::lock_guard guard(lock_);
            auto it = children_.find(fds[i].fd);
            if (it == children_.end()) continue;
            int status = 0;
            // With WNOHANG, 0 means the child is not waitable yet, so its entry stays and is
            // polled again; a failing waitpid still drops the entry.
            if (::waitpid(it->second, &status, WNOHANG) == 0) continue;
            ::close(it->first);
            children_.erase(it);
        }
    }
}

}  // namespace platform
