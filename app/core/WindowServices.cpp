/*
 * Holds the window pointer in an atomic so any thread can fetch it; it is null until
 * SetWindowServices is called.
 */
#include <atomic>

#include "app/core/IWindowServices.h"

namespace {
std::atomic<IWindowServices*> g_window{nullptr};
}

void SetWindowServices(IWindowServices* window) { g_window.store(window); }

IWindowServices* GetWindowServices() { return g_window.load(); }

IPhoneGui* PhoneGuiInst() {
    IWindowServices* window = g_window.load();
    // Null while no window is registered.
    return window ? window->GetPhoneGui() : nullptr;
}
