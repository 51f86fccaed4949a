/*
 * Implements IPhoneEngine for tests by turning each call into one text line holding the method
 * name and its arguments. Each line is appended under a mutex, so calls from several threads are
 * recorded, and Calls returns a copy taken under the same lock. Two public flags choose what the
 * call and hold methods return, while Initialize always reports success. The presence, STUN and
 * registration queries return fixed values and record nothing.
 */
#pragma once
// An engine that only writes down what it was asked, one line per call.
#include <mutex>
#include <string>
#include <vector>

#include "app/core/IPhoneEngine.h"

class RecordingEngine : public IPhoneEngine {
public:
    // A copy, so the caller can inspect it while other threads keep recording.
    std::vector<std::string> Calls() const {
        std::lock_guard guard(lock_);
        return calls_;
    }
    // Returned by both makeCall and makePickupCall, so one flag makes placing a call fail.
    bool makeCallResult = true;
    bool holdResult = true;

    void initializeSound(const std::string& capture, const std::string& playback, const std::string& ring) override {
        Add("initializeSound " + capture + "|" + playback + "|" + ring);
    }
    // A null STUN server is written as (null), giving for example "Initialize 5060 10000 10100
    // (null) 3600 30".
    bool Initialize(int sipPort, int firstRtp, int lastRtp, const char* stun, int regTime, int retryTime) override {
        Add("Initialize " + std::to_string(sipPort) + " " + std::to_string(firstRtp) + " " + std::to_string(lastRtp) +
            " " + S(stun) + " " + std::to_string(regTime) + " " + std::to_string(retryTime));
        return true;
    }
    void Stop() override { Add("Stop"); }
    void UnregisterPhone() override { Add("UnregisterPhone"); }
    void preRegisterPhone(LoginParams& p) override { Add("preRegisterPhone " + Login(p)); }
    void postRegisterPhone(LoginParams& p) override { Add("postRegisterPhone " + Login(p)); }
    bool makeCall(int line, const char* destination) override {
        Add("makeCall " + std::to_string(line) + " " + S(destination));
        return makeCallResult;
    }
    bool makePickupCall(int line, const char* destination, const char* callId) override {
        Add("makePickupCall " + std::to_string(line) + " " + S(destination) + " " + S(callId));
        return makeCallResult;
    }
    void makeBackOfficeCall(const char* destination) override { Add("makeBackOfficeCall " + S(destination)); }
    void acceptCall(int line) override { Add("acceptCall " + std::to_string(line)); }
    void cancelCall(int line) override { Add("cancelCall " + std::to_string(line)); }
    bool holdCall(int line, bool hold) override {
        Add("holdCall " + std::to_string(line) + " " + B(hold));
        return holdResult;
    }
    void muteCall(bool mute) override { Add("muteCall " + B(mute)); }
    void recordCall(int line, bool record) override { Add("recordCall " + std::to_string(line) + " " + B(record)); }
    void setVolume(int volume) override { Add("setVolume " + std::to_string(volume)); }
    void BXfer(int line, const char* destination) override { Add("BXfer " + std::to_string(line) + " " + S(destination)); }
    void AXfer(int line, int other) override { Add("AXfer " + std::to_string(line) + " " + std::to_string(other)); }
    void divertToVM(int line, const char* user, const char* server, int port) override {
        Add("divertToVM " + std::to_string(line) + " " + S(user) + "@" + S(server) + ":" + std::to_string(port));
    }
    void sendDtmf(int line, int digit) override { Add("sendDtmf " + std::to_string(line) + " " + std::to_string(digit)); }
    void playDialtone(int line) override { Add("playDialtone " + std::to_string(line)); }
    void playAlerting(int line) override { Add("playAlerting " + std::to_string(line)); }
    void playRinging(int line) override { Add("playRinging " + std::to_string(line)); }
    void playBusy() override { Add("playBusy"); }
    void stopPlaying(int line) override { Add("stopPlaying " + std::to_string(line)); }
    // Only the port and host are recorded; the tunnel info is not.
    void configureBridge(TunnelInfo& info, int port, const char* host) override {
        Add("configureBridge " + std::to_string(port) + " " + (host ? host : "(null)"));
    }
    // The three flags are joined without spaces: RFC only with payload 101 gives "setDtmfOptions
    // 100 101".
    void setDtmfOptions(bool rfc, bool inBand, bool info, int payload) override {
        Add("setDtmfOptions " + B(rfc) + B(inBand) + B(info) + " " + std::to_string(payload));
    }
    // Names keep their order; an empty list records just "setCodecs".
    void setCodecs(const std::vector<std::string>& names) override {
        std::string text = "setCodecs";
        for (const auto& name : names) text += " " + name;
        Add(text);
    }
    void setSuppressEarlySounds(bool flag) override { Add("setSuppressEarlySounds " + B(flag)); }
    // These record nothing, so they never appear in Calls.
    IPresenceCollector* getPresenceCollector() override { return nullptr; }
    void setPresenceCollector(IPresenceCollector*) override {}
    int getStunState() override { return 0; }
    bool isRegistered() override { return false; }

private:
    // A null pointer becomes the text (null), so the line can still be built and compared.
    static std::string S(const char* text) { return text ? text : "(null)"; }
    static std::string B(bool flag) { return flag ? "1" : "0"; }
    // Gives for example "u@host:5060 presenceOnly=0 resubscribe=1 authByPassword=1".
    static std::string Login(const LoginParams& p) {
        return p.user + "@" + p.server + ":" + std::to_string(p.port) + " presenceOnly=" + B(p.presenceOnly) +
               " resubscribe=" + B(p.resubscribe) + " authByPassword=" + B(p.authByPassword);
    }
    void Add(std::string line) {
        std::lock_guard guard(lock_);
        calls_.push_back(std::move(line));
    }
    // Mutable so that the const Calls can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> calls_;
};
