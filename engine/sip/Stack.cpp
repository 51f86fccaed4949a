/*
 * Owns the process's single SIP stack. CreateOn checks the port, starts a dedicated thread and
 * blocks until that thread reports whether the user agent, its transports and the engine's
 * handlers came up. After that, all library work runs on that thread. Other threads push closures
 * onto a mutex-guarded queue and write to an eventfd that the library's root also waits on, so
 * each loop pass wakes, steps the library and drains the queue. Execute waits for its closure's
 * outcome through a promise; Post does not. Shutdown sets the stop flag, wakes and joins the
 * thread, and only then unpublishes and deletes the object.
 */
#include "engine/sip/Stack.h"

#include <sofia-sip/nua.h>
#include <sofia-sip/nua_tag.h>
#include <sofia-sip/su_log.h>
#include <sofia-sip/su_wait.h>
#include <sofia-sip/tport_tag.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <future>
#include <stdexcept>

#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ADSFactory.h"
#include "engine/sip/BridgeConnectorImpl.h"
#include "engine/sip/ClientMWIImpl.h"
#include "engine/sip/ClientPresenceImpl.h"
#include "engine/sip/ClientRegs.h"
#include "engine/sip/MWICallback.h"
#include "engine/sip/MakeCallCallback.h"
#include "engine/sip/ClientSubscrHandler.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/ResipExternalLogger.h"
#include "engine/sip/StackLoop.h"
#include "platform/SilentConnections.h"
#include "platform/EpollWatcher.h"
#include "platform/Log.h"
#include "platform/NetworkInfo.h"
#include "platform/UdpSocket.h"

extern "C" {
// The library's per-module log objects, declared so their output can be redirected together with
// the default log.
extern su_log_t nua_log[];
extern su_log_t nta_log[];
extern su_log_t tport_log[];
}

namespace {

std::mutex gStackLock;  // guards the pointer, never held while waiting on the thread
// Set only after the thread reports a successful start, and cleared only after that thread has
// been joined.
Stack* gStack = nullptr;
// Once SetupLogging has run, a later CreateOn without logging leaves the redirect to LibraryLogger
// in place instead of silencing it.
bool gLogging = false;
// Constructed on first use, so SetExtraHandlerInstaller works whatever the order of static
// initialisation.
Stack::Installer& ExtraInstaller() {
    static Stack::Installer installer;
    return installer;
}

// Formats into a 1 KiB stack buffer first. vsnprintf returns the full length needed, so a longer
// message (say n = 3000) is formatted a second time into a heap string of n + 1 bytes, and the
// terminating zero is then trimmed off.
void LibraryLogger(void*, char const* fmt, va_list ap) {
    char stackBuf[1024];
    va_list copy;
    // The first vsnprintf consumes its va_list, so it works on a copy and keeps the original for
    // the second pass.
    va_copy(copy, ap);
    int n = vsnprintf(stackBuf, sizeof stackBuf, fmt, copy);
    va_end(copy);
    // A negative result is a formatting error, and the message is dropped.
    if (n < 0) return;
    if (static_cast<size_t>(n) < sizeof stackBuf) {
        ResipExternalLogger::Instance()(std::string(stackBuf, n));
        return;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    ResipExternalLogger::Instance()(big);
}

void LibrarySilent(void*, char const*, va_list) {}

// The methods the master profile allows, in the host's order.
const char* kAllowedMethods = "INVITE, ACK, CANCEL, OPTIONS, BYE, REGISTER, SUBSCRIBE, NOTIFY, REFER, INFO";

std::string LocalAddressFor(const std::string& bindHost) {
    if (bindHost != "*" && bindHost != "0.0.0.0") return bindHost;
    std::vector<platform::InterfaceAddress> rows;
    if (platform::SystemNetworkInfo().GetInterfaceAddresses(rows)) {
        for (const auto& row : rows) {
            if ((row.address >> 24) != 127 && row.address != 0) return platform::FormatIpv4(row.address);
        }
    }
    return "127.0.0.1";
}

// True when UDP and TCP can bind bindHost:port now. Checked before the
// library is asked: its failed start leaves memory behind.
bool PortAvailable(const std::string& bindHost, int port) {
    // Stays 0 for "*", which binds every interface.
    uint32_t address = 0;
    if (bindHost != "*" && !platform::ParseIpv4(bindHost, address)) return true;  // let the library decide
    // Each transport type is test-bound and closed at once. If either bind fails, the port counts
    // as taken.
    for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
        int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        // A socket that cannot be created proves nothing about the port, so the check passes and
        // the library decides.
        if (s < 0) return true;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(address);
        int one = 1;
        // SO_REUSEADDR on TCP keeps a port that still has connections in TIME_WAIT from being
        // reported busy.
        if (type == SOCK_STREAM) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (!ok) return false;
    }
    return true;
}

}  // namespace

Stack* Stack::Instance() {
    std::lock_guard<std::mutex> guard(gStackLock);
    return gStack;
}

void Stack::SetExtraHandlerInstaller(Installer installer) { ExtraInstaller() = std::move(installer); }

// Sends the default, nua, nta and tport logs to LibraryLogger at level 5. gLogging then keeps
// later CreateOn calls from silencing them.
void Stack::SetupLogging() {
    gLogging = true;
    su_log_redirect(su_log_default, LibraryLogger, nullptr);
    su_log_redirect(nua_log, LibraryLogger, nullptr);
    su_log_redirect(nta_log, LibraryLogger, nullptr);
    su_log_redirect(tport_log, LibraryLogger, nullptr);
    su_log_set_level(su_log_default, 5);
    su_log_set_level(nua_log, 5);
    su_log_set_level(nta_log, 5);
    su_log_set_level(tport_log, 5);
}

// Uses 5060, the standard SIP port, unless the call factory's globals supply another. Whatever the
// globals give is passed on unchecked and range-checked later on the stack thread.
bool Stack::Create(bool sipLogging) {
    int port = 5060;
    MTObjects::THolder<IBizCallFactory> factory = IBizCallFactory::Instance();
    if (!factory.IsEmpty()) {
        MTObjects::THolder<IGlobals> globals = factory->GetGlobals();
        if (!globals.IsEmpty()) port = globals->getSipPort();
    }
    return CreateOn("*", port, sipLogging);
}

bool Stack::CreateOn(const std::string& bindHost, int port, bool sipLogging) {
    ResipExternalLogger::Instance().Open();
    if (sipLogging) {
        SetupLogging();
    } else if (!gLogging) {
        // The library's default logger writes to stderr; keep it quiet.
        su_log_redirect(su_log_default, LibrarySilent, nullptr);
        su_log_redirect(nua_log, LibrarySilent, nullptr);
        su_log_redirect(nta_log, LibrarySilent, nullptr);
        su_log_redirect(tport_log, LibrarySilent, nullptr);
    }
    {
        std::lock_guard<std::mutex> guard(gStackLock);
        // A second stack is refused with an exception, and the existing one is left untouched.
        if (gStack) throw std::runtime_error("SIP stack already created");
    }
    // Held in a unique_ptr, so a failed Start deletes the stack, and with it closes the eventfd,
    // before the exception leaves.
    std::unique_ptr<Stack> stack(new Stack());
    std::string error;
    if (!stack->Start(bindHost, port, error)) throw std::runtime_error(error);
    std::lock_guard<std::mutex> guard(gStackLock);
    // Published only now that the thread has reported it is up.
    gStack = stack.release();
    return true;
}

bool Stack::Start(const std::string& bindHost, int port, std::string& error) {
    static std::once_flag suInit;
    // su_init runs once per process, however many stacks are created and shut down.
    std::call_once(suInit, [] { su_init(); });
    // The wake event: Enqueue and Shutdown write to it, and the stack thread's root waits on it.
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) {
        error = "eventfd failed";
        return false;
    }
    port_ = port;
    // bindHost and port are copied into the closure, so the thread does not depend on the caller's
    // string.
    thread_.Start("SIP stack", [this, bindHost, port] { ThreadBody(bindHost, port); });
    std::unique_lock<std::mutex> lock(startLock_);
    // Blocks until ThreadBody sets startState_ to 1 or -1. The predicate also covers a notify that
    // arrives before the wait begins.
    startCv_.wait(lock, [this] { return startState_ != 0; });
    if (startState_ < 0) {
        lock.unlock();
        // The failed thread has already freed what it built and returned, so the join does not
        // wait long. The caller gets the port message whichever step failed.
        thread_.Join();
        error = "cannot open SIP transports on port " + std::to_string(port);
        return false;
    }
    return true;
}

void Stack::ThreadBody(std::string bindHost, int port) {
    // Recorded for Execute and OnStackThread, which compare it with the caller's thread.
    threadId_ = std::this_thread::get_id();
    // Port range and availability are checked before any library object exists. A failure skips
    // every step below straight to the failure report.
    bool ok = port > 0 && port <= 65535 && PortAvailable(bindHost, port);
    root_ = ok ? su_root_create(nullptr) : nullptr;
    ok = root_ != nullptr;
    std::unique_ptr<sip::UserAgent> ua;
    if (ok) {
        su_root_threading(root_, 0);
        // The user agent's deferred work goes through Stack::Post onto this same queue.
        ua = std::make_unique<sip::UserAgent>(root_, [](std::function<void()> fn) { Stack::Post(std::move(fn)); });
        ok = ua->Start(bindHost, port, kAllowedMethods);
    }
    su_wait_t wait[1];
    if (ok) {
        // Contact gets a concrete address even when the stack is bound to all interfaces.
        ua->SetLocalContactAddress(LocalAddressFor(bindHost), port);
        if (gLogging) nua_set_params(ua->nua(), TPTAG_LOG(1), TAG_END());
        masterProfile = ua->getMasterProfile();
        // dum and masterProfile must be set before InstallHandlers, which hands dum to every
        // handler and to the line registry.
        dum = ua.get();
        InstallHandlers();
        // Registering the wake eventfd with the root makes a write to it end su_root_step, and its
        // callback drains the queue.
        ok = su_wait_create(wait, wakeFd_, SU_WAIT_IN) == 0 &&
             su_root_register(root_, wait,
                              [](su_root_magic_t*, su_wait_t*, su_wakeup_arg_t* arg) {
                                  static_cast<Stack*>(arg)->RunQueued();
                                  return 0;
                              },
                              this, 0) >= 0;
    }
    // Any failed step undoes what was built and reports -1, so Start returns false.
    if (!ok) {
        dum = nullptr;
        ua.reset();
        if (root_) su_root_destroy(root_);
        root_ = nullptr;
        std::lock_guard<std::mutex> lock(startLock_);
        startState_ = -1;
        startCv_.notify_all();
        return;
    }
    // The library waits on an epoll set of its own and says nothing when that
    // wait fails; the set is the one that watches our wake event, and each
    // pass first checks that it can be waited on.
    waitFd_ = platform::FindEpollWatching(wakeFd_);
    if (waitFd_ < 0) platform::Log(1, "* SIP stack thread() cannot tell its wait set: wait failures go uncounted\n");
    {
        std::lock_guard<std::mutex> q(queueLock_);
        // Enqueue is opened only after the wake event is registered, and before Start is released.
        accepting_ = true;
    }
    running_ = true;
    {
        std::lock_guard<std::mutex> lock(startLock_);
        startState_ = 1;
        startCv_.notify_all();
    }

    // Each pass sleeps until a socket, a library timer or our wake event (a
    // queued command, or Shutdown) needs the thread: a registered phone with
    // nothing to do must not wake on a clock of its own. Out of descriptors,
    // the TCP port would keep it spinning: the guard sheds connections then.
    platform::DescriptorGuard guard(static_cast<uint16_t>(port));
    // Each pass: report a failed pass when the wait set can no longer be waited on (RunStackLoop
    // counts these), otherwise block in su_root_step, let the descriptor guard act, then drain the
    // queue.
    sipstack::RunStackLoop(stop_, [this, &guard] {
        if (waitFd_ >= 0 && !platform::CanWaitOn(waitFd_)) return false;
        su_root_step(root_, SU_WAIT_FOREVER);
        guard.Pass();
        RunQueued();
        return true;
    });

    // No more work is taken; callers still waiting are released unrun.
    std::deque<std::function<void()>> left;
    {
        std::lock_guard<std::mutex> q(queueLock_);
        accepting_ = false;
        left.swap(queue_);
    }
    // Dropping the closures destroys any unrun Execute Runner, whose destructor sets its promise
    // to false and releases the waiting caller.
    left.clear();
    // Execute checks this flag, so callers on other threads are refused from now on instead of
    // queuing.
    running_ = false;
    // The library is freed here, on its own thread, after the handlers are done.
    ua->Shutdown();
    ua->clearHandlers();
    // Line operations after the shutdown find no user agent to use.
    ClientRegs::Instance().SetDum(nullptr);
    ClientPresenceImpl::Register(nullptr);
    ClientMWIImpl::Register(nullptr);
    BridgeConnectorImpl::Register(nullptr);
    dum = nullptr;
    ua.reset();
    // The wake registration is removed before the root is destroyed. wakeFd_ itself stays open
    // until ~Stack.
    su_root_unregister(root_, wait, nullptr, this);
    su_root_destroy(root_);
    root_ = nullptr;
    // Makes WaitDescriptor report -1 again now that no loop is waiting.
    waitFd_ = -1;
}

// Runs on the stack thread with dum set. The extra installer goes first, then the engine's
// handlers and the line registry, and last the dialog set factory, which the user agent then owns.
void Stack::InstallHandlers() {
    if (ExtraInstaller()) ExtraInstaller()(*dum);
    // Body types an out-of-dialog NOTIFY may carry (the handlers below add theirs).
    dum->addAcceptedNotifyType("text/plain");
    dum->addAcceptedNotifyType("message/sipfrag");
    ClientPresenceImpl::Register(dum);
    ClientMWIImpl::Register(dum);
    MWICallback::Register(*dum);
    MakeCallCallback::Register(*dum);
    BridgeConnectorImpl::Register(dum);
    ClientRegs::Instance().SetDum(dum);
    dum->setClientRegistrationHandler(&ClientRegs::Instance());
    // Digest answers: the user agent asks ClientAuthMgr which credential may answer.
    dum->setInviteSessionHandler(&ISHandler::Instance());
    dum->addClientSubscriptionHandler("refer", &ClientSubscrHandler::Instance());
    dum->setAppDialogSetFactory(std::make_unique<ADSFactory>());
}

// Pushes under queueLock_ and writes the eventfd outside the lock. Eventfd counts add up, so
// several writes before one read still lead to a single drain that runs them all. Returns false
// once the thread stops accepting, and fn is then dropped unrun.
bool Stack::Enqueue(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> q(queueLock_);
        if (!accepting_) return false;
        queue_.push_back(std::move(fn));
    }
    uint64_t one = 1;
    ssize_t n = write(wakeFd_, &one, sizeof one);
    (void)n;
    return true;
}

// The read resets the eventfd counter before draining, so a write that lands during the drain
// wakes the next pass instead of being lost.
void Stack::RunQueued() {
    uint64_t count = 0;
    ssize_t n = read(wakeFd_, &count, sizeof count);
    (void)n;
    // Takes one closure at a time and runs it without the lock, so a closure may enqueue more
    // work, which this same loop then picks up.
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> q(queueLock_);
            if (queue_.empty()) return;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // An exception ends only its own closure; the rest of the queue still runs.
        try {
            fn();
        } catch (const std::exception& e) {
            platform::Log(1, "* SIP command dropped() %s\n", e.what());
        } catch (...) {
            platform::Log(1, "* SIP command dropped() unknown exception\n");
        }
    }
}

bool Stack::OnStackThread() {
    Stack* stack = Instance();
    return stack && stack->threadId_ == std::this_thread::get_id();
}

// On the stack thread fn runs inline, because queuing there and waiting would block the only
// thread that drains the queue.
bool Stack::Execute(const std::function<void()>& fn) {
    Stack* stack = Instance();
    if (!stack) return false;
    if (stack->threadId_ == std::this_thread::get_id()) {
        fn();
        return true;
    }
    // A stack that has stopped or is not yet running is refused before anything is queued.
    if (!stack->running_) return false;
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    // The promise is kept by the closure: a closure dropped unrun breaks it.
    struct Runner {
        std::function<void()> fn;
        std::shared_ptr<std::promise<bool>> done;
        bool ran = false;
        ~Runner() {
            if (!ran && done) done->set_value(false);
        }
    };
    auto runner = std::make_shared<Runner>();
    runner->fn = fn;
    runner->done = done;
    if (!stack->Enqueue([runner] {
            runner->ran = true;
            try {
                runner->fn();
            } catch (...) {
                // A throwing fn still counts as run: the promise is set to true before the
                // exception goes on to RunQueued's log.
                runner->done->set_value(true);
                throw;
            }
            runner->done->set_value(true);
        })) {
        return false;
    }
    // The caller drops its own reference before waiting, so the queued closure holds the last one.
    // Its destruction, run or not, therefore decides the result.
    runner.reset();
    try {
        return result.get();
    } catch (const std::future_error&) {
        return false;
    }
}

// Without a delay the closure is simply queued. With one, a queued step hands fn to the user
// agent's timers, so the delay starts on the stack thread. If dum is already null when that step
// runs, fn is dropped. True means queued, not run.
bool Stack::Post(std::function<void()> fn, int delayMs) {
    Stack* stack = Instance();
    if (!stack) return false;
    if (delayMs <= 0) return stack->Enqueue(std::move(fn));
    return stack->Enqueue([stack, fn = std::move(fn), delayMs]() mutable {
        if (stack->dum) stack->dum->runLater(delayMs, std::move(fn));
    });
}

// stop_ is set before the wake write, so the loop sees it once su_root_step returns. The stack
// stays published during the join and is unpublished and deleted only after the thread ends.
// Without a stack nothing happens.
bool Stack::Shutdown() {
    Stack* stack = nullptr;
    {
        std::lock_guard<std::mutex> guard(gStackLock);
        stack = gStack;
    }
    if (stack) {
        stack->stop_ = true;
        uint64_t one = 1;
        ssize_t n = write(stack->wakeFd_, &one, sizeof one);
        (void)n;
        stack->thread_.Join();
        {
            std::lock_guard<std::mutex> guard(gStackLock);
            gStack = nullptr;
        }
        delete stack;
    }
    return true;
}

// Only the wake eventfd is closed here; the library objects were freed on the stack thread before
// the join.
Stack::~Stack() {
    if (wakeFd_ >= 0) close(wakeFd_);
}
