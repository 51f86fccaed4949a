/*
 * Runs a driver program as a child process wired to two pipes: Send writes commands to its
 * standard input, and a reader thread splits its standard output into lines kept under a lock,
 * waking callers blocked in WaitFor. Start must come first, and it returns once a "ready" line
 * appears, the output closes or the wait times out. WaitExit reaps the child by pid, and the
 * destructor closes the child's input, then sends SIGTERM and SIGKILL if it lingers. Field and
 * TextField pick "key=value" words out of the collected lines.
 */
#include "ConsoleDriver.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace e2e {

ConsoleDriver::~ConsoleDriver() {
    if (pid_ > 0) {
        if (in_ >= 0) close(in_);  // end of input makes the driver end
        in_ = -1;
        // The child gets 5 s after its input closes, then 3 s after SIGTERM, then 3 s after
        // SIGKILL. pid_ is checked again because WaitExit sets it to -1 once the child is reaped.
        if (WaitExit(5000) < 0 && pid_ > 0) {
            kill(pid_, SIGTERM);
            if (WaitExit(3000) < 0 && pid_ > 0) {
                kill(pid_, SIGKILL);
                WaitExit(3000);
            }
        }
    }
    if (in_ >= 0) close(in_);
    // The reader stops only when the child's output closes, so this join waits for that.
    if (reader_.joinable()) reader_.join();
}

bool ConsoleDriver::Start(const std::vector<std::string>& options, const std::string& errPath, int timeoutMs) {
    errPath_ = errPath;
    int toChild[2];
    int fromChild[2];
    // dup2 does not copy O_CLOEXEC, so the child's standard input and output survive execv while
    // the original pipe ends close.
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    std::vector<std::string> argv{program_};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<char*> args;
    // These pointers point into argv's strings, so argv must stay alive until execv.
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (err >= 0) dup2(err, 2);
        execv(args[0], args.data());
        // If execv fails, the child exits here and its output pipe closes. Start then sees the
        // output closed and returns false without waiting out the timeout.
        _exit(127);
    }
    pid_ = pid;
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    reader_ = std::thread([this, fd = fromChild[0]] { Read(fd); });
    return WaitFor("ready", 1, timeoutMs).has_value();
}

void ConsoleDriver::Read(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // A partial line stays in pending until its newline arrives; text after the last newline
        // is never stored.
        while ((end = pending.find('\n')) != std::string::npos) {
            std::lock_guard<std::mutex> guard(lock_);
            lines_.push_back(pending.substr(0, end));
            pending.erase(0, end + 1);
            cv_.notify_all();
        }
    }
    close(fd);
    std::lock_guard<std::mutex> guard(lock_);
    // closed_ tells WaitFor that no more lines can come, so it stops waiting.
    closed_ = true;
    cv_.notify_all();
}

void ConsoleDriver::Send(const std::string& command) {
    if (in_ < 0) return;
    std::string line = command + "\n";
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = write(in_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

bool ConsoleDriver::Matches(const std::string& line, const std::string& words) {
    // The words must match a whole-word prefix: "status 4" matches "status 4" and "status 4 x",
    // but not "status 40".
    return line.compare(0, words.size(), words) == 0 && (line.size() == words.size() || line[words.size()] == ' ');
}

std::optional<std::string> ConsoleDriver::WaitFor(const std::string& words, int count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(lock_);
    std::optional<std::string> found;
    // Every wake rescans all lines from the first, so count also counts lines read before this
    // call. For example, count 2 returns the second matching line ever seen.
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        int seen = 0;
        for (const std::string& line : lines_) {
            if (Matches(line, words) && ++seen == count) {
                found = line;
                return true;
            }
        }
        return closed_;
    });
    return found;
}

int ConsoleDriver::Count(const std::string& words) const { return static_cast<int>(Lines(words).size()); }

std::vector<std::string> ConsoleDriver::Lines() const {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
}

std::vector<std::string> ConsoleDriver::Lines(const std::string& words) const {
    std::vector<std::string> out;
    for (const std::string& line : Lines())
        if (Matches(line, words)) out.push_back(line);
    return out;
}

int ConsoleDriver::Quit(int timeoutMs) {
    Send("quit");
    int rc = WaitExit(timeoutMs);
    if (rc >= 0 && reader_.joinable()) reader_.join();
    return rc;
}

int ConsoleDriver::WaitExit(int timeoutMs) {
    if (pid_ < 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            // A child killed by a signal gives 128 plus the signal number, so SIGKILL (9) gives
            // 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string ConsoleDriver::Transcript() const {
    std::ostringstream out;
    out << "--- output\n";
    for (const std::string& line : Lines()) out << line << "\n";
    std::ifstream err(errPath_);
    out << "--- stderr\n" << err.rdbuf();
    return out.str();
}

long long Field(const std::string& line, const std::string& key) {
    const std::string value = TextField(line, key);
    // Given "at=1500", this returns 1500; a value that is not a number gives atoll's 0.
    return value.empty() ? -1 : std::atoll(value.c_str());
}

std::string TextField(const std::string& line, const std::string& key) {
    std::istringstream in(line);
    std::string word;
    while (in >> word) {
        // Splits on whitespace and returns the first match; the "=" keeps key "at" from matching
        // "attempt=3".
        if (word.compare(0, key.size() + 1, key + "=") == 0) return word.substr(key.size() + 1);
    }
    return std::string();
}

uint64_t ConsoleDriver::WakeUps(const std::string& threadName) const {
    uint64_t total = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return 0;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = tasks + "/" + entry->d_name;
        std::string name;
        std::getline(std::ifstream(base + "/comm"), name);
        if (name != threadName) continue;
        std::ifstream status(base + "/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::strtoull(line.c_str() + 24, nullptr, 10);
    }
    ::closedir(dir);
    return total;
}

}  // namespace e2e
