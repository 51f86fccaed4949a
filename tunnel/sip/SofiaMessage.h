#pragma once
// Inside the SIP adapter only: the library's message behind SipMessage.
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>

#include "tunnel/sip/SipMessage.h"

namespace tunnel {

struct SipMessage::Impl {
    explicit Impl(msg_t* m) : msg(m) {}
    ~Impl() {
        if (msg) msg_destroy(msg);
    }
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    sip_t* sip() const { return sip_object(msg); }
    msg_t* msg;  // one reference, ours
};

// Takes over one reference to a parsed message.
std::unique_ptr<SipMessage> WrapMessage(msg_t* msg);

}  // namespace tunnel
