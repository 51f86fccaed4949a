#pragma once
// One TevraTunnel service with a single bridge "Office", run as a child
// process by the tests that need two of them: its configuration written from
// the fields, its log file read back, and its end by signal.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../sip/SipTestPeers.h"
#include "../support/ProcessFigures.h"
#include "TunnelProcess.h"

namespace tunneltest {

inline size_t Count(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

// True when a UDP socket can be bound to the port on every address: no relay
// (or anything else) holds it.
inline bool CanBindUdp(int port) {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// True once the port can be bound, within timeoutMs. A service logs the end
// of a session before it closes the session's sockets.
inline bool BecomesFreeForUdp(int port, int timeoutMs = 5000) {
    for (int waited = 0; !CanBindUdp(port); waited += 20) {
        if (waited >= timeoutMs) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct BridgeService {
    std::string home;
    std::string listenIp = "127.0.0.1";
    int listenPort = 0;
    int sipPort = 0;
    std::string tunnelAddress;  // "0.0.0.0": accepts tunnels only
    int tunnelPort = 0;
    std::string password = "s3cret";
    int mediaTimeout = 0;        // seconds; 0: the service's default
    std::string allowedSenders;  // the bridge's SipAllowedSenders; empty: none
    int logLevel = 5;
    std::vector<std::string> environment;  // "NAME=value" for the service's process
    std::unique_ptr<TunnelProcess> process;

    std::string Log() const {
        return process ? siptest::ReadFile(process->StateDir() + "/TevraTunnel.log") : std::string();
    }

    void WriteConfig() const {
        std::ofstream(process->ConfigFile())
            << "[Bridge]\nListenIP=" << listenIp << "\nListenPort=" << listenPort << "\nBridges=Office\n"
            << (mediaTimeout ? "MediaTimeout=" + std::to_string(mediaTimeout) + "\n" : "")
            << "[Office]\nTunnelAddr=" << tunnelAddress << "\nTunnelPort=" << tunnelPort << "\nName=Office\n"
            << "Password=" << password << "\nSipProxyPort=" << sipPort << "\nID=7\n"
            << (allowedSenders.empty() ? "" : "SipAllowedSenders=" + allowedSenders + "\n")
            << "[TevraTunnel\\Logger\\Outputs\\]\nFile=1\n"
            << "[TevraTunnel\\Logger\\Outputs\\File]\nFile=TevraTunnel.log\nLevel=" << logLevel << "\n";
    }
    // Each start is a new child process in the same home folder.
    bool Start() {
        process = std::make_unique<TunnelProcess>(home);
        WriteConfig();
        return process->Start({"-Console"}, "", environment);
    }
    void Kill() {
        process->Signal(SIGKILL);
        process->Wait(kProcessDeadlineMs);
        process.reset();
    }
    // Stops the service; its exit status.
    int Stop() {
        if (!process || process->Pid() <= 0) return 0;
        process->Signal(SIGTERM);
        return process->Wait(kProcessDeadlineMs);
    }
    // The service's resident memory in kB (0 when it cannot be read).
    long ResidentKb() const {
        if (!process || process->Pid() <= 0) return 0;
        return std::max(0L, testsupport::ResidentKb(process->Pid()));
    }
    // The log's lines at Critical, and those that do not name the method
    // they come from: neither belongs in the log of a normal day.
    std::string CriticalOrNamelessLines() const {
        std::istringstream lines(Log());
        std::string found;
        for (std::string line; std::getline(lines, line);)
            if (line.find(": Critical") != std::string::npos || line.find(":?? : ") != std::string::npos)
                found += line + "\n";
        return found;
    }
    // Waits until the log holds `needle` at least `count` times.
    bool WaitForLog(const std::string& needle, size_t count = 1,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (Count(Log(), needle) >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The relay ports this service wrote into the SDP it handed its local party.
    std::set<int> RelayPorts() const {
        std::set<int> ports;
        const std::string log = Log();
        static const std::regex audio("m=audio ([0-9]+)");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), audio); it != std::sregex_iterator(); ++it) {
            int port = std::stoi((*it)[1]);
            if (port >= 10000 && port < 10500) ports.insert(port);
        }
        return ports;
    }
    // Waits until the log names a relay port. The service logs that it takes
    // an answer before it registers the answer's media and rewrites it with
    // the relay port, so only the rewritten SDP says the port is known.
    bool WaitForRelayPort(std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!RelayPorts().empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
};

// Starts a service and waits for its tunnel listener. The SIP port is opened
// before the listener, so by that line both are bound or a failure is logged;
// a service that could not bind (another test took a port after the draw) is
// killed.
inline bool StartListening(BridgeService& s) {
    if (!s.Start()) return false;
    bool up = s.WaitForLog("Tunnel is now listening for incoming TCP connections");
    if (!up || s.Log().find("Can not") != std::string::npos || s.Log().find("no Bridges") != std::string::npos) {
        s.Kill();
        return false;
    }
    return true;
}

// Draws the ports of a pair in which near connects out to far and far only
// accepts, and starts them (far first, unless startFar is false); ports are
// drawn again when a start fails. near connects to viaPort instead of far's
// listener when one is given. False when five draws all failed.
inline bool StartBridgePair(BridgeService& far, BridgeService& near, bool startFar = true, int viaPort = 0) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        far.listenPort = siptest::FreePort();
        far.sipPort = siptest::FreePort();
        near.listenPort = siptest::FreePort();
        near.sipPort = siptest::FreePort();
        far.tunnelAddress = "0.0.0.0";
        near.tunnelAddress = "127.0.0.1";
        near.tunnelPort = viaPort ? viaPort : far.listenPort;
        if (startFar && !StartListening(far)) continue;
        if (StartListening(near)) return true;
        if (far.process) far.Kill();
    }
    return false;
}

// StartBridgePair, and both services saw the tunnel come up.
inline bool StartConnectedBridgePair(BridgeService& far, BridgeService& near) {
    return StartBridgePair(far, near) && near.WaitForLog("Connection established to tunnel Office") &&
           far.WaitForLog("Accepted tunnel request from 127.0.0.1:");
}

// A saved table of registered contacts for the far bridge "Office" of the
// service listening on listenPort, in the state folder given: lines
// contacts through one office, expiring 10 to 27 minutes from now. Its path.
inline std::string WriteSavedContacts(const std::string& stateFolder, int listenPort, int lines) {
    const std::string path = stateFolder + "/bridge-" + std::to_string(listenPort) + "-Office.contacts";
    std::ofstream table(path);
    table << "tevra-registered-contacts 1\n";
    const long long now = static_cast<long long>(std::time(nullptr));
    for (int i = 0; i < lines; ++i) table << now + 600 + i % 1000 << " 5 7 Office u" << i << "@10.0.0.9:5062 10.0.0.1\n";
    return path;
}

}  // namespace tunneltest
