#pragma once
// A bridge's link to one peer bridge, named as the hello names it: the
// bridge's name and ID. A tunnel object lives as long as one TCP connection;
// the link outlives it. When the same peer bridge connects again, its new
// tunnel takes the link over, and with it the calls that were up: their media
// goes through whatever connection the link holds at the moment, and their
// relay keys are filed under the link, so packets from another bridge's
// tunnel never reach them.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tunnel/conn/ConnectionImpl.h"

namespace tunnel {

class PeerLink final : public virtual MTObjects::MTReferencedTypeBase {
public:
    PeerLink(std::string name, uint32_t id) : name_(std::move(name)), id_(id) {}

    const std::string& name() const { return name_; }
    uint32_t id() const { return id_; }
    // The instance the peer's hello proved when the link became the one of
    // its bridge; 0 for none (such peers cannot be told apart).
    uint32_t instance() const { return instance_.load(std::memory_order_relaxed); }
    void setInstance(uint32_t instance) { instance_.store(instance, std::memory_order_relaxed); }

    // The connection the link's calls send through from now on.
    void setConnection(ConnectionHolder connection);
    // Lets go of the connection if it is the one held (it has ended); a newer
    // one set meanwhile stays.
    void dropConnection(const ConnectionImpl* connection);
    // The connection held now; nothing while the peer is away.
    ConnectionHolder connection() const;

    bool IsValidImpl() const override { return true; }

private:
    const std::string name_;
    const uint32_t id_;
    std::atomic<uint32_t> instance_{0};
    mutable std::mutex lock_;
    ConnectionHolder connection_;
};

using PeerLinkHolder = MTObjects::THolder<PeerLink>;

}  // namespace tunnel
