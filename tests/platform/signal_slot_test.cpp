/*
 * Tests the SL signal/slot client against a FakeBridge on a local socket: registering, emitting,
 * receiving slot calls and rejecting broken frames, plus the wire encoding on its own. SL does not
 * run a slot where the call arrives; it hands the call to the callback executor. Here the executor
 * posts each call as a job to a JobQueue, which the test thread drains with RunAll. Connect
 * performs the client's setup in order, and TearDown shuts SL down and clears the executor so that
 * no later test inherits either.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/sl/ParamList.h"
#include "platform/sl/SLWire.h"
#include "platform/sl/SignalSlot.h"
#include "tests/ini/TempDir.h"
#include "tests/platform/FakeBridge.h"

namespace {

using SL::wire::Message;
using SL::wire::Param;
using SL::wire::Type;

// The stand-in for the GUI thread: jobs wait here until the test runs them.
class JobQueue {
public:
    void Post(SL::Job job) {
        std::lock_guard guard(lock_);
        jobs_.push_back(std::move(job));
        posted_.notify_all();
    }
    bool WaitForJobs(size_t count) {
        std::unique_lock guard(lock_);
        // Gives up after 20 seconds, returning false if fewer than count jobs have been posted by
        // then.
        return posted_.wait_for(guard, std::chrono::seconds(20), [&] { return jobs_.size() >= count; });
    }
    size_t RunAll() {
        std::deque<SL::Job> jobs;
        {
            std::lock_guard guard(lock_);
            // Takes the jobs out under the lock and runs them after releasing it, so a job may
            // call Post without deadlocking; anything it posts waits for the next RunAll.
            jobs.swap(jobs_);
        }
        for (auto& job : jobs) job();
        return jobs.size();
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<SL::Job> jobs_;
};

struct SlotCalls {
    std::vector<std::string> destinations;
    std::thread::id thread;
};

int32_t RecordCall(HSLPARAMLIST params, void* context) {
    auto* calls = static_cast<SlotCalls*>(context);
    SL::ParamListHolder list(params);
    const char* destination = list.GetString("DestAddress");
    calls->destinations.push_back(destination ? destination : "<none>");
    // Kept so a test can check that the slot ran on the thread that ran the job.
    calls->thread = std::this_thread::get_id();
    return 0;
}

class SignalSlot : public ::testing::Test {
protected:
    TempDir runtime;
    JobQueue gui;
    SlotCalls calls;
    static constexpr int32_t kPort = 4300;

    void SetUp() override {
        // Each test process gets a runtime folder of its own, so tests run in
        // parallel never meet each other's bridges.
        ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        SL::SetCallbackExecutor([this](SL::Job job) { gui.Post(std::move(job)); });
    }
    void TearDown() override {
        SLShutdown(0);
        SL::SetCallbackExecutor(nullptr);
    }
    void Connect() {
        // This order fixes the first four messages the bridge sees: Hello, RegisterSlot,
        // RegisterSignal, Ready.
        ASSERT_EQ(SLInitialize("DORededida", kPort, 0), SL_OK);
        ASSERT_EQ(SLRegisterSlot("TevraTapiRequestSlot", RecordCall, &calls), SL_OK);
        ASSERT_EQ(SLRegisterSignal("AnswerRequestSignal"), SL_OK);
        ASSERT_EQ(SLConnectionReady(), SL_OK);
    }
};

TEST_F(SignalSlot, RegistersEmitsAndHandsSlotCallsToTheExecutor) {
    FakeBridge bridge(kPort);
    ASSERT_TRUE(bridge.Ready());
    Connect();

    SL::ParamListHolder list = SL::ParamListHolder::NewList();
    list.SetInt32("DevCallHandle", 1);
    list.SetString("IncommingAddress", "201");
    ASSERT_EQ(SLEmit("AnswerRequestSignal", list, 0, 0), SL_OK);

    auto messages = bridge.WaitForMessages(5);
    ASSERT_EQ(messages.size(), 5u);
    // Hello carries the client name and the port; the Emit message carries the list's parameters
    // in the order they were set.
    EXPECT_EQ(messages[0], (Message{Type::Hello, "DORededida", {}, kPort, 0}));
    EXPECT_EQ(messages[1], (Message{Type::RegisterSlot, "TevraTapiRequestSlot", {}, 0, 0}));
    EXPECT_EQ(messages[2], (Message{Type::RegisterSignal, "AnswerRequestSignal", {}, 0, 0}));
    EXPECT_EQ(messages[3].type, Type::Ready);
    EXPECT_EQ(messages[4], (Message{Type::Emit, "AnswerRequestSignal",
                                    {{"DevCallHandle", 1}, {"IncommingAddress", std::string("201")}}, 0, 0}));

    bridge.Call("TevraTapiRequestSlot", {{"DestAddress", std::string("+49 (30) 1234-56")}});
    bridge.Call("TevraTapiRequestSlot", {});
    EXPECT_TRUE(calls.destinations.empty()) << "slot calls wait for the executor";
    ASSERT_TRUE(gui.WaitForJobs(2));
    EXPECT_EQ(gui.RunAll(), 2u);
    EXPECT_EQ(calls.destinations, (std::vector<std::string>{"+49 (30) 1234-56", "<none>"}));
    EXPECT_EQ(calls.thread, std::this_thread::get_id());
}

TEST_F(SignalSlot, WithoutABridgeNothingIsConnected) {
    // With no bridge listening, initialization fails and every later call reports not connected;
    // SLShutdown still succeeds, even twice.
    EXPECT_EQ(SLInitialize("DORededida", kPort, 0), SL_NO_BRIDGE);
    EXPECT_EQ(SLRegisterSlot("TevraTapiRequestSlot", RecordCall, &calls), SL_NOT_CONNECTED);
    EXPECT_EQ(SLRegisterSignal("AnswerRequestSignal"), SL_NOT_CONNECTED);
    EXPECT_EQ(SLEmit("AnswerRequestSignal", INVALID_SL_HANDLE, 0, 0), SL_NOT_CONNECTED);
    EXPECT_EQ(SLShutdown(0), SL_OK);
    EXPECT_EQ(SLShutdown(0), SL_OK);
}

TEST_F(SignalSlot, ASocketOthersCanReachIsNotUsed) {
    // The bridge's socket is opened to every user, and the client refuses to use it.
    FakeBridge bridge(kPort, 0666);
    ASSERT_TRUE(bridge.Ready());
    EXPECT_EQ(SLInitialize("DORededida", kPort, 0), SL_NO_BRIDGE);
}

TEST_F(SignalSlot, EmitNeedsARegisteredSignalAndAValidList) {
    FakeBridge bridge(kPort);
    ASSERT_TRUE(bridge.Ready());
    Connect();
    // The unregistered signal name is what gets reported, even though the handle is invalid as
    // well.
    EXPECT_EQ(SLEmit("OtherSignal", INVALID_SL_HANDLE, 0, 0), SL_NOT_REGISTERED);
    HSLPARAMLIST closed = SLCreateParamList();
    SLCloseHandle(closed);
    // A closed list handle is refused, and so is a second SLInitialize while connected.
    EXPECT_EQ(SLEmit("AnswerRequestSignal", closed, 0, 0), SL_INVALID_HANDLE);
    EXPECT_EQ(SLInitialize("DORededida", kPort, 0), SL_ALREADY_INITIALIZED);
}

TEST_F(SignalSlot, ABrokenFrameClosesTheConnectionWithoutCallingAnything) {
    const std::string cases[] = {
        std::string("\xFF\xFF\xFF\xFF", 4),              // length far over the limit
        std::string("\x00\x00\x00\x03" "C\x00\x09", 7),  // slot name longer than the frame
        std::string("\x00\x00\x00\x01" "Z", 5),          // unknown frame type
    };
    for (const std::string& bytes : cases) {
        // Each case needs a fresh bridge and connection, because the broken frame ends the
        // previous one.
        FakeBridge bridge(kPort);
        ASSERT_TRUE(bridge.Ready());
        Connect();
        bridge.SendRaw(bytes);
        // A valid call sent after the broken bytes must never reach the slot.
        bridge.Call("TevraTapiRequestSlot", {{"DestAddress", std::string("1")}});
        EXPECT_TRUE(bridge.WaitForClose());
        // The reader has given up: nothing more goes out, nothing was called.
        for (int i = 0; i < 2000 && SLConnectionReady() == SL_OK; ++i) {
            // Polls up to 2000 times, 5 ms apart, about 10 seconds in all.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_NE(SLConnectionReady(), SL_OK);
        SLShutdown(0);
    }
    EXPECT_TRUE(calls.destinations.empty());
}

TEST_F(SignalSlot, ACallQueuedBeforeShutdownIsDropped) {
    FakeBridge bridge(kPort);
    ASSERT_TRUE(bridge.Ready());
    Connect();
    // The call to the unknown slot is dropped on arrival; only the known one becomes a job.
    bridge.Call("UnknownSlot", {{"DestAddress", std::string("6")}});
    bridge.Call("TevraTapiRequestSlot", {{"DestAddress", std::string("5")}});
    ASSERT_TRUE(gui.WaitForJobs(1));
    // Because SL is shut down before RunAll, the queued job does nothing when it finally runs.
    SLShutdown(0);
    EXPECT_EQ(gui.RunAll(), 1u) << "the call of the unknown slot never reaches the executor";
    EXPECT_TRUE(calls.destinations.empty());
}

TEST(SignalSlotWire, FramesRoundTripAndPartialInputWaits) {
    Message emit{Type::Emit, "AnswerRequestSignal", {{"DevCallHandle", -7}, {"IncommingAddress", std::string("")}}, 1, 2};
    std::string frame = SL::wire::Encode(emit);
    SL::wire::FrameReader reader;
    Message out;
    // The frame is fed one byte at a time, and every prefix short of the whole frame asks for
    // more.
    for (size_t i = 0; i + 1 < frame.size(); ++i) {
        reader.Feed(&frame[i], 1);
        ASSERT_EQ(reader.Next(out), SL::wire::FrameReader::Result::NeedMore) << i;
    }
    reader.Feed(&frame.back(), 1);
    ASSERT_EQ(reader.Next(out), SL::wire::FrameReader::Result::Message);
    EXPECT_EQ(out, emit);
    // A trailing byte inside a frame is as bad as a missing one.
    std::string body = frame.substr(4) + "x";
    // substr(4) skips the 4-byte length, leaving the body plus one extra byte.
    EXPECT_FALSE(SL::wire::DecodeBody(body, out));
    // A text one byte longer than kMaxText cannot be encoded, so Encode returns an empty string.
    EXPECT_TRUE(SL::wire::Encode({Type::RegisterSlot, std::string(SL::wire::kMaxText + 1, 'a'), {}, 0, 0}).empty());
}

}  // namespace
