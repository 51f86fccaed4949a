/*
 * Decides whether a sender may pass requests into the tunnels by checking, in order, loopback, the
 * given peer addresses, the configured networks and finally the site side. The first match allows
 * the sender. setAllowed parses the whole list before swapping it in under the lock, so allows
 * never sees a half-read list. All addresses are compared as host-order integers.
 */
#include "tunnel/bridge/SenderFilter.h"

#include <arpa/inet.h>

#include <algorithm>

namespace tunnel {
namespace {

// Only dotted IPv4 reads. The result is in host order, so the first octet is the high byte for the
// shifts and masks below.
bool ParseAddress(const std::string& text, uint32_t& out) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    out = ntohl(address.s_addr);
    return true;
}

}  // namespace

SenderFilter::SenderFilter(platform::INetworkInfo& network) : side_(network) {}

bool SenderFilter::ParseNetwork(const std::string& text, Network& out) {
    const size_t slash = text.find('/');
    uint32_t address = 0;
    if (!ParseAddress(text.substr(0, slash), address)) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
        // At most two plain digits, which refuses the signs, spaces and trailing text that stoi
        // would otherwise accept.
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        bits = std::stoi(digits);
        if (bits > 32) return false;
    }
    out.mask = bits == 0 ? 0 : 0xFFFFFFFFu << (32 - bits);
    out.address = address & out.mask;
    return true;
}

void SenderFilter::setAllowed(const std::string& value, std::vector<std::string>* refused) {
    std::vector<Network> networks;
    std::string entry;
    // Ends one entry: empty ones from repeated separators are skipped, and a refused entry is
    // reported only when the caller asked.
    auto take = [&] {
        if (entry.empty()) return;
        if (Network network{}; ParseNetwork(entry, network))
            networks.push_back({network.address, network.mask});
        else if (refused)
            refused->push_back(entry);
        entry.clear();
    };
    for (char c : value) {
        if (c == ' ' || c == ',' || c == '\t' || c == ';')
            take();
        else
            entry += c;
    }
    take();
    std::lock_guard guard(lock_);
    configured_ = std::move(networks);
}

bool SenderFilter::allows(const std::string& sender, const std::vector<std::string>& peers) {
    uint32_t address = 0;
    if (!ParseAddress(sender, address)) return false;
    // Any 127.x.x.x sender is this host itself.
    if ((address >> 24) == 127) return true;
    if (std::find(peers.begin(), peers.end(), sender) != peers.end()) return true;
    {
        std::lock_guard guard(lock_);
        for (const Network& network : configured_)
            if (network.contains(address)) return true;
    }
    return side_.holds(address);
}

}  // namespace tunnel
