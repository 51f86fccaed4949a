#pragma once
// Real peers for SIP tests on loopback: free ports, sipp and kamailio run as
// child processes (stopped by their pid), and a line listener that records.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/IGlobals.h"

namespace siptest {

// A port free for UDP and TCP on 127.0.0.1 right now, and not given before
// by this process.
int FreePort();

// The folder of this test's scenario files.
std::string ScenarioDir();
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// A fresh temporary folder, removed with its contents when the process ends
// (kept when TEVRA_KEEP_TEST_DIRS is set).
std::string MakeTempDir();

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // Starts argv[0] with its output in logPath.
    bool Start(const std::vector<std::string>& argv, const std::string& logPath);
    // Waits for the exit and gives its status; -1 on timeout (the process keeps running).
    int Wait(int timeoutMs);
    // False once the process has ended.
    bool Running();
    // Ends the process and every process it started.
    void Stop();
    pid_t Pid() const { return pid_; }
    std::string Log() const;
    // "pid (program) state waiting in <kernel function>" of a running process,
    // for the message of a test that waited too long: "(sipp) S" is a peer
    // that waits, a test program's own name is a child that never started it.
    std::string State() const;

private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int exitStatus_ = -1;
    std::string logPath_;
};

// sipp as a UAS on 127.0.0.1:port running one scenario.
bool StartSippServer(ChildProcess& sipp, const std::string& scenario, int port, const std::string& dir,
                     const std::vector<std::string>& extra = {});
// sipp as a UAC sending a scenario to 127.0.0.1:target from its own port.
bool StartSippClient(ChildProcess& sipp, const std::string& scenario, int port, int target, const std::string& dir,
                     const std::vector<std::string>& extra = {});

// What the sipp started with this folder logged of its errors and messages.
std::string SippTrace(const std::string& dir);

// Kamailio on 127.0.0.1:port with in-memory location and digest authentication
// with one password for every user. Ready when this returns true.
bool StartKamailio(ChildProcess& kamailio, int port, const std::string& password, const std::string& dir);

struct LineEvent {
    // "registered", "unregistered", "contacts", "stunResult", "stunFailed",
    // "presence", "presenceDone", "expired" (a target), "tunnelExpired",
    // "mwi", "makeCall", "tunnel"
    LineEvent() = default;
    LineEvent(std::string k, int v = 0, std::string t = std::string())
        : kind(std::move(k)), value(v), text(std::move(t)) {}
    std::string kind;
    int value = 0;     // status, bool, port, new messages
    std::string text;  // address, target, tuple id, source
    int value2 = 0;    // old messages
    std::string text2;  // destination
    PresenceInfo presence;
    TunnelInfo tunnel;
};

class RecordingLineListener : public ILineListener {
public:
    bool IsValidImpl() const override { return true; }
    void registered(MTObjects::THolder<ILine>) override { Add({"registered", 0, ""}); }
    void unregistered(MTObjects::THolder<ILine>, int status) override { Add({"unregistered", status, ""}); }
    void registrationContacts(MTObjects::THolder<ILine>, bool more) override { Add({"contacts", more ? 1 : 0, ""}); }
    void newCall(MTObjects::THolder<ILine>, MTObjects::THolder<ICall>) override { Add({"newCall", 0, ""}); }
    void presenceUpdate(const PresenceInfo& info) override {
        LineEvent e{"presence", 0, info.id};
        e.presence = info;
        Add(e);
    }
    void presenceUpdateDone() override { Add({"presenceDone", 0, ""}); }
    void expired(const TunnelInfo& info) override {
        LineEvent e{"tunnelExpired", 0, ""};
        e.tunnel = info;
        Add(e);
    }
    void expired(const char* target) override { Add({"expired", 0, target ? target : ""}); }
    void message_waiting(int newMessages, int oldMessages) override {
        LineEvent e{"mwi", newMessages, ""};
        e.value2 = oldMessages;
        Add(e);
    }
    void makeCallRequest(const char* source, const char* destination) override {
        LineEvent e{"makeCall", 0, source ? source : ""};
        e.text2 = destination ? destination : "";
        Add(e);
    }
    void tunnel_info(const TunnelInfo& info) override {
        LineEvent e{"tunnel", 0, ""};
        e.tunnel = info;
        Add(e);
    }
    int stunCheckResult(MTObjects::THolder<ILine>, const char* address, int port) override {
        Add({"stunResult", port, address ? address : ""});
        return NextDelay(stunResultDelays);
    }
    int stunCheckFailed(MTObjects::THolder<ILine>) override {
        Add({"stunFailed", 0, ""});
        return NextDelay(stunFailedDelays);
    }
    // Delays the listener answers with, in order; 0 once used up.
    void SetStunDelays(std::vector<int> onResult, std::vector<int> onFailure) {
        std::lock_guard<std::mutex> guard(lock_);
        stunResultDelays = std::move(onResult);
        stunFailedDelays = std::move(onFailure);
    }

    // Waits until `count` events of `kind` were seen; true when they were.
    bool WaitFor(const std::string& kind, int count, int timeoutMs);
    int Count(const std::string& kind) const;
    std::vector<LineEvent> Events() const;
    std::vector<LineEvent> Events(const std::string& kind) const;

private:
    int NextDelay(std::vector<int>& delays) {
        std::lock_guard<std::mutex> guard(lock_);
        if (delays.empty()) return 0;
        int d = delays.front();
        delays.erase(delays.begin());
        return d;
    }
    std::vector<int> stunResultDelays;
    std::vector<int> stunFailedDelays;
    void Add(const LineEvent& e);
    mutable std::mutex lock_;
    std::condition_variable cv_;
    std::vector<LineEvent> events_;
};

class TestGlobals : public IGlobals {
public:
    bool IsValidImpl() const override { return true; }
    std::string getStunServer() override { return stunServer; }
    int getSipPort() override { return sipPort; }
    int getFirstRtpPort() override { return 42000; }
    int getLastRtpPort() override { return 42019; }
    std::string stunServer;
    int sipPort = 5060;
};

}  // namespace siptest
