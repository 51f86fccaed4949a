#include "platform/sipparse/StoppedStreams.h"

#include <sys/socket.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/msg_addr.h>
#include <sofia-sip/msg_types.h>

#include <vector>

namespace platform::sipparse {
namespace {

// Each followed message holds a reference of ours, so it can still be
// looked at once the library has let it go.
struct Followed {
    std::vector<msg_t*> messages;
    Followed() = default;
    Followed(const Followed&) = delete;
    Followed& operator=(const Followed&) = delete;
    ~Followed() {
        for (msg_t* msg : messages) msg_unref(msg);
    }
};

thread_local Followed tFollowed;

}  // namespace

void FollowStreamMessage(su_home_t* messageHome) {
    auto* msg = reinterpret_cast<msg_t*>(messageHome);
    su_addrinfo_t const* from = msg_addrinfo(msg);
    if (!from || from->ai_socktype != SOCK_STREAM) return;
    tFollowed.messages.push_back(msg_ref(msg));
}

size_t TakeStoppedStreams() {
    std::vector<msg_t*>& messages = tFollowed.messages;
    size_t stopped = 0, kept = 0;
    for (msg_t* msg : messages) {
        const int flags = msg_get_flags(msg, MSG_FLG_ERROR | MSG_FLG_TOOLARGE | MSG_FLG_COMPLETE);
        if (flags & (MSG_FLG_ERROR | MSG_FLG_TOOLARGE)) {
            ++stopped;
        } else if (!(flags & MSG_FLG_COMPLETE) && su_home_refcount(msg_home(msg)) > 1) {
            // Still arriving, and its connection still holds it.
            messages[kept++] = msg;
            continue;
        }
        msg_unref(msg);
    }
    messages.resize(kept);
    return stopped;
}

}  // namespace platform::sipparse
