#include "platform/Thread.h"

#include "platform/AltSignalStack.h"

#include <pthread.h>

#include <system_error>

namespace platform {

void SetCurrentThreadName(const std::string& name) {
    std::string cut = name.substr(0, 15);
    pthread_setname_np(pthread_self(), cut.c_str());
}

Thread::~Thread() { Join(); }

bool Thread::Start(const std::string& name, std::function<void()> body) {
    if (thread_.joinable()) return false;
    try {
        thread_ = std::thread([name, body = std::move(body)] {
            SetCurrentThreadName(name);
            AltSignalStack crashStack;
            body();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool Thread::Join() {
    if (!thread_.joinable()) return false;
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();  // a thread cannot join itself; let it end on its own
        return true;
    }
    thread_.join();
    return true;
}

}  // namespace platform
