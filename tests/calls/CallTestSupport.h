/*
 * CallFixture's SetUp brings the pieces up in a fixed order: a temp dir and free SIP ports, an RTP
 * port range, the RTP receiver and sender threads, the stack bound to the UA port, the engine
 * hooks, and then the line with its settings, registered contact and ISHandler route. TearDown
 * unwinds in roughly reverse order. It hangs up the tracked calls before the stack shuts down and
 * stops the RTP threads last. TraceListener is handed to the line as its call listener and turns
 * each callback into a text record, guarded by one mutex, with a condition variable to wake
 * waiters. Tests start calls with Call and sipp scenarios with Server or Client, then check the
 * records or poll a call's state.
 */
#pragma once
// A softphone engine on loopback for call tests: the SIP stack, one line with
// the real call objects, the RTP engine's threads on free ports, and a call
// listener that records each event with the call's state at that moment.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../sip/SipTestPeers.h"
#include "engine/media/RTPPortPool.h"
#include "engine/media/RTPReceiver.h"
#include "engine/media/RTPSender.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/CallImpl.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ICall.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISHandler.h"
#include "engine/sip/Stack.h"
#include "platform/UdpSocket.h"
#include "tests/support/FreeUdpPorts.h"

namespace calls {

using MTObjects::THolder;

// "event state" for each listener event, e.g. "established 3".
class TraceListener : public ICallListener {
public:
    bool IsValidImpl() const override { return true; }
    void dialing(THolder<ICall> c) override { Add("dialing", c); }
    // The call is stored before Add runs, so an OnEvent callback or a woken waiter can already
    // fetch it through Ringing.
    void ringing(THolder<ICall> c) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            ringingCalls.push_back(c);
        }
        Add("ringing", c);
    }
    void established(THolder<ICall> c) override { Add("established", c); }
    void hold(THolder<ICall> c) override { Add("hold", c); }
    void held(THolder<ICall> c) override { Add("held", c); }
    void ended(THolder<ICall> c) override { Add("ended", c); }
    // For example, kind 1, status 486 and warning "Busy" record "failed 1 486 'Busy'" followed by
    // the state; a null warning adds nothing.
    void RequestFailed(THolder<ICall> c, int kind, int status, const char* warning) override {
        Add("failed " + std::to_string(kind) + " " + std::to_string(status) + (warning ? std::string(" '") + warning + "'" : ""), c);
    }
    // Level reports are dropped and never recorded.
    void sendLevel(THolder<ICall>, int) override {}
    void receiveLevel(THolder<ICall>, int) override {}
    void dtmfReceived(THolder<ICall> c, int method, int event, int duration) override {
        Add("dtmf " + std::to_string(method) + " " + std::to_string(event) + " " + std::to_string(duration), c);
    }

    // Waits until an event starting with prefix has been seen count times.
    bool WaitFor(const std::string& prefix, int count = 1, int timeoutMs = 15000) {
        std::unique_lock<std::mutex> lock(lock_);
        // The predicate is rechecked on every wake. The result is false when the timeout passes
        // first, and the match is by prefix, so "failed" counts every failure.
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return CountLocked(prefix) >= count; });
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(lock_);
        return events_;
    }
    THolder<ICall> Ringing(size_t i = 0) {
        std::lock_guard<std::mutex> guard(lock_);
        // An index past the end yields an empty holder.
        return i < ringingCalls.size() ? ringingCalls[i] : THolder<ICall>();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        events_.clear();
        ringingCalls.clear();
        // The callback is dropped too, since it may capture call holders.
        onEvent_ = nullptr;
    }
    // Run on the thread that reports each event, after it is recorded: what
    // a user does the moment the window shows it.
    void OnEvent(std::function<void(const std::string& event, THolder<ICall> call)> fn) {
        std::lock_guard<std::mutex> guard(lock_);
        onEvent_ = std::move(fn);
    }

private:
    // Matches by prefix, so "dtmf" matches "dtmf 1 9 200 3". Called only with lock_ held.
    int CountLocked(const std::string& prefix) const {
        int n = 0;
        for (const std::string& e : events_)
            if (e.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
    void Add(const std::string& e, const THolder<ICall>& c) {
        std::function<void(const std::string&, THolder<ICall>)> fn;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The state is read when the event is recorded, with -1 for an empty holder.
            events_.push_back(e + " " + std::to_string(c.IsEmpty() ? -1 : c->GetState()));
            fn = onEvent_;
        }
        // The callback was copied under the lock and runs outside it, so it may call Events or
        // Ringing without deadlocking.
        if (fn) fn(e, c);
        cv_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    std::vector<THolder<ICall>> ringingCalls;
    std::function<void(const std::string&, THolder<ICall>)> onEvent_;
};

inline int UseFreeRtpPorts(int count) {
    int base = testsupport::FreeUdpPortRun(count);
    // On 0 (no free run found) the pool keeps its previous range; otherwise it uses count ports
    // from base.
    if (base != 0) RTPPortPool::Instance().SetRange(base, count);
    return base;
}

class CallFixture : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        peerPort_ = siptest::FreePort();
        ASSERT_GT(UseFreeRtpPorts(16), 0);
        RTPReceiver::Instance().StartThreads();
        RTPSender::Instance().StartThread();
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, getenv("SIPLOG") != nullptr));
        CallImpl::InstallEngineHooks();
        // The line is created only after the stack and the engine hooks exist.
        line_ = IBizCallFactory::Instance()->CreateLine(lineListener_, listener_);
        LineSettings s;
        s.user_ = "200";
        s.displayName_ = "Desk";
        s.domain_ = "127.0.0.1:" + std::to_string(peerPort_);
        s.codecs = {"PCMU"};
        s.dtmfType_ = kDtmfRfc2833 | kDtmfSipInfo;
        ConfigureLine(s);
        line_->SetSettings(s);
        // The same line object, viewed as ISIPLine for contact and routing.
        sipLine_ = THolder<ISIPLine>(dynamic_cast<ISIPLine*>(line_.Get()));
        std::string contact = "200@127.0.0.1:" + std::to_string(uaPort_);
        sipLine_->SetRegisteredContact(contact);
        ISHandler::Instance().AddLineRoute(contact, sipLine_);
    }
    void TearDown() override {
        // Hangups go out while the stack is still up, before Shutdown.
        for (THolder<ICall>& c : calls_)
            if (!c.IsNull()) (void)c->Hangup();  // clean-up: it may have ended already
        calls_.clear();
        Stack::Shutdown();
        listener_->Clear();  // it keeps the ringing calls, which keep the listener
        ISHandler::Instance().Clear();
        // Restores default-constructed hooks, undoing InstallEngineHooks.
        SetEngineHooks(EngineHooks());
        sipLine_.Reset();
        line_.Reset();
        // The RTP threads stop after calls and line are released.
        RTPReceiver::Instance().StopThreads();
        RTPSender::Instance().StopThread();
    }
    // Lets a fixture adjust settings before SetSettings applies them.
    virtual void ConfigureLine(LineSettings&) {}

    THolder<ICall> Call(const char* target) {
        THolder<ICall> c = line_->MakeCall(target, nullptr);
        calls_.push_back(c);
        return c;
    }
    // Waits until the call's state is s; true when it got there.
    static bool WaitState(const THolder<ICall>& c, int s, int timeoutMs = 15000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            if (c->GetState() == s) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return c->GetState() == s;
    }
    bool Server(siptest::ChildProcess& sipp, const std::string& scenario, int port = 0) {
        // Port 0 means peerPort_, the address the line's domain points at.
        return siptest::StartSippServer(sipp, scenario, port ? port : peerPort_, dir_);
    }
    bool Client(siptest::ChildProcess& sipp, const std::string& scenario, int fromPort = 0) {
        // Sends from a fresh free port to uaPort_, passing -s with the line's user.
        return siptest::StartSippClient(sipp, scenario, fromPort ? fromPort : siptest::FreePort(), uaPort_, dir_,
                                        {"-s", "200"});
    }

    std::string dir_;
    int uaPort_ = 0;
    int peerPort_ = 0;
    THolder<TraceListener> listener_{new TraceListener};
    THolder<siptest::RecordingLineListener> lineListener_{new siptest::RecordingLineListener};
    THolder<ILine> line_;
    THolder<ISIPLine> sipLine_;
    std::vector<THolder<ICall>> calls_;
};

using Trace = std::vector<std::string>;

}  // namespace calls
