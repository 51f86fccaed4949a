#include "tunnel/bridge/SenderFilter.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

namespace tunnel {
namespace {

constexpr int64_t kRereadMs = 5000;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ParseAddress(const std::string& text, uint32_t& out) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
    out = ntohl(address.s_addr);
    return true;
}

bool IsPrivate(uint32_t address) {
    return (address >> 24) == 10 || (address >> 20) == ((172u << 4) | 1) || (address >> 16) == ((192u << 8) | 168);
}

}  // namespace

SenderFilter::SenderFilter(platform::INetworkInfo& network) : network_(network) {}

bool SenderFilter::ParseNetwork(const std::string& text, Network& out) {
    const size_t slash = text.find('/');
    uint32_t address = 0;
    if (!ParseAddress(text.substr(0, slash), address)) return false;
    int bits = 32;
    if (slash != std::string::npos) {
        const std::string digits = text.substr(slash + 1);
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
    auto take = [&] {
        Network network;
        if (entry.empty()) return;
        if (ParseNetwork(entry, network))
            networks.push_back(network);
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

void SenderFilter::refresh() {
    const int64_t now = NowMs();
    if (readAtMs_ >= 0 && now - readAtMs_ < kRereadMs) return;
    std::vector<platform::InterfaceAddress> rows;
    std::vector<uint32_t> defaults;
    if (!network_.GetInterfaceAddresses(rows)) return;
    network_.GetDefaultRouteInterfaces(defaults);
    ownAddresses_.clear();
    sideNetworks_.clear();
    for (const platform::InterfaceAddress& row : rows) {
        ownAddresses_.push_back(row.address);
        const Network network{row.address & row.mask, row.mask};
        const bool defaultSide = std::find(defaults.begin(), defaults.end(), row.interfaceIndex) != defaults.end();
        if (row.mask != 0 && (!defaultSide || IsPrivate(row.address))) sideNetworks_.push_back(network);
    }
    readAtMs_ = now;
}

bool SenderFilter::allows(const std::string& sender, const std::vector<std::string>& peers) {
    uint32_t address = 0;
    if (!ParseAddress(sender, address)) return false;
    if ((address >> 24) == 127) return true;
    if (std::find(peers.begin(), peers.end(), sender) != peers.end()) return true;
    std::lock_guard guard(lock_);
    for (const Network& network : configured_)
        if (network.contains(address)) return true;
    refresh();
    if (std::find(ownAddresses_.begin(), ownAddresses_.end(), address) != ownAddresses_.end()) return true;
    for (const Network& network : sideNetworks_)
        if (network.contains(address)) return true;
    return false;
}

}  // namespace tunnel
