/*
 * The fakes link up through holders. FakeLine::Make hands out a queued or new FakeCall and gives
 * it the listener. A FakeCall keeps holders to its line, listener, tone player and sound devices,
 * so calls and lines can keep each other alive until Forget and Release drop them. Each fake
 * prefixes its journal entries with its own name ("line2 ...", "r tone ...", "gui ...", "player
 * ..."), and that prefix is what Journal::With filters on. The fake window never calls the engine
 * itself: it records what it is told and answers its queries from atomics a test sets.
 */
#pragma once
// Fakes of the line, the call, the tone player and the window for the phone
// engine's tests. Every fake writes what it is asked into one shared journal,
// so a test can read the order of operations across objects. All of them are
// safe to use from two threads at once.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/core/CallItemWrap.h"
#include "app/core/IPhoneGui.h"
#include "app/core/IPhoneStatus.h"
#include "engine/media/IAudioTap.h"
#include "engine/media/IContentHandlerFactory.h"
#include "engine/media/IFilePlayer.h"
#include "engine/media/ISoundCapture.h"
#include "engine/media/ISoundPlayer.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ILine.h"

namespace phone_test {

// Writers append under the mutex. Readers copy the whole list through Entries and then scan the
// copy, so With, Ends and Has never hold the lock while comparing.
class Journal {
public:
    void Add(std::string entry) {
        std::lock_guard guard(lock_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> Entries() const {
        std::lock_guard guard(lock_);
        return entries_;
    }
    // Entries that begin with prefix, in order.
    std::vector<std::string> With(const std::string& prefix) const {
        // compare(0, n, prefix) == 0 means the entry starts with prefix: "gui" matches "gui error
        // 5". An empty prefix matches every entry.
        std::vector<std::string> found;
        for (const std::string& e : Entries())
            if (e.compare(0, prefix.size(), prefix) == 0) found.push_back(e);
        return found;
    }
    // Some entry ends with suffix.
    bool Ends(const std::string& suffix) const {
        for (const std::string& e : Entries())
            if (e.size() >= suffix.size() && e.compare(e.size() - suffix.size(), suffix.size(), suffix) == 0) return true;
        return false;
    }
    // Whole-entry equality only, with no prefix or suffix matching.
    bool Has(const std::string& entry) const {
        for (const std::string& e : Entries())
            if (e == entry) return true;
        return false;
    }
    void Clear() {
        std::lock_guard guard(lock_);
        entries_.clear();
    }

private:
    // mutable so the const readers can lock it.
    mutable std::mutex lock_;
    std::vector<std::string> entries_;
};

// Validity is fixed when the player is made. It decides both IsValidImpl and what Play returns,
// while Stop always answers true. The destructor's "player gone" entry shows in the journal when
// the last holder lets go.
class FakePlayer final : public IFilePlayer {
public:
    FakePlayer(Journal& journal, std::string name, bool valid) : journal_(journal), name_(std::move(name)), valid_(valid) {}
    ~FakePlayer() override { journal_.Add("player gone " + name_); }
    bool IsValidImpl() const override { return valid_; }
    bool Play(int volume) override {
        journal_.Add("player play " + name_ + " volume=" + std::to_string(volume));
        return valid_;
    }
    bool Stop() override {
        journal_.Add("player stop " + name_);
        return true;
    }
    void SetVolume(int) override {}
    int GetVolume() override { return 0; }
    // Read by FakeCall::SetTonePlayer to record which tone a call was given.
    const std::string& Name() const { return name_; }

private:
    Journal& journal_;
    std::string name_;
    bool valid_;
};

class FakeCall final : public ICall {
public:
    FakeCall(Journal& journal, std::string name, int state = CallStateIncoming)
        : journal_(journal), name_(std::move(name)), state_(state) {}
    ~FakeCall() override = default;

    // A test stores false here to make the call answer IsValidImpl with false.
    bool IsValidImpl() const override { return valid.load(); }
    // Every operation is noted, and answers false while set: the call moved on.
    std::atomic<bool> refuse{false};
    void Mute(bool on) override { Note(std::string("mute ") + (on ? "on" : "off")); }
    void MuteSpeaker(bool on) override { Note(std::string("speaker ") + (on ? "muted" : "unmuted")); }
    bool IsMuted() override { return false; }
    bool IsSpeakerMuted() override { return false; }
    bool Accept() override { return Note("accept"); }
    bool Hangup() override {
        // Set before the note, so it stays set even when refuse makes Hangup answer false.
        hangupRequested_ = true;
        return Note("hangup");
    }
    bool Divert(const char* target) override { return Note(std::string("divert ") + target); }
    bool Hold() override { return Note("hold"); }
    bool Unhold() override { return Note("unhold"); }
    void Record(bool on) override { Note(std::string("record ") + (on ? "on" : "off")); }
    void SetAudioTap(MTObjects::THolder<IAudioTap>) override {}
    MTObjects::THolder<IAudioTap> GetAudioTap() override { return {}; }
    bool Reserved() override { return false; }
    bool BlindTransfer(const char* target) override { return Note(std::string("blind transfer ") + target); }
    bool AttendedTransfer(MTObjects::THolder<ICall> other) override {
        auto* fake = dynamic_cast<FakeCall*>(other.Get());
        // Records the other call's name, or "?" when it is empty or not a FakeCall.
        return Note("attended transfer to " + (fake ? fake->name_ : std::string("?")));
    }
    bool SendDTMF(int event, int durationMs, int methods) override {
        // For example, event 11, 250 ms and methods 5 record "<name> dtmf 11 250ms methods=5".
        return Note("dtmf " + std::to_string(event) + " " + std::to_string(durationMs) + "ms methods=" +
                    std::to_string(methods));
    }
    // The state is atomic and read without lock_, so a test can change it while the engine runs.
    int GetState() override { return state_.load(); }
    void SetState(int state) override { state_.store(state); }
    CallInfo GetCallInfo() override {
        std::lock_guard guard(lock_);
        return info_;
    }
    MTObjects::THolder<ILine> GetLine() override {
        std::lock_guard guard(lock_);
        return line_;
    }
    bool IsHangupRequested() override { return hangupRequested_.load(); }
    MTObjects::THolder<ICallListener> GetCallListener() override {
        std::lock_guard guard(lock_);
        return listener_;
    }
    void SetCallListener(MTObjects::THolder<ICallListener> listener) override {
        std::lock_guard guard(lock_);
        listener_ = listener;
    }
    int GetCaptureVolume() override { return 0; }
    int GetPlayerVolume() override { return 0; }
    void SetCaptureVolume(int) override {}
    void SetPlayerVolume(int volume) override { Note("volume " + std::to_string(volume)); }
    // The devices are kept as given, so a call answers with what it has.
    void SetPlayerDevice(MTObjects::THolder<ISoundPlayer> player) override {
        std::lock_guard guard(lock_);
        player_ = player;
    }
    void SetCaptureDevice(MTObjects::THolder<ISoundCapture> capture) override {
        std::lock_guard guard(lock_);
        capture_ = capture;
    }
    MTObjects::THolder<ISoundPlayer> GetPlayerDevice() override {
        std::lock_guard guard(lock_);
        return player_;
    }
    MTObjects::THolder<ISoundCapture> GetCaptureDevice() override {
        std::lock_guard guard(lock_);
        return capture_;
    }
    void SetTonePlayer(MTObjects::THolder<IFilePlayer> player) override {
        auto* fake = dynamic_cast<FakePlayer*>(player.Get());
        // Records "tone none" for an empty holder, the player's name for a FakePlayer, and "?"
        // otherwise. The note comes before the holder is swapped under lock_.
        Note("tone " + (player.IsNull() ? std::string("none") : fake ? fake->Name() : std::string("?")));
        std::lock_guard guard(lock_);
        tone_ = player;
    }

    bool RefreshMedia() override { return Note("refresh media"); }

    // Test-only setters, outside ICall. They fill what the engine later reads back through
    // GetCallInfo and GetLine.
    void SetInfo(CallInfo info) {
        std::lock_guard guard(lock_);
        info_ = std::move(info);
    }
    void SetLine(MTObjects::THolder<ILine> line) {
        std::lock_guard guard(lock_);
        line_ = line;
    }
    // Lets a test end the cycle a call and its line would otherwise keep.
    void Forget() {
        // The holders are moved into locals declared before the guard. Locals die in reverse
        // order, so the guard unlocks first and the released objects are destroyed after lock_ is
        // free.
        MTObjects::THolder<ILine> line;
        MTObjects::THolder<ICallListener> listener;
        MTObjects::THolder<IFilePlayer> tone;
        std::lock_guard guard(lock_);
        line = std::move(line_);
        listener = std::move(listener_);
        tone = std::move(tone_);
    }
    const std::string& Name() const { return name_; }
    std::atomic<bool> valid{true};

private:
    // Each entry reads "<name> <what>", as in "c hold". The answer is the opposite of refuse at
    // that moment.
    bool Note(const std::string& what) {
        journal_.Add(name_ + " " + what);
        return !refuse.load();
    }

    Journal& journal_;
    std::string name_;
    std::atomic<int> state_;
    std::atomic<bool> hangupRequested_{false};
    // Guards info_ and the holders below. The state and flags are atomics outside it.
    std::mutex lock_;
    CallInfo info_;
    MTObjects::THolder<ILine> line_;
    MTObjects::THolder<ICallListener> listener_;
    MTObjects::THolder<IFilePlayer> tone_;
    MTObjects::THolder<ISoundPlayer> player_;
    MTObjects::THolder<ISoundCapture> capture_;
};

// The registration flags are public atomics a test drives directly. Calls are made by Make, which
// records the request first, then hands out a queued or new FakeCall. The most recent call and
// listener are kept for tests to inspect.
class FakeLine final : public ILine {
public:
    FakeLine(Journal& journal, std::string name) : journal_(journal), name_(std::move(name)) {}

    bool IsValidImpl() const override { return true; }
    void SetSettings(const LineSettings& settings) override {
        std::lock_guard guard(lock_);
        settings_ = settings;
        ++settingsWrites_;
    }
    LineSettings GetSettings() override {
        std::lock_guard guard(lock_);
        return settings_;
    }
    // Records, then runs onRegister synchronously and always answers true. It never sets
    // registeredFlag itself, so only a test or onRegister makes the line registered.
    bool Register() override {
        registerRequested.store(true);
        Note("register");
        if (onRegister) onRegister();
        return true;
    }
    bool RenewRegistration() override {
        // Without a prior Register, it answers false and writes nothing.
        if (!registerRequested.load()) return false;
        return Note("renew registration");
    }
    bool Unregister() override {
        registerRequested.store(false);
        // With unregisterAnswers false, the line stays registered after Unregister while no longer
        // requesting registration.
        if (unregisterAnswers.load()) registeredFlag.store(false);
        return Note("unregister");
    }
    bool IsRegistered() override { return registeredFlag.load(); }
    bool IsRegisterRequested() override { return registerRequested.load(); }
    // Makes nothing and records nothing.
    MTObjects::THolder<ICall> MakeCallAs(const char*, const char*, MTObjects::THolder<ICallListener>) override {
        return {};
    }
    MTObjects::THolder<ICall> MakeCall(const char* target, MTObjects::THolder<ICallListener> listener) override {
        return Make(std::string("call ") + target, listener);
    }
    MTObjects::THolder<ICall> MakeCallWithReplaces(const char* target, const char* replaces,
                                                   MTObjects::THolder<ICallListener> listener) override {
        // For example, target "*8" and replaces "TevraCallID=a1" record "line2 call *8 replaces
        // TevraCallID=a1".
        return Make(std::string("call ") + target + " replaces " + replaces, listener);
    }
    std::list<MTObjects::THolder<ICall>> GetCalls() override { return {}; }
    MTObjects::THolder<ILineListener> GetLineListener() override { return {}; }
    void SetLineListener(MTObjects::THolder<ILineListener>) override {}
    void SetCallListener(MTObjects::THolder<ICallListener>) override {}
    void SetContentHandlerFactory(MTObjects::THolder<IContentHandlerFactory> factory) override {
        std::lock_guard guard(lock_);
        factory_ = factory;
    }
    void CreateContentHandlers(MTObjects::THolder<ISoundCapture>&, MTObjects::THolder<ISoundPlayer>&,
                               CallInfo) override {}
    void SubscribePresence(const char* target, int expires, bool useTcp) override {
        // For example, target "201", 600 and no TCP record "<line> subscribe presence 201 600
        // udp".
        Note(std::string("subscribe presence ") + target + " " + std::to_string(expires) + (useTcp ? " tcp" : " udp"));
    }
    void UnsubscribePresence(const char* target) override { Note(std::string("unsubscribe presence ") + target); }
    void SubscribeMWI(int expires, bool useTcp) override {
        Note("subscribe mwi " + std::to_string(expires) + (useTcp ? " tcp" : " udp"));
    }
    void UnsubscribeMWI() override { Note("unsubscribe mwi"); }
    void ConnectTunnel(TunnelInfo& info, int port, const char* host) override {
        // A null host is written as "(none)".
        Note("tunnel " + info.localBridgeName + " " + std::to_string(port) + " " + (host ? host : "(none)"));
    }
    void StartStunCheck() override { Note("stun check"); }

    // The next call MakeCall hands out; a new valid one when none is set.
    void SetNextCall(MTObjects::THolder<ICall> call) {
        std::lock_guard guard(lock_);
        next_ = call;
    }
    MTObjects::THolder<ICall> LastCall() {
        std::lock_guard guard(lock_);
        return last_;
    }
    MTObjects::THolder<ICallListener> LastListener() {
        std::lock_guard guard(lock_);
        return lastListener_;
    }
    bool HasContentHandlerFactory() {
        std::lock_guard guard(lock_);
        return !factory_.IsNull();
    }
    void Release() {
        // The same pattern as FakeCall::Forget: the moved-out holders are destroyed after lock_ is
        // released.
        MTObjects::THolder<ICall> next, last;
        MTObjects::THolder<ICallListener> listener;
        MTObjects::THolder<IContentHandlerFactory> factory;
        std::lock_guard guard(lock_);
        next = std::move(next_);
        last = std::move(last_);
        listener = std::move(lastListener_);
        factory = std::move(factory_);
    }

    // Changed only by a test or by Unregister.
    std::atomic<bool> registeredFlag{false};
    std::atomic<bool> registerRequested{false};
    // When true, Unregister clears registeredFlag.
    std::atomic<bool> unregisterAnswers{true};
    // Runs inside Register, as a registrar answering at once would.
    std::function<void()> onRegister;

private:
    bool Note(const std::string& what) {
        journal_.Add(name_ + " " + what);
        return true;
    }
    MTObjects::THolder<ICall> Make(const std::string& what, MTObjects::THolder<ICallListener> listener) {
        // Recorded before lock_ is taken, so the entry appears even if the queued call turns out
        // to be unusable.
        Note(what);
        std::lock_guard guard(lock_);
        MTObjects::THolder<ICall> call = next_;
        next_.Reset();
        // With nothing queued, a new outgoing FakeCall is named from made_: "call1", then "call2".
        // Queued calls do not advance the count.
        if (call.IsNull()) call = MTObjects::THolder<ICall>(new FakeCall(journal_, "call" + std::to_string(++made_), CallStateOutgoing));
        // Takes the call's lock_ while the line's lock_ is held. Only FakeCalls get the listener,
        // but last_ and lastListener_ are recorded for any call, even when the listener is empty.
        if (auto* fake = dynamic_cast<FakeCall*>(call.Get())) fake->SetCallListener(listener);
        last_ = call;
        lastListener_ = listener;
        return call;
    }

    Journal& journal_;
    std::string name_;
    std::mutex lock_;
    LineSettings settings_;
    int settingsWrites_ = 0;
    int made_ = 0;
    MTObjects::THolder<ICall> next_;
    MTObjects::THolder<ICall> last_;
    MTObjects::THolder<ICallListener> lastListener_;
    MTObjects::THolder<IContentHandlerFactory> factory_;
};

// Every notification becomes a "gui ..." journal entry. GetFreeLine, GetCurrentLine and
// GetPhoneStatus answer from atomics a test sets. The event handler is only stored.
class FakeGui final : public IPhoneGui {
public:
    explicit FakeGui(Journal& journal) : journal_(journal) {}

    void SetEventHandler(IPhoneGuiEventHandler* handler) override { handler_.store(handler); }
    void OnCallStateChanged(ICallItem* item) override {
        // The state is written by its window name, as in "gui call line=1 state=Dialling
        // remote=300".
        journal_.Add("gui call line=" + std::to_string(item->GetLine()) + " state=" +
                     StateName(static_cast<WindowCallState>(item->GetState())) + " remote=" + item->GetRemoteUser());
    }
    void ResetLine(ICallItem* item) override { journal_.Add("gui reset line=" + std::to_string(item->GetLine())); }
    void OnPhoneStatusChanged(IPhoneStatus* status) override {
        journal_.Add("gui status " + std::to_string(status->GetState()) + " code=" + std::to_string(status->GetCode()));
    }
    void OnError(int code) override { journal_.Add("gui error " + std::to_string(code)); }
    void SetSpareValue(int32_t) override {}
    // Answered unchecked, so a test can hand the engine -1 or an out-of-range slot.
    int GetFreeLine() override { return freeLine.load(); }
    bool OnSubscriptionFinished() override {
        journal_.Add("gui subscription finished");
        return true;
    }
    void SetMessageWaiting(int newMessages, int oldMessages) override {
        journal_.Add("gui messages " + std::to_string(newMessages) + "/" + std::to_string(oldMessages));
    }
    bool IsMuted() override { return false; }
    bool IsRecording() override { return false; }
    int GetVolume() override { return 0; }
    int GetCurrentLine() override { return currentLine.load(); }
    // Null until a test stores a status.
    IPhoneStatus* GetPhoneStatus() override { return status.load(); }
    void Shutdown() override {}
    void stunCheckResult(const char* address, int port, int attemptsLeft) override {
        journal_.Add(std::string("gui stun ok ") + address + ":" + std::to_string(port) + " left=" +
                     std::to_string(attemptsLeft));
    }
    void stunCheckFailed(const char* server, int attemptsLeft) override {
        journal_.Add(std::string("gui stun failed ") + server + " left=" + std::to_string(attemptsLeft));
    }
    void OnTunnelInfo(const TunnelInfo* info) override {
        journal_.Add("gui tunnel running=" + std::to_string(info->svcRunning) + " connected=" +
                     std::to_string(info->connected));
    }
    void GetCallItem(CallItemWrap&, int) override {}

    // The handler the engine registered, for a test to send window events through.
    IPhoneGuiEventHandler* Handler() const { return handler_.load(); }
    std::atomic<int> freeLine{0};
    std::atomic<int> currentLine{0};
    std::atomic<IPhoneStatus*> status{nullptr};

private:
    Journal& journal_;
    std::atomic<IPhoneGuiEventHandler*> handler_{nullptr};
};

}  // namespace phone_test
