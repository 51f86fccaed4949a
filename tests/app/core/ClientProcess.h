#pragma once
// The softphone program started as a child process with its own XDG folders,
// its standard output read line by line with generous deadlines.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ProgramPaths.h"

class ClientProcess {
public:
    // home: the folder under which runtime/, config/, state/ and etc/ are used.
    // withDisplay false: no display and no Qt platform in the environment.
    // errorFile: where the standard error goes (created); empty: the test's own.
    ClientProcess(const std::string& home, const std::vector<std::string>& args, bool withDisplay = true,
                  const std::string& errorFile = "") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        int err = errorFile.empty() ? -1 : ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        std::string program = platform::ExecutableDir() + "/TevraVoIPClient";
        // Everything the child needs is built before fork: between fork and
        // exec only async-signal-safe calls are made.
        std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + home + "/runtime", "XDG_CONFIG_HOME=" + home + "/config",
                                        "XDG_STATE_HOME=" + home + "/state", "XDG_CONFIG_DIRS=" + home + "/etc"};
        if (withDisplay) env.push_back("QT_QPA_PLATFORM=offscreen");
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            const bool display = text.rfind("DISPLAY=", 0) == 0 || text.rfind("WAYLAND_DISPLAY=", 0) == 0;
            if (text.rfind("XDG_", 0) != 0 && text.rfind("QT_QPA_PLATFORM=", 0) != 0 && !(display && !withDisplay))
                env.push_back(text);
        }
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> copies = args;
        std::vector<char*> argv{program.data()};
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            if (err >= 0) ::dup2(err, 2);
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        if (err >= 0) ::close(err);
        fd_ = out[0];
    }
    ~ClientProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    bool Started() const { return pid_ > 0 && fd_ >= 0; }

    // Reads lines until one equals wanted; false at the end of output or after 30 s.
    bool WaitForLine(const std::string& wanted) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            size_t end;
            while ((end = buffer_.find('\n')) != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                lines_.push_back(line);
                if (line == wanted) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[512];
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // Every line read so far.
    const std::vector<std::string>& Lines() const { return lines_; }

    // The exit code, waiting up to 30 s; -1 when it did not end or was killed.
    int Wait() {
        for (int i = 0; i < 300; ++i) {
            int status = 0;
            pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            ::usleep(100 * 1000);
        }
        return -1;
    }
    void Kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        exited_ = true;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string buffer_;
    std::vector<std::string> lines_;
};
