/*
 * Tracks REGISTERs in flight in a list ordered oldest first, with a hash map from key to list node
 * for direct lookup and removal. Each public call first ages out entries under the lock. Entries
 * dropped there are moved into a local list and destroyed only after the lock is released.
 */
#include "tunnel/bridge/PendingRegistrations.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace tunnel {
namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

}  // namespace

// For example, Call-ID "a", CSeq 7 and Via "SIP/2.0/UDP Host:5060;branch=b1" give the key
// "a\n7\nhost:5060\nb1". The sent-by is lowercased, but the branch keeps its case.
std::string PendingRegistrations::keyOf(const std::string& callId, uint32_t cseq, const std::string& tunnelVia) {
    // "SIP/2.0/UDP host:port;branch=...": the sent-by and the branch.
    const size_t protocolEnd = tunnelVia.find_first_of(" \t");
    if (protocolEnd == std::string::npos) return "";
    const size_t paramsAt = tunnelVia.find(';', protocolEnd);
    const std::string sentBy = Lower(Trimmed(tunnelVia.substr(protocolEnd, paramsAt - protocolEnd)));
    std::string branch;
    // This starts at the first ';'. When there is none, branch stays empty and the key is empty.
    for (size_t at = paramsAt; at != std::string::npos && branch.empty();) {
        const size_t end = tunnelVia.find(';', at + 1);
        const std::string param = Trimmed(tunnelVia.substr(at + 1, end == std::string::npos ? end : end - at - 1));
        if (Lower(param.substr(0, 7)) == "branch=") branch = Trimmed(param.substr(7));
        at = end;
    }
    if (sentBy.empty() || branch.empty()) return "";
    return callId + "\n" + std::to_string(cseq) + "\n" + sentBy + "\n" + branch;
}

void PendingRegistrations::remember(const std::string& key, Registration registration, Clock::time_point now) {
    // The key is counted twice because it is stored both in the list node and in the map.
    const size_t bytes = sizeof(Waiting) + key.size() * 2 + registration.asked.bytes() + registration.address.size();
    Order gone;  // let go of after the lock: the last hold of an office's link may end with them
    // The guard is declared after `gone`, so it is destroyed first and the dropped entries are
    // released outside the lock.
    std::lock_guard guard(lock_);
    if (auto found = byKey_.find(key); found != byKey_.end()) drop(found->second, gone);
    forgetAged(now, gone);
    // A single entry larger than the whole byte budget, or a zero entry limit, is counted as
    // forgotten and never stored.
    if (bytes > bytes_ || entries_ == 0) {
        ++forgotten_;
        return;
    }
    while (!order_.empty() && (order_.size() >= entries_ || held_ + bytes > bytes_)) {
        drop(order_.begin(), gone);
        ++forgotten_;
    }
    order_.push_back(Waiting{key, std::move(registration), bytes, now});
    byKey_.emplace(key, std::prev(order_.end()));
    held_ += bytes;
}

std::optional<PendingRegistrations::Registration> PendingRegistrations::take(const std::string& key,
                                                                             Clock::time_point now) {
    Order gone;
    std::lock_guard guard(lock_);
    forgetAged(now, gone);
    auto found = byKey_.find(key);
    if (found == byKey_.end()) return std::nullopt;
    // The entry is moved out and removed, so a second final answer with the same key finds
    // nothing.
    Registration registration = std::move(found->second->registration);
    drop(found->second, gone);
    return registration;
}

void PendingRegistrations::drop(Order::iterator it, Order& gone) {
    held_ -= it->bytes;
    byKey_.erase(it->key);
    // The splice moves the node without copying it. The map entry is erased first, while `it->key`
    // can still be read in place.
    gone.splice(gone.end(), order_, it);
}

void PendingRegistrations::forgetAged(Clock::time_point now, Order& gone) {
    // Entries are appended with the time passed at insertion, so the oldest is always at the
    // front. The loop stops at the first entry still young enough.
    while (!order_.empty() && now - order_.front().since > kLongestWait) {
        drop(order_.begin(), gone);
        ++forgotten_;
    }
}

size_t PendingRegistrations::size() {
    std::lock_guard guard(lock_);
    return order_.size();
}

size_t PendingRegistrations::takeForgotten() {
    std::lock_guard guard(lock_);
    return std::exchange(forgotten_, 0);
}

}  // namespace tunnel
