/*
 * Runs the tunnel program as a child process for tests, with a notification socket standing in for
 * a service manager. The constructor prepares the folders under home, and Start spawns the child
 * with its XDG folders, HOME and NOTIFY_SOCKET redirected and its output sent to files. Wait reaps
 * the child by polling. pid_ is -1 whenever no child is known, and Signal and Wait then do
 * nothing.
 */
#include "TunnelProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

// The parent's environment, copied into the child's with some names replaced.
extern char** environ;

namespace tunneltest {
namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty string, since the stream just reads nothing.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

NotifySocket::NotifySocket(const std::string& path) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying at most one byte less than the buffer keeps sun_path terminated by the
    // zero-initialised byte. Longer paths are cut short.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ::unlink(path.c_str());
    // When bind fails, fd_ stays -1, Receive returns "" at once, and WaitFor just runs until its
    // deadline.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

NotifySocket::~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
    ::unlink(path_.c_str());
}

std::string NotifySocket::Receive(int timeoutMs) {
    if (fd_ < 0) return {};
    pollfd entry{fd_, POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return {};
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool NotifySocket::WaitFor(const std::string& state, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The added millisecond keeps the last wait from being 0, which would make poll return at
        // once. Datagrams without the state are skipped.
        std::string message = Receive(static_cast<int>(left.count()) + 1);
        if (message.find(state) != std::string::npos) return true;
    }
    return false;
}

TunnelProcess::TunnelProcess(std::string home) : home_(std::move(home)) {
    // StateDir's home/state/tevra is not created here, only its parent.
    std::filesystem::create_directories(home_ + "/config/tevra");
    std::filesystem::create_directories(home_ + "/state");
}

TunnelProcess::~TunnelProcess() {
    // Killing and then reaping leaves no zombie behind the test.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string TunnelProcess::ConfigFile() const { return home_ + "/config/tevra/TevraTunnel.ini"; }
std::string TunnelProcess::StateDir() const { return home_ + "/state/tevra"; }

bool TunnelProcess::Start(const std::vector<std::string>& args, const std::string& notifySocket,
                          const std::vector<std::string>& environment) {
    // TEVRA_TUNNEL_UNDER_TEST names another build of the program, to run the
    // same tests against it side by side with this one.
    const char* other = std::getenv("TEVRA_TUNNEL_UNDER_TEST");
    // argv[0] is also the path spawned, and posix_spawn does not search PATH.
    std::vector<std::string> argStore{other && *other ? other : TEVRA_TUNNEL_PATH};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers point into argStore and envStore, which stay alive until posix_spawn returns.
    for (std::string& arg : argStore) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // HOME, NOTIFY_SOCKET and all XDG_ variables are dropped, so the child finds its files
        // only under home_ and reports only to the socket given.
        if (text.rfind("XDG_", 0) == 0 || text.rfind("NOTIFY_SOCKET=", 0) == 0 || text.rfind("HOME=", 0) == 0) continue;
        envStore.push_back(text);
    }
    envStore.push_back("HOME=" + home_);
    envStore.push_back("XDG_CONFIG_HOME=" + home_ + "/config");
    envStore.push_back("XDG_STATE_HOME=" + home_ + "/state");
    if (!notifySocket.empty()) envStore.push_back("NOTIFY_SOCKET=" + notifySocket);
    // Caller entries come last. A name also set above then appears twice in envp.
    envStore.insert(envStore.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (std::string& entry : envStore) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string out = home_ + "/stdout.txt";
    std::string err = home_ + "/stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output files are truncated on each Start, so a second run in the same home replaces the
    // first run's output.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child starts with default signal handling and nothing blocked,
    // whatever the test runner set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags, the mask and default set above are not applied.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int result = ::posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number. Forcing pid_ to -1 makes later Signal and Wait do
    // nothing.
    if (result != 0) pid_ = -1;
    return pid_ > 0;
}

void TunnelProcess::Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

int TunnelProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        // Polls with WNOHANG every 10 ms. For example, a child ended by signal 15 gives 143.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // Clearing pid_ once the child is reaped keeps the destructor from signalling a pid
            // that may be reused.
            pid_ = -1;
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            return 128 + WTERMSIG(status);
        }
        // On time-out the child keeps running and pid_ stays set, so a later Wait or the
        // destructor can still reap it.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string TunnelProcess::Stdout() const { return ReadFile(home_ + "/stdout.txt"); }
std::string TunnelProcess::Stderr() const { return ReadFile(home_ + "/stderr.txt"); }

}  // namespace tunneltest
