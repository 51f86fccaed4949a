#pragma once
// The service's connection manager: one bridge per configured bridge
// section, the listening socket for tunnels from peers, and a thread that
// accepts them and asks unconnected bridges to connect out every reconnect
// period. The same thread reads each accepted connection's hello as its
// bytes arrive (HelloGate), so a slow or silent peer costs a descriptor for
// a second, never a thread, and never holds up accepts, reconnects or a
// real peer's hello.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tunnel/config/IConfig.h"
#include "tunnel/conn/ConnectionImpl.h"
#include "tunnel/conn/HelloGate.h"
#include "tunnel/conn/IBridge.h"
#include "tunnel/wire/HelloProof.h"

namespace tunnel {

class ConnMgr {
public:
    using BridgeFactory = std::function<BridgeHolder(const std::string& name)>;

    // Hellos awaited at once, in all and from one address; past either, the
    // longest waiting connection of the address that holds the most is
    // closed to make room, so silent connections, from one address or many,
    // never take the room of a peer whose hello follows its connect.
    static constexpr size_t kMaxPendingHellos = 256;
    static constexpr size_t kMaxPendingHellosPerAddress = 64;
    // Connections waiting to be accepted; a flood passes through the accept
    // loop quickly instead of keeping a real peer's connect waiting outside.
    static constexpr int kListenBacklog = 1024;
    // Connections accepted per wake-up of the loop.
    static constexpr int kAcceptsPerPass = 256;

    explicit ConnMgr(BridgeFactory createBridge);
    ~ConnMgr();  // Terminate
    ConnMgr(const ConnMgr&) = delete;
    ConnMgr& operator=(const ConnMgr&) = delete;

    // Sets up the bridges and the listener and starts the thread; failures
    // are logged, never thrown.
    void Initialize(MTObjects::THolder<IConfig> config);
    // Stops the thread, every bridge and every hello still being read.
    void Terminate();
    void addBridge(uint32_t id, BridgeHolder bridge);

    // The port the listener is bound to (the system's choice for port 0);
    // 0 while not listening.
    uint16_t listeningPort() const { return boundPort_.load(); }

private:
    void thread();
    void checkBridges();
    // Accepts what is waiting on the listener and hands it to the gate.
    void acceptWaiting();
    // Checks a connection's hello and attaches it to its bridge as a
    // tunnel, or closes it.
    void processConnection(HelloGate::Arrival arrival);
    BridgeHolder bridgeById(uint32_t id);
    BridgeHolder bridgeAt(size_t index);
    size_t bridgeCount();
    bool sleepUnlessStopping(int ms);

    BridgeFactory createBridge_;
    std::mutex bridgesLock_;
    std::map<uint32_t, BridgeHolder> bridges_;
    uint32_t reconnectPeriodMs_ = 3000;
    uint32_t firstPacketTimeoutMs_ = 1020;
    int listenSocket_ = -1;
    sockaddr_in listenAddress_{};
    std::atomic<uint16_t> boundPort_{0};
    uint64_t nextCheckMs_ = 0;
    wire::HelloVerifier verifier_;

    std::atomic<bool> shutdown_{false};
    std::mutex stopLock_;
    std::condition_variable stopped_;
    std::thread thread_;
    std::unique_ptr<HelloGate> gate_;  // the thread's own
};

}  // namespace tunnel
