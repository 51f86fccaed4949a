/*
 * Creates packets from received payloads through a registry that maps a tag to a creator function,
 * guarded by a mutex. The map and its lock are function-local statics, so they exist on first use
 * whatever the order of static initialisation. create reads the tag from the payload, looks the
 * creator up under the lock, calls it outside the lock, and logs at critical level when the
 * creator is missing, null or produces nothing. Each packet also holds the tunnel it belongs to.
 */
#include "tunnel/conn/Packet.h"

#include <map>
#include <mutex>

#include "tunnel/conn/ITunnel.h"
#include "tunnel/log/Logging.h"

namespace tunnel {
namespace {

std::mutex& registryLock() {
    static std::mutex lock;
    return lock;
}

std::map<uint32_t, Packet::Creator>& registry() {
    static std::map<uint32_t, Packet::Creator> creators;
    return creators;
}

}  // namespace

Packet::~Packet() = default;

MTObjects::THolder<ITunnel> Packet::tunnel() const { return tunnel_; }

void Packet::setTunnel(MTObjects::THolder<ITunnel> tunnel) { tunnel_ = std::move(tunnel); }

void Packet::registerCreator(uint32_t tag, Creator creator) {
    std::lock_guard guard(registryLock());
    // A second registration for the same tag replaces the first.
    registry()[tag] = creator;
}

PacketHolder Packet::create(const uint8_t* payload, uint32_t size) {
    LP_SCOPE("Packet::create");
    try {
        // Payloads under 4 bytes return empty without a log line.
        if (!payload || size < 4) return {};
        uint32_t tag = *wire::ReadTag(payload, size);
        Creator creator = nullptr;
        bool known = false;
        {
            std::lock_guard guard(registryLock());
            auto found = registry().find(tag);
            if (found != registry().end()) {
                known = true;
                creator = found->second;
            }
        }
        if (known && !creator) LP_LOG(LogSeverity::Critical, 0, "Invalid packet creator for type " << tag);
        // The creator runs after the lock is released; an unknown tag leaves the creator null,
        // which yields an empty packet and the second log line.
        PacketHolder packet = creator ? creator(payload, size) : PacketHolder();
        if (!packet) LP_LOG(LogSeverity::Critical, 0, "Packet is not created for type " << tag);
        return packet;
    }
    LP_CATCH_ALL
    return {};
}

}  // namespace tunnel
