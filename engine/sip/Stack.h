#pragma once
// The one host of the SIP library in the process: it builds the user agent
// with its transports and master profile, installs the engine's handlers and
// runs the stack thread that drives the library.
//
// Serialisation: every use of the library runs on the stack thread. Line and
// call operations of other threads hand their work to it with Execute (which
// waits, and runs inline when already on the stack thread) or Post; each
// caller's operations keep their order. Never hold an engine lock while
// calling Execute.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/sip/UserAgent.h"
#include "engine/sip/UserProfile.h"
#include "platform/Thread.h"

struct su_root_s;

class Stack {
public:
    // Builds the stack on the settings provider's SIP port on all interfaces.
    // Throws std::runtime_error when the transports cannot be opened (a taken
    // port); the process's stack stays null. Returns true otherwise.
    static bool Create(bool sipLogging);
    // The same on a chosen address ("*" for all) and port; tests use loopback.
    static bool CreateOn(const std::string& bindHost, int port, bool sipLogging);
    // Stops the thread (handlers stay until it has ended), then frees the
    // library. Always true.
    static bool Shutdown();
    static Stack* Instance();
    // Routes the library's log to ResipExternalLogger.
    static void SetupLogging();

    // Runs fn on the stack thread and waits for it; inline on the stack thread.
    // False (fn not run) when there is no running stack.
    static bool Execute(const std::function<void()>& fn);
    // Runs fn on the stack thread after delayMs. False when there is no stack.
    static bool Post(std::function<void()> fn, int delayMs = 0);
    static bool OnStackThread();

    // Extra handlers (test doubles), installed before the engine's own.
    using Installer = std::function<void(sip::UserAgent&)>;
    static void SetExtraHandlerInstaller(Installer installer);

    // Members other parts use directly, on the stack thread only.
    sip::UserAgent* dum = nullptr;
    sip::SharedUserProfile masterProfile;
    int GetPort() const { return port_; }
    bool IsRunning() const { return running_.load(); }
    // The descriptor each pass of the thread waits on (the library's epoll
    // set); -1 when it could not be told, or before the thread is in its loop.
    int WaitDescriptor() const { return waitFd_.load(); }

    ~Stack();

private:
    Stack() = default;
    bool Start(const std::string& bindHost, int port, std::string& error);
    void ThreadBody(std::string bindHost, int port);
    void InstallHandlers();
    void RunQueued();
    bool Enqueue(std::function<void()> fn);

    su_root_s* root_ = nullptr;
    int port_ = 0;
    int wakeFd_ = -1;
    std::atomic<int> waitFd_{-1};
    platform::Thread thread_;
    std::thread::id threadId_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::mutex queueLock_;
    std::deque<std::function<void()>> queue_;
    bool accepting_ = false;

    // Start-up hand-shake with the thread.
    std::mutex startLock_;
    std::condition_variable startCv_;
    int startState_ = 0;  // 0 pending, 1 up, -1 failed
};
