#pragma once
// Host names looked up on threads of their own, for the whole service. A
// lookup waits on the system's resolver, which waits on name servers that
// may answer late or never; the threads that carry every call of a bridge
// (its SIP stack, the readers of its tunnels) must not. They ask what is
// known now, and have the work that needs a name they do not know yet run
// once its lookup ends (HostNameGate).
//
// A name that resolved is used for a minute and then looked up again in the
// background, its last address serving meanwhile; one that did not resolve
// is not asked again for 30 s.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tunnel {

class HostNames {
public:
    // The host's IPv4 address in host byte order when known now: dotted text
    // at once, a name once a lookup of it has ended (0 when it did not
    // resolve). Nothing while a name is not known yet; its lookup is started.
    static std::optional<uint32_t> Known(const std::string& host);
    // Runs then once host is known: at once on this thread when it is, else
    // on the lookup's thread when the lookup ends.
    static void WhenKnown(const std::string& host, std::function<void()> then);
    // Whether host is a name (anything but dotted IPv4 text).
    static bool IsName(const std::string& host);

    static constexpr int kThreads = 4;
};

}  // namespace tunnel
