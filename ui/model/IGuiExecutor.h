#pragma once
// Runs work on the window's thread. Post returns at once from any thread; the
// work runs later, in the order posted. The desktop window queues it to its
// event loop; tests run it on a thread of their own.
#include <chrono>
#include <functional>

class IGuiExecutor {
public:
    virtual ~IGuiExecutor() = default;
    virtual void Post(std::function<void()> work) = 0;
    // Runs work no sooner than delay from now.
    virtual void PostDelayed(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};
