/*
 * Provides test doubles for the phone model. Each one records a call as one line, prefixed by who
 * was reached: "h:" for the handler, "e:" for the engine, "v:" for the view, "w:" and "p:" for the
 * links, "x:" for posts. A test then filters lines with Trace::With or Count. The handler and view
 * can run an onCall hook after each line to imitate code that calls back in. Two executors stand
 * in for the window thread: ManualExecutor holds posted work until the test runs it, and
 * ThreadExecutor runs it in order on a thread of its own, with Drain to wait for it.
 */
#pragma once
// Fakes around the phone model: the engine, its event handler, the view and
// the other links all write into one trace, so a test reads the order in which
// the model reached them. Every fake may be called from several threads.
#include <atomic>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/IPhoneGuiEventHandler.h"
#include "engine/mtobjects/TunnelInfo.h"
#include "tests/app/core/RecordingEngine.h"
#include "ui/model/IGuiExecutor.h"
#include "ui/model/IPhoneView.h"
#include "ui/model/PhoneGuiLinks.h"

// Lines are guarded by one mutex; readers copy them under the lock and filter the copy, so With
// and Count never match while holding it.
class Trace {
public:
    void Add(std::string line) {
        std::lock_guard guard(lock_);
        lines_.push_back(std::move(line));
    }
    std::vector<std::string> Lines() const {
        std::lock_guard guard(lock_);
        return lines_;
    }
    // The lines that begin with prefix, prefix removed.
    std::vector<std::string> With(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : Lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
        return out;
    }
    // Counts whole lines that match exactly, prefix included.
    size_t Count(const std::string& line) const {
        auto lines = Lines();
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
    void Clear() {
        std::lock_guard guard(lock_);
        lines_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

// Renders a flag as "1" or "0"; several flags are joined without spaces, e.g. "010".
inline std::string Flag(bool flag) { return flag ? "1" : "0"; }

class FakeHandler : public IPhoneGuiEventHandler {
public:
    explicit FakeHandler(Trace& trace) : t_(trace) {}
    // Shared by MakeCall and MakePickupCall.
    bool makeCallResult = true;
    bool holdResult = true;
    // Runs inside every call, as an engine that asks the window back would.
    std::function<void()> onCall;

    // Comma operator: the line is recorded, and onCall run, before makeCallResult is returned.
    bool MakeCall(int line, const char* to) override { return Add("MakeCall " + N(line) + " " + to), makeCallResult; }
    bool MakePickupCall(int line, const char* to, const char* ref) override {
        return Add("MakePickupCall " + N(line) + " " + to + " " + ref), makeCallResult;
    }
    void HangUp(int line) override { Add("HangUp " + N(line)); }
    void AcceptCall(int line) override { Add("AcceptCall " + N(line)); }
    bool HoldCall(int line, bool hold) override { return Add("HoldCall " + N(line) + " " + Flag(hold)), holdResult; }
    void BlindTransfer(int line, const char* to) override { Add("BlindTransfer " + N(line) + " " + to); }
    void DivertToVMail(int line) override { Add("DivertToVMail " + N(line)); }
    void AttendedTransfer(int line, int other) override { Add("AttendedTransfer " + N(line) + " " + N(other)); }
    void MuteCall(int line, bool mute) override { Add("MuteCall " + N(line) + " " + Flag(mute)); }
    void RecordCall(int line, bool record) override { Add("RecordCall " + N(line) + " " + Flag(record)); }
    void SetVolume(int volume) override { Add("SetVolume " + N(volume)); }
    void SendDtmf(int line, int digit) override { Add("SendDtmf " + N(line) + " " + N(digit)); }
    void Logout() override { Add("Logout"); }
    void preLogin(LoginParams& p) override { Add("preLogin " + L(p)); }
    void postLogin(LoginParams& p) override { Add("postLogin " + L(p)); }
    void DoSubscribe(LoginParams& p) override { Add("DoSubscribe " + L(p)); }
    void DoPlayDialtone(int line) override { Add("DoPlayDialtone " + N(line)); }
    void DoPlayAlerting(int line) override { Add("DoPlayAlerting " + N(line)); }
    void DoPlayRinging(int line) override { Add("DoPlayRinging " + N(line)); }
    void DoPlayBusy() override { Add("DoPlayBusy"); }
    void DoStopPlaying(int line) override { Add("DoStopPlaying " + N(line)); }
    // E.g. rfc=false, inBand=true, info=false, payload 101 gives "SetDtmfOptions 010 101".
    void SetDtmfOptions(bool rfc, bool inBand, bool info, int payload) override {
        Add("SetDtmfOptions " + Flag(rfc) + Flag(inBand) + Flag(info) + " " + N(payload));
    }
    void SetCodecs(const std::vector<std::string>& names) override {
        std::string text = "SetCodecs";
        for (const auto& name : names) text += " " + name;
        Add(text);
    }
    // A null host is written as "none".
    void ConfigureBridge(TunnelInfo& info, int port, const char* host) override {
        Add("ConfigureBridge kind=" + N(info.kind) + " " + info.localBridgeName + " " + info.remoteBridgeName + " " +
            info.remoteAddress + ":" + N(info.port) + " sip=" + N(port) + " host=" + (host ? host : "none"));
    }
    void Shutdown() override { Add("Shutdown"); }

private:
    static std::string N(int value) { return std::to_string(value); }
    // E.g. "201 presenceOnly=0 resubscribe=1".
    static std::string L(const LoginParams& p) {
        return p.user + " presenceOnly=" + Flag(p.presenceOnly) + " resubscribe=" + Flag(p.resubscribe);
    }
    // The hook runs after the line is in the trace, so it sees its own call, and it runs outside
    // the trace's lock on the caller's thread.
    void Add(std::string line) {
        t_.Add("h:" + line);
        if (onCall) onCall();
    }
    Trace& t_;
};

// The engine calls the model also uses directly, in the shared trace.
class TracingEngine : public RecordingEngine {
public:
    explicit TracingEngine(Trace& trace) : t_(trace) {}
    bool registered = false;
    bool initializeResult = true;
    // E.g. "e:Initialize 5060 <first> <last> [<stun>] <reg> <retry>", with the STUN server in
    // brackets.
    bool Initialize(int sip, int first, int last, const char* stun, int reg, int retry) override {
        t_.Add("e:Initialize " + std::to_string(sip) + " " + std::to_string(first) + " " + std::to_string(last) + " [" +
               stun + "] " + std::to_string(reg) + " " + std::to_string(retry));
        return initializeResult;
    }
    void initializeSound(const std::string& capture, const std::string& playback, const std::string& ring) override {
        t_.Add("e:initializeSound " + capture + "|" + playback + "|" + ring);
    }
    bool holdResult = true;
    bool holdCall(int line, bool hold) override {
        t_.Add("e:holdCall " + std::to_string(line) + " " + Flag(hold));
        return holdResult;
    }
    void makeBackOfficeCall(const char* to) override { t_.Add(std::string("e:makeBackOfficeCall ") + to); }
    void setSuppressEarlySounds(bool flag) override { t_.Add("e:setSuppressEarlySounds " + Flag(flag)); }
    // Returns the flag the test set, without a trace line.
    bool isRegistered() override { return registered; }

private:
    Trace& t_;
};

// The "?" after the switch covers values outside the listed enumerators.
inline const char* CommandName(ViewCommand c) {
    switch (c) {
        case ViewCommand::Transfer: return "Transfer";
        case ViewCommand::BlindTransfer: return "BlindTransfer";
        case ViewCommand::AttendedTransfer: return "AttendedTransfer";
        case ViewCommand::Mute: return "Mute";
        case ViewCommand::Record: return "Record";
        case ViewCommand::TransferToVoiceMail: return "TransferToVoiceMail";
        case ViewCommand::Hold: return "Hold";
        case ViewCommand::Available: return "Available";
        case ViewCommand::Away: return "Away";
        case ViewCommand::QueueLogin: return "QueueLogin";
        case ViewCommand::QueueLogout: return "QueueLogout";
        case ViewCommand::Keypad: return "Keypad";
    }
    return "?";
}

// Keeps the last state of every widget besides writing the trace.
class FakeView : public IPhoneView {
public:
    explicit FakeView(Trace& trace) : t_(trace) {}
    std::function<void()> onCall;

    // Only the text is kept as state; the trace line also carries the key and the code.
    void SetStatusText(const ViewText& line, int code) override {
        Set(status, line.text);
        Add("status " + line.key + " [" + line.text + "] " + std::to_string(code));
    }
    void SetPresenceText(const ViewText& text) override { Set(presence, text.text), Add("presence [" + text.text + "]"); }
    void SetRegistrationLabel(const std::string& text) override { Set(label, text), Add("label [" + text + "]"); }
    void SetDialEditText(const std::string& text) override { Set(dialEdit, text), Add("dial [" + text + "]"); }
    // Enabled state and the mute drawing are stored but not traced; the hook still runs.
    void SetCommandEnabled(ViewCommand c, bool on) override {
        {
            std::lock_guard guard(lock_);
            enabled[c] = on;
        }
        if (onCall) onCall();
    }
    void SetCommandChecked(ViewCommand c, bool on) override {
        {
            std::lock_guard guard(lock_);
            checked[c] = on;
        }
        Add(std::string("check ") + CommandName(c) + " " + Flag(on));
    }
    void SetMuteButtonMuted(bool muted) override {
        {
            std::lock_guard guard(lock_);
            muteDrawn = muted;
        }
        if (onCall) onCall();
    }
    void SetVolumeSlider(int volume) override { Add("volume " + std::to_string(volume)); }
    void ShowMessageWaiting(bool shown) override { Add("mwi " + Flag(shown)); }
    void StartLineResetTimer() override { Add("resetTimer"); }
    void AddHistoryEntry(const HistoryEntry& e) override {
        Add("history " + e.from + ">" + e.to + " " + e.duration + " start=" + std::to_string(e.startTime) +
            " missed=" + Flag(e.missed));
    }
    void ScrollContactListsToTop() override { Add("scrollTop"); }
    void ShowRingingNotice(const ViewText& title, const std::string& caller) override {
        Add("notice " + title.key + " [" + title.text + "] " + caller);
    }
    void HideRingingNotice() override { Add("hideNotice"); }
    void ShowTunnelStatus(const TunnelInfo& info) override {
        Add("tunnel " + std::to_string(info.svcRunning) + " " + std::to_string(info.connected));
    }

    std::string Status() const { return Get(status); }
    std::string DialEdit() const { return Get(dialEdit); }
    std::string Label() const { return Get(label); }
    std::string Presence() const { return Get(presence); }
    // A command never set reads as false, as does one set to false.
    bool Checked(ViewCommand c) const {
        std::lock_guard guard(lock_);
        auto it = checked.find(c);
        return it != checked.end() && it->second;
    }
    bool Enabled(ViewCommand c) const {
        std::lock_guard guard(lock_);
        auto it = enabled.find(c);
        return it != enabled.end() && it->second;
    }

private:
    // Each Set releases the view's lock before Add takes the trace's lock, so the two are never
    // held together.
    void Set(std::string& field, const std::string& value) {
        std::lock_guard guard(lock_);
        field = value;
    }
    std::string Get(const std::string& field) const {
        std::lock_guard guard(lock_);
        return field;
    }
    void Add(std::string line) {
        t_.Add("v:" + line);
        if (onCall) onCall();
    }
    Trace& t_;
    mutable std::mutex lock_;
    std::string status, presence, label, dialEdit;
    bool muteDrawn = false;
    std::map<ViewCommand, bool> checked, enabled;
};

// Window and tunnel calls are traced as "w:", presence calls as "p:".
class FakeLinks : public ITunnelControl, public IMainWindowActions, public IPresenceLink {
public:
    explicit FakeLinks(Trace& trace) : t_(trace) {}
    std::map<std::string, std::string> ownerNames;  // call id -> display name

    void UpdateTunnelConfig() override { t_.Add("w:UpdateTunnelConfig"); }
    // Returns the atomic flag untraced, so a test may flip it from another thread.
    bool ServiceStopped() override { return serviceStopped; }
    std::atomic<bool> serviceStopped{false};
    void DoLogin(bool force) override { t_.Add("w:DoLogin " + Flag(force)); }
    void NotifyIncomingCall(const std::string& caller) override { t_.Add("w:NotifyIncomingCall " + caller); }
    void Notify() override { t_.Add("p:Notify"); }
    // An id not in ownerNames yields an empty name; the lookup is traced either way.
    std::string OwnerDisplayName(const std::string& callId) override {
        t_.Add("p:OwnerDisplayName " + callId);
        auto it = ownerNames.find(callId);
        return it == ownerNames.end() ? std::string() : it->second;
    }

private:
    Trace& t_;
};

// Keeps posted work until the test runs it, as a window's event loop would
// between two user actions.
class ManualExecutor : public IGuiExecutor {
public:
    explicit ManualExecutor(Trace& trace) : t_(trace) {}
    void Post(std::function<void()> work) override { PostDelayed(std::chrono::milliseconds(0), std::move(work)); }
    void PostDelayed(std::chrono::milliseconds delay, std::function<void()> work) override {
        // The delay is only written to the trace; the work joins the same first-in, first-out
        // queue either way.
        t_.Add("x:post " + std::to_string(delay.count()) + "ms");
        std::lock_guard guard(lock_);
        queue_.push_back(std::move(work));
    }
    // Runs what is queued, including what that work posts.
    size_t RunAll() {
        // Each piece runs outside the lock, so it may post more, and that is run in the same call:
        // if A posts B, RunAll returns 2.
        size_t ran = 0;
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard guard(lock_);
                if (queue_.empty()) return ran;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
            ++ran;
        }
    }
    // Runs only what is queued now, as one turn of the event loop.
    size_t RunQueued() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard guard(lock_);
            // Swapping the queue out means work posted during this turn waits for the next: if A
            // posts B, this returns 1 and Pending() is 1.
            now.swap(queue_);
        }
        for (auto& work : now) work();
        return now.size();
    }
    size_t Pending() const {
        std::lock_guard guard(lock_);
        return queue_.size();
    }

private:
    Trace& t_;
    mutable std::mutex lock_;
    std::deque<std::function<void()>> queue_;
};

// A "window thread" of the test's own: posted work runs there in order.
class ThreadExecutor : public IGuiExecutor {
public:
    // thread_ is the last member, so it starts only after the mutex, queue and counters are
    // constructed, since members are initialised in declaration order.
    ThreadExecutor() : thread_([this] { Run(); }) {}
    // Run returns only once the queue is empty, so all work posted before destruction still runs
    // before join returns.
    ~ThreadExecutor() override {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> work) override { PostDelayed(std::chrono::milliseconds(0), std::move(work)); }
    // The delay is ignored; work runs in the order it was posted.
    void PostDelayed(std::chrono::milliseconds, std::function<void()> work) override {
        {
            std::lock_guard guard(lock_);
            queue_.push_back(std::move(work));
            ++posted_;
        }
        wake_.notify_all();
    }
    // True once everything posted so far has run; false after 60 s.
    bool Drain() {
        std::unique_lock guard(lock_);
        // Compares counts only; work posted by running work raises posted_, so Drain waits for
        // that too.
        return done_.wait_for(guard, std::chrono::seconds(60), [&] { return ran_ == posted_; });
    }

private:
    void Run() {
        std::unique_lock guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
            // Reached with stop_ set and nothing left queued.
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while the work runs, so work can Post without deadlocking.
            guard.unlock();
            work();
            guard.lock();
            // Counted after the work returns, so a true Drain means the last piece has finished,
            // not just been taken off the queue.
            ++ran_;
            done_.notify_all();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<std::function<void()>> queue_;
    size_t posted_ = 0, ran_ = 0;
    bool stop_ = false;
    std::thread thread_;
};
