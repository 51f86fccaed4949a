#pragma once
// The running instance's end of the per-user local socket. Each connection
// carries one request; it is accepted only from a process of the allowed
// user (the kernel's peer credentials, not anything the peer says) and is
// handed to the window's thread, never run on the server's own.
#include <sys/types.h>

#include <string>

#include "platform/Thread.h"

class IWindowServices;

class InstanceServer {
public:
    explicit InstanceServer(IWindowServices& window);
    // allowedUser: tests name another user to see a refusal.
    InstanceServer(IWindowServices& window, uid_t allowedUser);
    ~InstanceServer();
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // An instance started with "multiple" is reached only to be ended:
    // numbers and restore requests go to the ordinary instance.
    void ServeOnlyShutdown() { onlyShutdown_ = true; }

    // Listens on socketPath and serves connections on a thread of its own.
    bool Start(const std::string& socketPath);
    // Ends the thread and removes the socket file.
    void Stop();

    // Serves one connected socket: reads the request, checks the peer,
    // hands the request over and answers. True when it was accepted. The
    // caller keeps and closes fd.
    bool Serve(int fd);

private:
    void Loop();

    IWindowServices& window_;
    uid_t allowedUser_;
    bool onlyShutdown_ = false;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    platform::Thread thread_;
};

// What became of one request.
enum class InstanceAnswer {
    Accepted,  // "ok"
    Refused,   // "refused": asking again changes nothing
    NoAnswer,  // nobody listens, or no answer came in time
};

// The starting side: sends one request to the instance listening on
// socketPath and waits up to timeoutMs for its answer.
InstanceAnswer SendInstanceRequest(const std::string& socketPath, const std::string& requestLine, int timeoutMs);
