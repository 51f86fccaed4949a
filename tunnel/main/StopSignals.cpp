/*
 * Builds one set of SIGINT, SIGTERM and SIGABRT, blocks it for the calling thread, and later waits
 * on that same set.
 */
#include "tunnel/main/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

namespace tunnel {
namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGABRT);
    return set;
}

}  // namespace

void BlockStopSignals() {
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int WaitForStopSignal() {
    sigset_t set = stopSignals();
    for (;;) {
        int signal = 0;
        // sigwait returns an error number instead of setting errno; on EINTR the wait is retried.
        int error = sigwait(&set, &signal);
        if (error == 0) return signal;
        if (error != EINTR) return SIGTERM;  // cannot wait: stop rather than spin
    }
}

}  // namespace tunnel
