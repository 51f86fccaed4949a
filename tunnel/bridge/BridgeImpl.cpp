#include "tunnel/bridge/BridgeImpl.h"

#include <arpa/inet.h>

#include <openssl/rand.h>

#include <chrono>
#include <cstdint>
#include <random>

#include "platform/UserPaths.h"
#include "platform/pidf/PidfReader.h"
#include "platform/pidf/PidfWriter.h"
#include "tunnel/bridge/StateFile.h"
#include "tunnel/log/LogEscape.h"
#include "tunnel/log/Logging.h"
#include "tunnel/wire/Hello.h"
#include "tunnel/wire/HelloProof.h"

namespace tunnel {
namespace {

int64_t NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string Key(const std::string& address, uint16_t port) { return address + ":" + std::to_string(port); }

// Tunnel keys whose peer bridge is remembered; past that the oldest go.
constexpr size_t kRememberedKeys = 256;

// The hello an outbound tunnel sends first.
class HelloPacket final : public Packet {
public:
    explicit HelloPacket(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    uint32_t type() const override { return wire::kTagHello; }
    const uint8_t* data() const override { return bytes_.data(); }
    uint32_t size() const override { return static_cast<uint32_t>(bytes_.size()); }
    bool IsValidImpl() const override { return true; }

private:
    std::vector<uint8_t> bytes_;
};

// The most a saved table of registered contacts may take.
constexpr size_t kLargestContactsFile = 8 * 1024 * 1024;

uint32_t DrawInstance() {
    uint32_t drawn = 0;
    while (drawn == 0) {
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&drawn), sizeof drawn) != 1)
            drawn = static_cast<uint32_t>(std::random_device{}());
    }
    return drawn;
}

}  // namespace

MTObjects::THolder<BridgeImpl> BridgeImpl::create(const std::string& name) { return create(name, Hooks()); }

MTObjects::THolder<BridgeImpl> BridgeImpl::create(const std::string& name, Hooks hooks) {
    return MTObjects::THolder<BridgeImpl>(new BridgeImpl(name, std::move(hooks)));
}

BridgeImpl::BridgeImpl(const std::string& name, Hooks hooks)
    : name_(name), instance_(DrawInstance()), hooks_(std::move(hooks)) {
    if (hooks_.makeTracker) tracker_ = hooks_.makeTracker();
}

BridgeImpl::~BridgeImpl() {
    LP_SCOPE("BridgeImpl::~BridgeImpl");
    try {
        Terminate();
    }
    LP_CATCH_ALL
}

bool BridgeImpl::Initialize(MTObjects::THolder<IBridgeCfg> config, uint16_t listenPort) {
    LP_SCOPE("BridgeImpl::Initialize");
    try {
        config_ = config;
        id_ = config->getID();
        if (!config->getTunnelAddress(tunnelAddress_, tunnelPort_)) {
            LP_LOG(LogSeverity::Critical, 0, "Can not retrieve TunnelAddr/Port for Connection " << config->getName());
            return false;
        }
        // No peer address at all, like 0.0.0.0, names no peer to connect to.
        in_addr_t converted = ::inet_addr(tunnelAddress_.c_str());
        if (converted == 0 || tunnelAddress_.find_first_not_of(" \t") == std::string::npos) {
            endTunnel_ = true;
        } else {
            std::vector<platform::InterfaceAddress> rows;
            platform::SystemNetworkInfo().GetInterfaceAddresses(rows);
            for (const auto& row : rows)
                if (htonl(row.address) == converted && tunnelPort_ == listenPort) endTunnel_ = true;
        }
        if (endTunnel_)
            LP_LOG(LogSeverity::Log, 2,
                   "WARNING! Tunnel connection " << name_ << " [" << tunnelAddress_ << ":" << tunnelPort_
                                                 << "] will be considered as end-tunnel");
        restoreState(listenPort);
        std::vector<std::string> unread;
        senders_.setAllowed(config->getAllowedSenders(), &unread);
        for (const std::string& entry : unread)
            LP_LOG(LogSeverity::Critical, 0,
                   "SipAllowedSenders of " << name_ << ": not an address or network, left out: "
                                           << EscapedForLog(entry));
        for (size_t i = 0;; ++i) {
            MTObjects::THolder<ISipIfaceCfg> iface = config->getSipIface(i);
            if (iface.IsEmpty()) break;
            try {
                auto stack = std::make_shared<Stack>(*this);
                if (stack->Initialize(iface)) {
                    uint32_t address = 0;
                    uint16_t port = 0;
                    iface->getAddress(address, port);
                    {
                        std::lock_guard guard(stacksLock_);
                        stacks_[iface->getName()] = stack;
                    }
                    if (!endTunnel_)
                        LP_LOG(LogSeverity::Log, 2,
                               "Tunnel is now listening for SIP calls on the SipProxyPort "
                                   << port << " of the bridge " << name_ << " [" << id_ << "]");
                } else if (!endTunnel_) {
                    LP_LOG(LogSeverity::Critical, 0, "Can not initialize SipProxyPort for " << name_ << " [" << id_ << "]");
                }
            } catch (const std::exception& error) {
                LP_LOG(LogSeverity::Critical, 0, "*!* Exception catched: " << error.what());
            } catch (...) {
                LP_LOG(LogSeverity::Critical, 0, "*!* Exception catched: unknown");
            }
        }
        std::lock_guard guard(stacksLock_);
        return !stacks_.empty();
    }
    LP_CATCH_ALL
    return false;
}

void BridgeImpl::restoreState(uint16_t listenPort) {
    LP_METHOD("BridgeImpl::restoreState");
    if (stateDir_.empty()) return;
    if (!platform::EnsurePrivateFolder(stateDir_)) {
        LP_LOG(LogSeverity::Critical, 0,
               "The state folder " << EscapedForLog(stateDir_) << " cannot be made: bridge " << name_
                                   << " keeps nothing over a restart");
        return;
    }
    const std::string base = stateDir_ + "/";
    if (!endTunnel_) instance_ = keptInstance(base + BridgeStateFileName(listenPort, name_, "instance"));
    contactsFile_ = base + BridgeStateFileName(listenPort, name_, "contacts");
    contactsWriter_ = std::make_unique<StateFileWriter>(
        contactsFile_,
        [this]() -> std::optional<std::string> {
            if (!contacts_.takeChanged()) return std::nullopt;
            return contacts_.save(NowSeconds());
        },
        [this](const std::string& why) {
            LP_LOG_NOMETHOD(LogSeverity::Critical, 0,
                            "Registered contacts of bridge " << name_ << " not kept: " << EscapedForLog(why));
        },
        writeStateFile_ ? writeStateFile_ : StateFileWriter::Write(&WriteStateFile));
    std::string why;
    std::optional<std::string> text = ReadStateFile(contactsFile_, kLargestContactsFile, why);
    if (!why.empty()) {
        LP_LOG(LogSeverity::Critical, 0, "Registered contacts of bridge " << name_ << " not restored: " << EscapedForLog(why));
        return;
    }
    if (!text) return;
    RegisteredContacts::Restored restored = contacts_.restore(*text, NowSeconds());
    if (!restored.error.empty())
        LP_LOG(LogSeverity::Critical, 0,
               "Registered contacts of bridge " << name_ << " not restored from " << EscapedForLog(contactsFile_)
                                                << ": " << restored.error);
    else
        LP_LOG(LogSeverity::Log, 2,
               "Registered contacts of bridge " << name_ << " restored: " << restored.entries << " still registered"
                                                << (restored.refused ? ", " + std::to_string(restored.refused) +
                                                                           " unreadable lines left out"
                                                                     : std::string()));
}

uint32_t BridgeImpl::keptInstance(const std::string& path) {
    LP_METHOD("BridgeImpl::keptInstance");
    std::string why;
    std::optional<std::string> text = ReadStateFile(path, 64, why);
    if (text) {
        const std::string digits = text->substr(0, text->find_first_not_of("0123456789"));
        const std::string rest = text->substr(digits.size());
        if (!digits.empty() && digits.size() <= 10 && rest.find_first_not_of("\n") == std::string::npos) {
            const unsigned long long kept = std::stoull(digits);
            if (kept != 0 && kept <= UINT32_MAX) return static_cast<uint32_t>(kept);
        }
        why = path + " holds no instance";
    }
    if (!why.empty()) LP_LOG(LogSeverity::Critical, 0, "Bridge " << name_ << ": " << EscapedForLog(why) << ", a new one is drawn");
    const uint32_t drawn = instance_;
    if (!WriteStateFile(path, std::to_string(drawn) + "\n", &why))
        LP_LOG(LogSeverity::Critical, 0,
               "Bridge " << name_ << ": its instance is not kept (" << EscapedForLog(why)
                         << "); after a restart the far bridge takes it for another office");
    return drawn;
}

void BridgeImpl::saveContacts(bool soon) {
    if (!contactsWriter_) return;
    if (soon)
        contactsWriter_->writeSoon();
    else
        contactsWriter_->writeLater();
}

void BridgeImpl::Run() {
    LP_SCOPE("BridgeImpl::Run");
    std::lock_guard guard(stacksLock_);
    for (auto& [name, stack] : stacks_) stack->Run();
}

bool BridgeImpl::isConnected() {
    if (terminated_) return false;
    if (TunnelHolder out = outbound(); out && out->isConnected()) return true;
    std::vector<TunnelHolder> all;
    {
        std::lock_guard guard(tunnelsLock_);
        for (auto& [key, tunnel] : tunnels_) all.push_back(tunnel);
    }
    for (auto& tunnel : all)
        if (tunnel->isConnected()) return true;
    return false;
}

TunnelHolder BridgeImpl::outbound() {
    std::lock_guard guard(outboundLock_);
    return TunnelHolder(outbound_.Get());
}

void BridgeImpl::tryToConnect() {
    LP_SCOPE("BridgeImpl::tryToConnect");
    try {
        if (endTunnel_ || terminated_ || isConnected()) return;
        std::unique_lock attempt(connectLock_, std::try_to_lock);
        if (!attempt.owns_lock()) return;  // another thread is connecting right now
        TunnelImpl::reapReaders();
        sweepSubscriptions(nullptr);
        MTObjects::THolder<TunnelImpl> tunnel;
        {
            std::lock_guard guard(outboundLock_);
            tunnel = outbound_;
        }
        if (!tunnel) {
            std::string address;
            uint16_t port = 0;
            if (!config_->getTunnelAddress(address, port)) {
                LP_LOG(LogSeverity::Critical, 0, "Can not retrieve remote tunnel address");
                notifySubscribers(false);
                return;
            }
            tunnel = TunnelImpl::create(address, port, name_, id_);
            std::lock_guard guard(outboundLock_);
            outbound_ = tunnel;
        }
        if (tunnel->isConnected()) return;
        LP_LOG(LogSeverity::Log, 2, "Attempting to connect tunnel " << name_ << " at " << tunnelAddress_ << ":" << tunnelPort_);
        // The hello goes first on the new connection, ahead of any keep-alive.
        std::optional<wire::Hello> hello =
            wire::MakeHello(id_, config_->getName(), config_->getPassword(), NowSeconds(), instance_);
        if (!hello) {
            LP_LOG(LogSeverity::Critical, 0, "Tunnel " << name_ << " has no password: not connecting");
            return;
        }
        tunnel->setFirstPacket(PacketHolder(new HelloPacket(wire::EncodeHello(*hello))));
        adoptLink(*tunnel, instance_);
        tunnel->registerHandler(wire::kTagSip, this);
        tunnel->registerHandler(wire::kTagConnEvent, this);
        if (hooks_.rtpHandler) tunnel->registerHandler(wire::kTagRtp, hooks_.rtpHandler);
        if (!tunnel->Connect() || !tunnel->isConnected()) return;
        LP_LOG(LogSeverity::Log, 2,
               "Connection established to tunnel " << name_ << " at " << tunnelAddress_ << ":" << tunnelPort_);
        addTunnel(tunnel);
        notifySubscribers(true);
    }
    LP_CATCH_ALL
}

wire::ProofCheck BridgeImpl::checkPassword(const wire::Hello& hello, wire::HelloVerifier& verifier) {
    return verifier.Check(hello, config_->getPassword(), NowSeconds());
}

bool BridgeImpl::checkPeerIp(const sockaddr_in& peer) {
    return endTunnel_ || ::inet_addr(tunnelAddress_.c_str()) == peer.sin_addr.s_addr;
}

void BridgeImpl::adoptLink(ITunnel& tunnel, uint32_t instance) {
    PeerLinkHolder own = tunnel.link();
    if (!own) return;
    const std::string identity = own->name() + "\n" + std::to_string(own->id()) + "\n" + std::to_string(instance);
    std::string address;
    uint16_t port = 0;
    tunnel.getAddress(address, port);
    PeerLinkHolder lasting;
    bool heldElsewhere = false;  // by a tunnel that is up, from another address
    std::vector<PeerLinkHolder> unused;  // released outside the lock
    {
        std::lock_guard guard(tunnelsLock_);
        // Links that nothing but this map holds any more (no call, no key,
        // no tunnel) go, so peers that come and go leave nothing behind.
        for (auto it = links_.begin(); it != links_.end();) {
            if (it->first != identity && it->second->RefCount() == 1) {
                unused.push_back(std::move(it->second));
                it = links_.erase(it);
            } else {
                ++it;
            }
        }
        PeerLinkHolder& slot = links_[identity];
        if (!slot) {
            slot = own;
            own->setInstance(instance);
        }
        lasting = slot;
        if (instance == 0 && lasting != own && lasting->connection()) {
            for (auto& [key, other] : tunnels_) {
                std::string otherAddress;
                uint16_t otherPort = 0;
                if (other->link() != lasting || !other->isConnected()) continue;
                other->getAddress(otherAddress, otherPort);
                if (otherAddress != address) heldElsewhere = true;
            }
        }
    }
    if (lasting == own) return;
    if (heldElsewhere) {
        // A peer that proves no instance, while a tunnel of the same name and
        // ID is up from another address: perhaps another office. The calls
        // of each stay with it.
        LP_LOG_NOMETHOD(LogSeverity::Log, 2,
                        "Tunnel " << EscapedForLog(own->name()) << " with ID=" << own->id() << " from " << address
                                  << " shares its name and ID with a tunnel that is up: their calls are kept apart");
        return;
    }
    tunnel.setLink(lasting);
}

void BridgeImpl::addTunnel(TunnelHolder tunnel) {
    tunnel->registerHandler(wire::kTagConnEvent, this);
    std::string address;
    uint16_t port = 0;
    tunnel->getAddress(address, port);
    const std::string key = Key(address, port);
    PeerLinkHolder link = tunnel->link();
    TunnelHolder replaced;
    std::vector<PeerLinkHolder> forgotten;  // released outside the lock
    {
        std::lock_guard guard(tunnelsLock_);
        auto& slot = tunnels_[key];
        if (slot && slot.Get() != tunnel.Get()) replaced = slot;
        slot = tunnel;
        if (link) {
            auto [entry, inserted] = keyLinks_.try_emplace(key, link);
            if (inserted)
                keyOrder_.push_back(key);
            else
                entry->second = link;
            while (keyOrder_.size() > kRememberedKeys) {
                auto old = keyLinks_.find(keyOrder_.front());
                if (old != keyLinks_.end()) {
                    forgotten.push_back(std::move(old->second));
                    keyLinks_.erase(old);
                }
                keyOrder_.pop_front();
            }
        }
    }
    if (replaced) replaced->disconnect();
}

void BridgeImpl::attachTunnel(TunnelHolder tunnel, const sockaddr_in&, uint32_t instance) {
    LP_SCOPE("BridgeImpl::attachTunnel");
    try {
        if (terminated_) {
            tunnel->disconnect();
            return;
        }
        TunnelImpl::reapReaders();
        adoptLink(*tunnel, instance);
        addTunnel(tunnel);
        tunnel->registerHandler(wire::kTagSip, this);
        tunnel->registerHandler(wire::kTagConnEvent, this);
        if (hooks_.rtpHandler) tunnel->registerHandler(wire::kTagRtp, hooks_.rtpHandler);
        notifySubscribers(isConnected());
    }
    LP_CATCH_ALL
}

TunnelHolder BridgeImpl::findTunnel(const std::string& key) {
    std::vector<TunnelHolder> candidates;
    PeerLinkHolder link;
    {
        std::lock_guard guard(tunnelsLock_);
        auto found = tunnels_.find(key);
        if (found != tunnels_.end()) return found->second;
        auto known = keyLinks_.find(key);
        if (known == keyLinks_.end()) return {};
        link = known->second;
        for (auto& [other, tunnel] : tunnels_) candidates.push_back(tunnel);
    }
    for (TunnelHolder& tunnel : candidates)
        if (tunnel->link() == link && tunnel->isConnected()) return tunnel;
    return {};
}

size_t BridgeImpl::tunnelCount() {
    std::lock_guard guard(tunnelsLock_);
    return tunnels_.size();
}

std::shared_ptr<Stack> BridgeImpl::stackNamed(const std::string& name) {
    std::lock_guard guard(stacksLock_);
    auto found = stacks_.find(name);
    return found == stacks_.end() ? nullptr : found->second;
}

std::shared_ptr<Stack> BridgeImpl::firstStack() {
    std::lock_guard guard(stacksLock_);
    return stacks_.empty() ? nullptr : stacks_.begin()->second;
}

void BridgeImpl::closeTunnelOut() {
    LP_SCOPE("BridgeImpl::closeTunnelOut");
    try {
        MTObjects::THolder<TunnelImpl> tunnel;
        {
            std::lock_guard guard(outboundLock_);
            tunnel = outbound_;
            outbound_.Reset();
        }
        if (tunnel) tunnel->disconnect();
        TunnelHolder removed;
        {
            std::lock_guard guard(tunnelsLock_);
            auto found = tunnels_.find(Key(tunnelAddress_, tunnelPort_));
            if (found != tunnels_.end()) {
                removed = found->second;
                tunnels_.erase(found);
            }
        }
    }
    LP_CATCH_ALL
}

void BridgeImpl::Terminate() {
    LP_SCOPE("BridgeImpl::Terminate");
    try {
        if (!terminated_) endAllCalls();
        terminated_ = true;
        std::map<std::string, TunnelHolder> tunnels;
        {
            std::lock_guard guard(tunnelsLock_);
            tunnels.swap(tunnels_);
        }
        MTObjects::THolder<TunnelImpl> out;
        {
            std::lock_guard guard(outboundLock_);
            out = outbound_;
            outbound_.Reset();
        }
        for (auto& [key, tunnel] : tunnels) tunnel->disconnect();
        if (out) out->disconnect();
        for (;;) {
            std::shared_ptr<Stack> stack;
            {
                std::lock_guard guard(stacksLock_);
                if (stacks_.empty()) break;
                stack = stacks_.begin()->second;
                stacks_.erase(stacks_.begin());
            }
            stack->Stop();
        }
        {
            std::lock_guard guard(subscriptionsLock_);
            subscriptions_.clear();
        }
        if (contactsWriter_) contactsWriter_->stop();
    }
    LP_CATCH_ALL
}

void BridgeImpl::onTick(Stack& stack) {
    sweepSubscriptions(&stack);
    logForgottenRegistrations();
    saveContacts(false);
    endCallsTheRelayEnded(stack);
}

}  // namespace tunnel
