#pragma once
// The service's connection manager: one bridge per configured bridge
// section, the listening socket for tunnels from peers, and a thread that
// accepts them and asks unconnected bridges to connect out every reconnect
// period. Each accepted connection's hello is read on a short-lived thread of
// its own, so a slow or silent peer never holds up accepts and reconnects.
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "tunnel/conn/ConnectionImpl.h"
#include "tunnel/conn/IBridge.h"
#include "tunnel/config/IConfig.h"
#include "tunnel/wire/HelloProof.h"

namespace tunnel {

class ConnMgr {
public:
    using BridgeFactory = std::function<BridgeHolder(const std::string& name)>;

    // Hellos being read at once, in all and from one address; connections
    // past either are closed at once, so a flood from one address never
    // takes the room a real peer needs.
    static constexpr size_t kMaxPendingHellos = 64;
    static constexpr size_t kMaxPendingHellosPerAddress = 4;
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
    void processConnection(ConnectionHolder connection, sockaddr_in peer);
    // Takes the accepted socket: reads its hello on a thread, or closes it.
    void startHelloReader(int socket, const sockaddr_in& peer);
    void joinFinishedHelloReaders(bool all);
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

    struct HelloReader {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
        in_addr_t address;  // the peer's
    };
    std::mutex readersLock_;
    std::list<HelloReader> helloReaders_;
};

}  // namespace tunnel
