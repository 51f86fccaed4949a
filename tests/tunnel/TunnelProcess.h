#pragma once
// A TevraTunnel child process for tests: its own configuration and state
// folders, standard output and error kept in files, and the service
// manager's notification socket played by the test.
#include <sys/types.h>

#include <string>
#include <vector>

namespace tunneltest {

// The socket a service manager listens on for readiness reports.
class NotifySocket {
public:
    explicit NotifySocket(const std::string& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::string& path() const { return path_; }
    // The next datagram, or "" when none came within timeoutMs.
    std::string Receive(int timeoutMs);
    // Datagrams until one contains `state`; false on time-out.
    bool WaitFor(const std::string& state, int timeoutMs);

private:
    std::string path_;
    int fd_ = -1;
};

class TunnelProcess {
public:
    // home: a folder holding config/ and state/ for the child's XDG folders.
    explicit TunnelProcess(std::string home);
    ~TunnelProcess();  // kills a child still running
    TunnelProcess(const TunnelProcess&) = delete;
    TunnelProcess& operator=(const TunnelProcess&) = delete;

    // The child's configuration file and state (log) folder.
    std::string ConfigFile() const;
    std::string StateDir() const;

    // environment: "NAME=value" entries the child gets beside the test's own.
    bool Start(const std::vector<std::string>& args, const std::string& notifySocket = "",
               const std::vector<std::string>& environment = {});
    void Signal(int signal);
    // The exit status (WEXITSTATUS), 128 + signal when killed, -1 on time-out.
    int Wait(int timeoutMs);
    pid_t Pid() const { return pid_; }
    std::string Stdout() const;
    std::string Stderr() const;

private:
    std::string home_;
    pid_t pid_ = -1;
};

// Generous: these machines are shared and the sanitizer builds are slow.
inline constexpr int kProcessDeadlineMs = 30000;

}  // namespace tunneltest
