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

    // Hellos being read at once; connections past this are closed at once.
    static constexpr size_t kMaxPendingHellos = 16;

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
    void startHelloReader(ConnectionHolder connection, const sockaddr_in& peer);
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
    };
    std::mutex readersLock_;
    std::list<HelloReader> helloReaders_;
};

}  // namespace tunnel
