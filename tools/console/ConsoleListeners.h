#pragma once
// The driver's line and call listeners: each event becomes one output line,
// "<event> <call id> [details] at=<ms>", where ms is the speaker timeline
// position (see ClockedAudio). The call book numbers calls from 1 and keeps
// each until it has ended.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/mtobjects/ICallListener.h"
#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/THolder.h"
#include "engine/sip/ICall.h"

namespace console {

class CallBook {
public:
    // The call's number; a call seen for the first time gets the next one.
    int Add(const MTObjects::THolder<ICall>& call);
    int IdOf(const MTObjects::THolder<ICall>& call);
    void Remove(const MTObjects::THolder<ICall>& call);
    // The newest call that has not ended; empty when there is none.
    MTObjects::THolder<ICall> Current();
    std::vector<MTObjects::THolder<ICall>> All();
    void Clear();

private:
    std::mutex lock_;
    int next_ = 1;
    std::map<int, MTObjects::THolder<ICall>> calls_;
};

using PositionSource = std::function<long long()>;

class ConsoleLineListener final : public ILineListener {
public:
    ConsoleLineListener(CallBook& book, PositionSource position) : book_(book), position_(std::move(position)) {}
    bool IsValidImpl() const override { return true; }
    void registered(MTObjects::THolder<ILine> line) override;
    void unregistered(MTObjects::THolder<ILine> line, int status) override;
    void registrationContacts(MTObjects::THolder<ILine> line, bool moreThanOne) override;
    void newCall(MTObjects::THolder<ILine> line, MTObjects::THolder<ICall> call) override;
    void presenceUpdate(const PresenceInfo&) override;
    void presenceUpdateDone() override;
    void expired(const TunnelInfo&) override;
    void expired(const char* target) override;
    void message_waiting(int newMessages, int oldMessages) override;
    void makeCallRequest(const char* source, const char* destination) override;
    void tunnel_info(const TunnelInfo&) override;
    int stunCheckResult(MTObjects::THolder<ILine> line, const char* publicAddress, int publicPort) override;
    int stunCheckFailed(MTObjects::THolder<ILine> line) override;

private:
    void Print(const std::string& text);
    CallBook& book_;
    PositionSource position_;
};

class ConsoleCallListener final : public ICallListener {
public:
    // Runs when a call ends, before its "ended" line: the call and its number.
    using EndHook = std::function<void(int, const MTObjects::THolder<ICall>&)>;

    ConsoleCallListener(CallBook& book, PositionSource position, bool levels, EndHook onEnded = nullptr)
        : book_(book), position_(std::move(position)), levels_(levels), onEnded_(std::move(onEnded)) {}
    bool IsValidImpl() const override { return true; }
    void dialing(MTObjects::THolder<ICall> call) override { Print("dialing", call, ""); }
    void ringing(MTObjects::THolder<ICall> call) override { Print("ringing", call, ""); }
    void established(MTObjects::THolder<ICall> call) override { Print("established", call, ""); }
    void hold(MTObjects::THolder<ICall> call) override { Print("hold", call, ""); }
    void held(MTObjects::THolder<ICall> call) override { Print("held", call, ""); }
    void ended(MTObjects::THolder<ICall> call) override;
    void RequestFailed(MTObjects::THolder<ICall> call, int kind, int status, const char* warning) override;
    void sendLevel(MTObjects::THolder<ICall> call, int peak) override;
    void receiveLevel(MTObjects::THolder<ICall> call, int peak) override;
    void dtmfReceived(MTObjects::THolder<ICall> call, int method, int event, int durationMs) override;

private:
    void Print(const char* event, const MTObjects::THolder<ICall>& call, const std::string& details);
    CallBook& book_;
    PositionSource position_;
    bool levels_;
    EndHook onEnded_;
};

// Peer-supplied text (names, warnings) made safe for one output line.
std::string OneLine(const char* text);

}  // namespace console
