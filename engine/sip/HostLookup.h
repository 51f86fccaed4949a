#pragma once
// Host names looked up off the stack thread. A lookup waits on the system's
// resolver, which waits on DNS servers that may never answer; the stack
// thread, which every call, registration and subscription shares, must not.
#include <cstdint>
#include <functional>
#include <string>

namespace sip {

class HostLookup {
public:
    // Looks name up on a lookup thread, then runs done on the stack thread
    // with its IPv4 address, or 0 when it did not resolve. Nothing runs when
    // no stack runs by then. At most kThreads lookups wait on the resolver at
    // once; later ones queue, in order.
    static void Start(const std::string& name, std::function<void(uint32_t address)> done);

    // Whether text is a name to look up: letters, digits, '-' and '.' with
    // at least one letter (an IPv4 address, an IPv6 one or other text is not).
    static bool IsHostName(const std::string& text);

    static constexpr int kThreads = 4;
};

}  // namespace sip
