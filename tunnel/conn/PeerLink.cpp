#include "tunnel/conn/PeerLink.h"

namespace tunnel {

void PeerLink::setConnection(ConnectionHolder connection) {
    ConnectionHolder replaced;
    std::lock_guard guard(lock_);
    replaced = std::move(connection_);
    connection_ = std::move(connection);
}

void PeerLink::dropConnection(const ConnectionImpl* connection) {
    ConnectionHolder dropped;  // released outside the lock: it may be the last reference
    std::lock_guard guard(lock_);
    if (connection_.Get() == connection) dropped = std::move(connection_);
}

ConnectionHolder PeerLink::connection() const {
    std::lock_guard guard(lock_);
    return connection_;
}

}  // namespace tunnel
