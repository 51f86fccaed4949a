/*
 * Gives each test process an environment of its own. It makes fresh config, state and runtime
 * folders under a temporary root, which is removed at exit unless TEVRA_KEEP_TEST_DIRS is set.
 * When the process still runs one thread and may unshare, it also gets its own network namespace,
 * with loopback up and a veth default route. EnterPrivateTestEnvironment must run before anything
 * starts a thread, and a test-listing run skips the network step. What was set up is kept in one
 * global, read through CurrentTestEnvironment; the reason no private network was made is printed
 * to stderr.
 */
#include "support/PrivateTestEnvironment.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace testsupport {
namespace {

// The one record of what was set up, kept at namespace scope so that RemoveRoot can still read it
// at exit.
PrivateTestEnvironment gEnvironment;

// Joins a label with the text for the current errno, which must be read before any other call
// changes it.
std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// /proc/self/task holds one entry per thread; if it cannot be opened the count is 0, which
// EnterPrivateNetwork treats like more than one thread.
int CountThreads() {
    std::error_code ignored;
    int count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

// Reads the flags of "lo" and writes them back with IFF_UP and IFF_RUNNING added, so its other
// flags are kept.
bool BringLoopbackUp(std::string& why) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The comma operator sets why and then returns false.
    if (fd < 0) return why = Errno("socket"), false;
    ifreq request{};
    // Copies at most IFNAMSIZ-1 bytes, so the zeroed request keeps the name terminated.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
        up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    if (!up) why = Errno("bringing loopback up");
    close(fd);
    return up;
}

// The veth pair and the default route, through one `ip -batch` run fed on a
// pipe (iproute2 is one of the test dependencies).
bool AddDefaultRoute(std::string& why) {
    // d0 gets kPrivateAddress as a /24; onlink lets the default route name a gateway without the
    // kernel checking that it is reachable on d0.
    const std::string commands = std::string("link add d0 type veth peer name d1\n") + "address add " +
                                 kPrivateAddress + "/24 dev d0\n" +
                                 "link set d0 up\nlink set d1 up\n"
                                 "route add default via 10.203.0.254 dev d0 onlink\n";
    int pipeFds[2];
    // Both ends are close-on-exec; the read end still reaches ip as stdin, because dup2 clears
    // that flag on the copy.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return why = Errno("pipe"), false;
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, pipeFds[0], 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    char ip[] = "ip", batch[] = "-batch", dash[] = "-";
    char* argv[] = {ip, batch, dash, nullptr};
    pid_t pid = -1;
    // posix_spawnp searches PATH and returns an error number instead of setting errno.
    int failed = posix_spawnp(&pid, "ip", &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    // The parent closes its read end, so ip sees end of file once the write end is closed.
    close(pipeFds[0]);
    if (failed) {
        close(pipeFds[1]);
        why = std::string("cannot start ip: ") + std::strerror(failed);
        return false;
    }
    // The whole batch goes in one write, and a short write counts as a failure.
    bool written = write(pipeFds[1], commands.data(), commands.size()) == static_cast<ssize_t>(commands.size());
    close(pipeFds[1]);
    int status = 0;
    // waitpid is retried when a signal interrupts it.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!written || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        why = "ip could not add the private network's veth pair and default route";
        return false;
    }
    return true;
}

void EnterPrivateNetwork(PrivateTestEnvironment& env) {
    // The new namespace applies only to the calling thread, so other threads would stay in the old
    // network.
    if (CountThreads() != 1) {
        env.networkNote = "the program already runs threads, which would stay outside a new network";
        return;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        env.networkNote = Errno("no network of its own (unshare needs root)");
        return;
    }
    std::string why;
    if (!BringLoopbackUp(why)) {
        env.networkNote = why;
        return;
    }
    // The private network counts as made once loopback is up, whether or not the route is added
    // after it.
    env.privateNetwork = true;
    // Without the route every loopback test still runs; only a best-route
    // lookup towards an outside address would fail.
    if (!AddDefaultRoute(why)) env.networkNote = why;
}

void RemoveRoot() {
    // Runs at exit and removes nothing when no root was made.
    if (gEnvironment.root.empty() || std::getenv("TEVRA_KEEP_TEST_DIRS")) return;
    std::error_code ignored;
    std::filesystem::remove_all(gEnvironment.root, ignored);
}

void MakePrivateFolders(PrivateTestEnvironment& env) {
    char pattern[] = "/tmp/tevra-test-XXXXXX";
    // When mkdtemp fails, root stays empty and no variable is changed.
    if (!mkdtemp(pattern)) return;
    env.root = pattern;
    // Each XDG variable is pointed at its own folder under the root, replacing any value the
    // caller had.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        std::string folder = env.root + "/" + name;
        mkdir(folder.c_str(), 0700);
        setenv(name, folder.c_str(), 1);
    }
    // Cleanup is registered only once a root exists.
    std::atexit(RemoveRoot);
}

}  // namespace

void EnterPrivateTestEnvironment(int argc, char** argv) {
    MakePrivateFolders(gEnvironment);
    // A test listing still gets the private folders but never enters a new network.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return;
    EnterPrivateNetwork(gEnvironment);
    if (!gEnvironment.networkNote.empty())
        std::fprintf(stderr, "[test environment] %s\n", gEnvironment.networkNote.c_str());
}

const PrivateTestEnvironment& CurrentTestEnvironment() { return gEnvironment; }

}  // namespace testsupport
