/*
 * Implements the one-at-a-time INFO queue and the DTMF INFO body helpers. Push and OnAnswered hold
 * a recursive lock while calling the sender, so a sender that calls back into the queue on the
 * same thread does not block itself. The front body stays queued while its INFO is in flight and
 * leaves only when answered or when its send fails.
 */
#include "engine/sip/InfoQueue.h"

#include <cctype>
#include <string>

bool InfoQueue::Push(const sip::Contents& body, const Sender& send) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    queue_.push_back(body);
    // More than one queued body means an INFO is already in flight; this one waits for OnAnswered.
    if (queue_.size() != 1) return true;
    if (send(queue_.front())) return true;
    queue_.pop_front();
    return false;
}

void InfoQueue::OnAnswered(const Sender& send) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An answer with nothing in flight (a stray or repeated response) pops nothing.
    if (queue_.empty()) return;
    queue_.pop_front();
    while (!queue_.empty()) {
        if (send(queue_.front())) return;
        queue_.pop_front();
    }
}

size_t InfoQueue::Size() const {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return queue_.size();
}

int ParseDtmfInfo(const std::string& subtype, const std::string& body) {
    if (body.empty()) return -1;
    size_t at = 0;
    if (subtype == "dtmf-relay") {
        size_t signal = body.find("Signal=");
        if (signal == std::string::npos) return -1;
        // 7 is the length of "Signal=", so at points at the key: in "Signal=5\r\n" at is 7. For
        // the plain "dtmf" subtype at stays 0 and the key is read from the body's start.
        at = signal + 7;
    } else if (subtype != "dtmf") {
        return -1;
    }
    if (at >= body.size()) return -1;
    char c = body[at];
    if (c == '*') return 10;
    if (c == '#') return 11;
    // Letters map after * and #, e.g. 'C' gives 12 + 2 = 14.
    if (c >= 'A' && c <= 'D') return 12 + (c - 'A');
    if (!std::isdigit(static_cast<unsigned char>(c))) return -1;
    int value = 0;
    // Digits are read as one number, so "Signal=11" gives 11; a number passing 15, e.g. "16", is
    // refused as soon as it does.
    while (at < body.size() && std::isdigit(static_cast<unsigned char>(body[at]))) {
        value = value * 10 + (body[at] - '0');
        if (value > 15) return -1;
        ++at;
    }
    return value;
}

sip::Contents MakeDtmfRelayBody(int event, int durationMs) {
    sip::Contents body;
    body.type = "application/dtmf-relay";
    // Star, hash and A-D go as their characters: peers read "11" as the digit 1.
    static const char kKeys[] = "0123456789*#ABCD";
    // Events 0-15 index the table, e.g. 11 gives "#"; any other number, e.g. 20, is written as
    // "20".
    std::string signal = event >= 0 && event <= 15 ? std::string(1, kKeys[event]) : std::to_string(event);
    body.body = "Signal=" + signal + "\r\nDuration=" + std::to_string(durationMs) + "\r\n";
    return body;
}
