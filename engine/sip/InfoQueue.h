#pragma once
// The INFO bodies of one call waiting to be sent. The front element is the
// INFO in flight; the next one goes out only when that one is answered, so
// the peer sees a call's INFOs in order and one at a time.
#include <deque>
#include <functional>
#include <mutex>

#include "engine/sip/UserAgent.h"

class InfoQueue {
public:
    using Sender = std::function<bool(const sip::Contents&)>;

    // Appends body; when it is the only one, sends it at once. False when
    // that first send fails (the body is dropped then).
    bool Push(const sip::Contents& body, const Sender& send);
    // The front INFO was answered (whatever the answer): drops it and sends the
    // next one that can be sent, dropping those that cannot. Safe on an empty queue.
    void OnAnswered(const Sender& send);
    size_t Size() const;

private:
    mutable std::recursive_mutex lock_;
    std::deque<sip::Contents> queue_;
};

// DTMF carried by a received INFO body: the event 0-15, or -1 when the body
// says nothing this call understands. subtype is the MIME subtype.
int ParseDtmfInfo(const std::string& subtype, const std::string& body);

// The body of a DTMF INFO we send.
sip::Contents MakeDtmfRelayBody(int event, int durationMs);
