// The SIP thread, the presence collector's caller and the window's thread all
// working on one model at once. The engine and the view ask the model back
// from inside every call they get, as the real ones do: a lock held across
// such a call would deadlock here, and ThreadSanitizer watches the rest.
#include <random>
#include <thread>

#include "tests/ui/model/PhoneGuiFixture.h"

// The model posts window work to a ThreadExecutor, while the sip and collector threads call the
// model directly. The pending-number callback sits behind its own mutex because any of these
// threads may take the number.
TEST_F(PhoneGuiTest, EventsFromOtherThreadsWhileTheWindowActs) {
    ThreadExecutor window;
    PhoneGui::Links l = MakeLinks();
    l.executor = &window;
    std::mutex pendingLock;
    std::string pending = "777000";
    l.takePendingCallNumber = [&] {
        std::lock_guard guard(pendingLock);
        // std::exchange leaves pending empty after the first call, so only one caller ever
        // receives "777000".
        return std::exchange(pending, std::string());
    };
    gui = std::make_unique<PhoneGui>(std::move(l));
    gui->SetEventHandler(&handler);
    ASSERT_TRUE(gui->Initialize());
    LoginParams login;
    login.user = "100";
    gui->Login(login);
    PhoneGui* model = gui.get();
    // These callbacks call back into the model from inside handler and view calls, so any model
    // lock held across such a call makes the test hang.
    handler.onCall = [model] {
        model->GetFreeLine();
        model->GetCurrentLine();
        model->IsMuted();
    };
    view.onCall = [model] {
        model->GetLineState();
        model->GetPhoneStatus()->GetState();
    };

    constexpr int kRounds = 1500;
    std::thread sip([&] {
        // Fixed seeds make each thread's sequence of actions repeat from run to run; only the
        // interleaving between threads varies.
        std::mt19937 random(7);
        for (int i = 0; i < kRounds; ++i) {
            switch (random() % 8) {
                // i % 3 == 0 selects connecting (rounds 0, 3, 6 and so on); the other rounds
                // report registered.
                case 0: Status(i % 3 == 0 ? kPhoneConnecting : kPhoneRegistered); break;
                case 1: gui->OnError(static_cast<int>(random() % 16)); break;
                case 2: gui->GetFreeLine(); break;
                case 3: gui->stunCheckResult("192.0.2.1", 5070, static_cast<int>(random() % 2)); break;
                case 4: gui->SetMessageWaiting(static_cast<int>(random() % 2), 0); break;
                default: {
                    CallItem item(static_cast<int>(random() % 3));
                    item.state = static_cast<int>(random() % 10);
                    item.remoteUser = "20" + std::to_string(random() % 10);
                    // An item is marked incoming only in the ringing-in state, so state and
                    // direction never contradict each other.
                    item.incoming = item.state == kWindowCallRingingIn;
                    gui->OnCallStateChanged(&item);
                }
            }
        }
        Status(kPhoneRegistered);  // the number handed over at start waits for a registration
    });
    std::thread collector([&] {
        PresenceInfo own;
        own.dn = "100";
        own.id = "Cn100-1";
        for (int i = 0; i < kRounds; ++i) {
            own.away = static_cast<uint8_t>(i % 2 ? 0x0A : 0x05);
            gui->UpdateOwnPresence(own, i % 2 != 0);
            own.state = i % 3 ? "Ringing" : "Established";
            gui->OnCallPresence(own);
        }
    });
    std::mt19937 random(11);
    for (int i = 0; i < kRounds; ++i) {
        const unsigned action = random() % 8;
        const int line = static_cast<int>(random() % 3);
        // action and line are copied into the job because the loop moves on before the window
        // thread runs it; gui is captured by reference and outlives every job.
        window.Post([&, action, line] {
            switch (action) {
                case 0: gui->SelectLine(line); break;
                // line ranges over 0 to 2, so the digit is '1', '2' or '#', and the '*' in the
                // string is never chosen.
                case 1: gui->PressDigit("12#*"[line]); break;
                case 2: gui->HangUp(); break;
                case 3: gui->AcceptCall(); break;
                case 4: gui->SwitchTransferMode(); break;
                case 5: gui->SwitchHold(); break;
                case 6: gui->SwitchMute(); break;
                default: gui->UpdateLineDisplay(); break;
            }
        });
    }
    sip.join();
    collector.join();
    // Every posted job has run before the callbacks are cleared, so none of them fires during the
    // checks below.
    ASSERT_TRUE(window.Drain());
    handler.onCall = nullptr;
    view.onCall = nullptr;

    // After the storm each of the three lines must hold a state within the window-call range, and
    // the current line must be 0, 1 or 2.
    for (int i = 0; i < 3; ++i) {
        const int state = State(i);
        EXPECT_GE(state, kWindowCallNone);
        EXPECT_LE(state, kWindowCallEndedLocally);
    }
    EXPECT_GE(gui->GetCurrentLine(), 0);
    EXPECT_LT(gui->GetCurrentLine(), 3);
    size_t dialled = 0;
    // Each MakeCall line containing the pending number is counted; a count of one shows that the
    // registrations sent at random did not dial it twice.
    for (const std::string& line : trace.With("h:MakeCall "))
        if (line.find(" 777000") != std::string::npos) ++dialled;
    EXPECT_EQ(dialled, 1u) << "the number handed over at start is dialled once";
}
