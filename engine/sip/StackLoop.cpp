#include "engine/sip/StackLoop.h"

#include <exception>

#include "platform/Log.h"

namespace sipstack {

bool RunStackLoop(const std::atomic<bool>& stop, const std::function<bool()>& step) {
    int failures = 0;
    while (!stop.load()) {
        try {
            if (!step()) {
                if (++failures > kMaxWaitFailures) {
                    // Nothing drives the SIP library any more: say so, or the
                    // phone goes deaf without a trace.
                    platform::Log(1, "* SIP stack thread ended() %d wait failures in a row\n", failures);
                    return false;
                }
                continue;
            }
            failures = 0;
        } catch (const std::exception& e) {
            platform::Log(1, "* SIP stack exception dropped() %s\n", e.what());
        } catch (...) {
            platform::Log(1, "* SIP stack exception dropped() unknown\n");
        }
    }
    return true;
}

}  // namespace sipstack
