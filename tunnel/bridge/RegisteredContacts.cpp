#include "tunnel/bridge/RegisteredContacts.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

namespace tunnel {
namespace {

constexpr int64_t kDefaultExpires = 3600;

// The value of the contact's own expires parameter, if any (without angle
// brackets, every parameter is the contact's).
std::optional<int64_t> ContactExpires(const std::string& value) {
    const size_t close = value.find('>');
    std::string params = value.substr(close == std::string::npos ? 0 : close + 1);
    std::transform(params.begin(), params.end(), params.begin(), [](unsigned char c) { return std::tolower(c); });
    const size_t at = params.find(";expires=");
    if (at == std::string::npos) return std::nullopt;
    const std::string digits = params.substr(at + 9, params.find_first_not_of("0123456789", at + 9) - (at + 9));
    if (digits.empty() || digits.size() > 9) return std::nullopt;
    return std::stoll(digits);
}

}  // namespace

std::string RegisteredContacts::keyOf(const SipUri& uri) {
    std::string host = uri.host;
    std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
    return uri.user + "@" + host + ":" + std::to_string(uri.port ? uri.port : 5060);
}

void RegisteredContacts::learn(const SipMessage& request, const PeerLinkHolder& office, int64_t nowSeconds) {
    if (!office) return;
    int64_t expires = kDefaultExpires;
    if (auto header = request.header("Expires")) {
        const std::string digits = header->substr(0, header->find_first_not_of("0123456789"));
        if (!digits.empty() && digits.size() <= 9) expires = std::stoll(digits);
    }
    std::vector<PeerLinkHolder> replaced;  // released outside the lock
    std::lock_guard guard(lock_);
    for (const std::string& value : request.values(SipMessage::List::Contact)) {
        auto uri = SipUri::parse(value);
        if (!uri) continue;  // "*": the bindings run out on their own
        const int64_t lifetime = ContactExpires(value).value_or(expires);
        const std::string key = keyOf(*uri);
        auto found = entries_.find(key);
        if (lifetime <= 0) {
            if (found != entries_.end()) {
                replaced.push_back(std::move(found->second.office));
                entries_.erase(found);
            }
            continue;
        }
        if (found == entries_.end()) {
            makeRoom(nowSeconds);
            found = entries_.emplace(key, Entry{}).first;
        }
        replaced.push_back(std::move(found->second.office));
        found->second = Entry{office, nowSeconds + lifetime};
    }
}

void RegisteredContacts::makeRoom(int64_t nowSeconds) {
    if (entries_.size() < capacity_) return;
    std::erase_if(entries_, [&](const auto& entry) { return entry.second.expiry <= nowSeconds; });
    if (entries_.size() < capacity_) return;
    auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
        return a.second.expiry < b.second.expiry;
    });
    entries_.erase(oldest);
}

PeerLinkHolder RegisteredContacts::officeOf(const std::string& text, int64_t nowSeconds) {
    auto uri = SipUri::parse(text);
    if (!uri) return {};
    std::lock_guard guard(lock_);
    auto found = entries_.find(keyOf(*uri));
    if (found == entries_.end() || found->second.expiry <= nowSeconds) return {};
    return found->second.office;
}

size_t RegisteredContacts::size() {
    std::lock_guard guard(lock_);
    return entries_.size();
}

}  // namespace tunnel
