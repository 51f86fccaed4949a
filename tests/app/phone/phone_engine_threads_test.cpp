// Line and call events arrive on the SIP stack thread while the window's
// thread works the same engine; presence arrives while the dispatcher
// rebuilds the lists. Run under ThreadSanitizer, these show that every piece
// of shared state is guarded.
#include <gtest/gtest.h>

#include <thread>

#include "PhoneEngineFixture.h"
#include "PresenceScript.h"
#include "app/core/IWindowServices.h"
#include "app/core/ISpeedDialList.h"
#include "app/phone/PhonePresence.h"

using MTObjects::THolder;
using phone_test::FakeCall;

namespace {

// Number of rounds each thread runs in both tests. It is large enough that the threads' work
// overlaps many times.
constexpr int kRounds = 1500;

class EngineThreadsTest : public phone_test::PhoneEngineFixture {};

TEST_F(EngineThreadsTest, SipEventsWhileTheWindowActs) {
    LoginParams login = Login();
    login.tunnelAddress = "127.0.0.1:5090";
    Engine().preRegisterPhone(login);
    Engine().setSuppressEarlySounds(true);

    // The SIP thread spins until go is set, so its loop starts at the same moment as the window
    // loop below rather than running ahead alone.
    std::atomic<bool> go{false};
    std::thread sip([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kRounds; ++i) {
            THolder<ILine> line = Engine().GetLine();
            // A fresh incoming fake is built every round and handed to the engine through a second
            // holder on the same pointer. Forget is then called on it at the end of the round.
            THolder<FakeCall> call(new FakeCall(journal, "in", CallStateIncoming));
            call->SetLine(line);
            // This sets what the fake GUI reports as its free line. Rounds 3, 7, 11 and so on get
            // -1; the others get i % 3. For example, i=4 gives 1 and i=5 gives 2, so newCall sees
            // each slot as well as -1.
            gui.freeLine = i % 4 == 3 ? -1 : i % 3;
            Engine().newCall(line, THolder<ICall>(call.Get()));
            // The slot may be empty. In that case the state callbacks are skipped, but
            // RequestFailed below still runs every 50th round with the possibly null holder.
            THolder<ICall> slot = Engine().GetCall(i % 3);
            if (!slot.IsNull()) {
                Engine().ringing(slot);
                Engine().established(slot);
                Engine().held(slot);
                Engine().ended(slot);
            }
            if (i % 50 == 0) Engine().RequestFailed(slot, kRequestFailedCall, 486, nullptr);
            TunnelInfo info;
            // Registration and tunnel service state flip every round, so readers on the window
            // thread see both values change under them.
            info.svcRunning = i % 2;
            info.connected = 1;
            Engine().tunnel_info(info);
            if (i % 2) Engine().registered(line);
            else Engine().unregistered(line, 408);
            Engine().stunCheckResult(line, "203.0.113.1", 5060);
            call->Forget();
        }
    });

    go = true;
    // Meanwhile the window thread drives the same three slots with user actions.
    for (int i = 0; i < kRounds; ++i) {
        const int slot = i % 3;
        Engine().makeCall(slot, "sip:300@pbx.test");
        Engine().holdCall(slot, i % 2 == 0);
        Engine().sendDtmf(slot, i % 12);
        Engine().acceptCall(slot);
        Engine().playDialtone(slot);
        Engine().playRinging((slot + 1) % 3);
        // Every fifth round this passes -1 instead of a slot.
        Engine().stopPlaying(i % 5 == 0 ? -1 : slot);
        Engine().muteCall(i % 2 == 0);
        Engine().setVolume(-100);
        Engine().cancelCall(slot);
        Engine().setCodecs({"PCMU"});
        (void)Engine().isRegistered();
        (void)Engine().GetStatus()->GetState();
        // Every 100th round, the window thread re-registers and places a back-office call while
        // SIP events keep arriving.
        if (i % 100 == 0) {
            Engine().postRegisterPhone(login);
            Engine().makeBackOfficeCall("*60");
        }
        THolder<ICall> held = Engine().GetCall(slot);
        // This writes call state straight onto whatever call the engine holds in the slot, racing
        // the SIP thread's ringing, held and ended callbacks.
        if (!held.IsNull()) held->SetState(CallStateConnected);
    }
    sip.join();
    // After join, Forget is called on every fake still held in a line slot or the back-office
    // slot. dynamic_cast skips empty slots and calls that are not FakeCall.
    for (int i = 0; i < PhoneEngine::kLineCount; ++i)
        if (auto* call = dynamic_cast<FakeCall*>(Engine().GetCall(i).Get())) call->Forget();
    if (auto* call = dynamic_cast<FakeCall*>(Engine().GetBackOfficeCall().Get())) call->Forget();
    // The test only has to finish. Data races are reported by ThreadSanitizer, not by assertions.
    SUCCEED();
}

// The smallest window the rebuild needs.
class QuietWindow : public IWindowServices, public ISpeedDialList {
public:
    int RunModal() override { return 0; }
    void PostExitCommand() override {}
    void PostRestore() override {}
    void PostDialNumber(const std::string&) override {}
    void PostLayoutRequest() override {}
    int GetAppliedColumnCount() const override { return 1; }
    void PostWrongVersionNotice() override {}
    void PostClose() override {}
    void PostQueuesRefresh() override {}
    void PostRestartNotice() override {}
    void GetViewFilter(bool& l, bool& e, bool& s) const override { l = e = s = true; }
    void UpdateScrollRange(int) override {}
    void RefreshContactLists() override {}
    IPhoneGui* GetPhoneGui() override { return nullptr; }
    void UpdateOwnPresence(const PresenceEntry&) override { ++own; }
    void OnCallPresence(const PresenceCallEntry&) override { ++calls; }
    ISpeedDialList& GetSpeedDialList() override { return *this; }
    void Load(const std::string&) override {}
    // Every entry is accepted. Index 2 gives name "sd" and number "102", and there are three such
    // entries.
    bool GetEntry(int index, std::string& name, std::string& number) const override {
        name = "sd";
        number = std::to_string(100 + index);
        return true;
    }
    int GetCount() const override { return 3; }
    // The counters are atomic because the presence object may call UpdateOwnPresence and
    // OnCallPresence from whichever thread is rebuilding or playing tuples.
    std::atomic<int> own{0}, calls{0};
};

TEST(PresenceThreads, TuplesWhileTheDispatcherRebuildsAndTheWindowReads) {
    QuietWindow window;
    CPhonePresence::Environment env;
    env.window = [&] { return &window; };
    // Posted events are dropped and sleeps return at once, so the dispatcher loop never blocks.
    env.postEvent = [](int, uint32_t) { return true; };
    env.settings = [] { return PresenceViewSettings{false, 1}; };
    env.sleep = [](unsigned) {};
    CPhonePresence presence(env);

    std::atomic<bool> done{false};
    // Until done is set, this thread rebuilds the lists and then empties the records, over and
    // over.
    std::thread dispatcher([&] {
        while (!done.load()) {
            presence.RefreshLists();
            presence.Reset();
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            (void)presence.GetDisplaySnapshot();
            // The queue-times lock held in queues stays alive through the loop, so the queue map
            // is iterated under it.
            auto queues = presence.LockQueueTimes();
            for (const auto& [number, queue] : presence.GetQueueMap()) (void)queue.agents.size();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // The main thread cycles through 20 extensions, 200 to 219. Each one is added, and a call
        // on queue 800 is opened and removed against it.
        const std::string n = std::to_string(200 + i % 20);
        phone_test::Play(presence, {"Dn" + n + " + dn=" + n + " type=extn away=2", "Dn800 + dn=800 type=queu",
                                    "Cn" + n + " + dn=800 action=Talking call=k" + n + " contact=" + n + "qa.1@pbx",
                                    "Cn" + n + " -"});
        presence.Refresh();
        (void)presence.GetEntryFlag(n);
    }
    done = true;
    dispatcher.join();
    reader.join();
    // At least one own-record update must have reached the window despite the concurrent Resets.
    EXPECT_GT(window.own.load(), 0);
}

}  // namespace
