/*
 * Builds a PhoneEngine whose every outside dependency is a lambda from Machinery, so the lines,
 * tone players and the window it gets are fakes that write into the fixture's journal. SetUp
 * creates and initializes the engine. TearDown takes the engine apart in a fixed order. Subclasses
 * override Machinery, call the base version and replace single hooks. The test-facing fields
 * (freeLine through gui, invalidTones, linesAvailable, sleepHook) are read by those hooks each
 * time the engine calls them, so a test can change them between engine calls. IncomingCall puts a
 * call into the engine the way the stack would.
 */
#pragma once
// A phone engine wired to fakes: lines, calls, tone players and the window
// write into one journal; sleeps are counted, not slept.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PhoneFakes.h"
#include "app/phone/PhoneEngine.h"

namespace phone_test {

class PhoneEngineFixture : public ::testing::Test {
protected:
    // A failed Initialize aborts the test before any body runs. The journal is cleared afterwards,
    // so tests see only their own entries, not those of start-up such as "factory set up".
    void SetUp() override {
        engine_ = std::make_unique<PhoneEngine>(Machinery());
        ASSERT_TRUE(engine_->Initialize(5060, 42000, 42019, "stun.global.test", 120, 900));
        journal.Clear();
    }

    void TearDown() override {
        // Calls keep their lines and listeners: cut those cycles first.
        std::vector<MTObjects::THolder<FakeLine>> lines;
        {
            std::lock_guard guard(linesLock_);
            lines = lines_;
            lines_.clear();
        }
        // dynamic_cast gives null for a slot whose call is not a FakeCall, so only fake calls are
        // told to forget. The calls are cut before the lines and the engine are let go.
        for (int i = 0; i < PhoneEngine::kLineCount; ++i)
            if (auto* call = dynamic_cast<FakeCall*>(engine_->GetCall(i).Get())) call->Forget();
        for (auto& line : lines) line->Release();
        lines.clear();
        engine_.reset();
    }

    // Each hook either records into the journal or reads a fixture field when the engine calls it,
    // never earlier.
    virtual PhoneEngineMachinery Machinery() {
        PhoneEngineMachinery m;
        m.setUpFactory = [this](MTObjects::THolder<IGlobals>, MTObjects::THolder<ILineListener>,
                                MTObjects::THolder<ICallListener>) { journal.Add("factory set up"); };
        // Lines are named from the count already made: the first is "line1", the next "line2".
        // With linesAvailable false the engine gets an empty holder and no line is recorded.
        m.createLine = [this] {
            std::lock_guard guard(linesLock_);
            if (!linesAvailable) return MTObjects::THolder<ILine>();
            MTObjects::THolder<FakeLine> line(new FakeLine(journal, "line" + std::to_string(lines_.size() + 1)));
            lines_.push_back(line);
            return MTObjects::THolder<ILine>(line.Get());
        };
        m.startMedia = [] {};
        m.startStack = [](bool) {};
        m.createTonePlayer = [this](const std::string& path, int loops, int pauseMs, bool ring) {
            journal.Add("tone create " + path + " loops=" + std::to_string(loops) + " pause=" + std::to_string(pauseMs) +
                        (ring ? " ring" : " playback"));
            // The tone is named by what follows the last '/': "/data/Busy.wav" gives "Busy.wav". A
            // path without '/' gives npos, and npos + 1 wraps to 0, so the whole path is kept.
            std::string name = path.substr(path.rfind('/') + 1);
            return MTObjects::THolder<IFilePlayer>(new FakePlayer(journal, name, !invalidTones.load()));
        };
        m.toneFolder = [] { return std::string("/data"); };
        // Nothing waits. The milliseconds are only added up, then sleepHook runs on the engine's
        // thread.
        m.sleep = [this](unsigned ms) {
            sleptMs += ms;
            if (sleepHook) sleepHook();
        };
        // Every event is recorded and reported as posted.
        m.postDispatcherEvent = [this](int event, uint32_t argument) {
            journal.Add("dispatcher event " + std::to_string(event) + " " + std::to_string(argument));
            return true;
        };
        m.findGui = [this] { return &gui; };
        m.logLevel = [] { return 1; };
        return m;
    }

    PhoneEngine& Engine() { return *engine_; }

    // The line the engine uses now.
    FakeLine& CurrentLine() {
        // Fails the test when the engine's line is not a FakeLine.
        auto* line = dynamic_cast<FakeLine*>(engine_->GetLine().Get());
        EXPECT_NE(line, nullptr);
        return *line;
    }

    static LoginParams Login() {
        LoginParams p;
        p.server = "pbx.test";
        p.port = 0;
        p.user = "201";
        p.password = "1234";
        p.useLocalIP = true;
        return p;
    }

    // A call in the given state placed into a slot as the window would see it arrive.
    MTObjects::THolder<FakeCall> IncomingCall(int slot, const std::string& name, int state = CallStateIncoming,
                                              bool autoAnswer = false) {
        MTObjects::THolder<FakeCall> call(new FakeCall(journal, name, state));
        CallInfo info;
        info.remoteUser = name;
        info.incoming = true;
        info.autoAnswer = autoAnswer;
        call->SetInfo(info);
        call->SetLine(engine_->GetLine());
        // Set before newCall, so the fake window's GetFreeLine answers this slot when the engine
        // asks.
        gui.freeLine = slot;
        engine_->newCall(engine_->GetLine(), MTObjects::THolder<ICall>(call.Get()));
        // The returned holder keeps the call alive, so the test must Forget it before TearDown.
        return call;
    }

    Journal journal;
    FakeGui gui{journal};
    std::atomic<unsigned> sleptMs{0};
    // Runs after each of the engine's sleeps, on the sleeping thread.
    std::function<void()> sleepHook;
    // Read when each tone player is created, so it affects only players made after it is set.
    std::atomic<bool> invalidTones{false};
    // Read under linesLock_ inside createLine.
    bool linesAvailable = true;

private:
    std::mutex linesLock_;
    // Every line createLine handed out, kept so TearDown can release them.
    std::vector<MTObjects::THolder<FakeLine>> lines_;
    std::unique_ptr<PhoneEngine> engine_;
};

}  // namespace phone_test
