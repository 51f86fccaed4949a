// How a line makes its calls and hands work to the parts beside it.
#include <gtest/gtest.h>

#include <atomic>
#include <ostream>
#include <thread>

#include "FakeSipCall.h"
#include "NullCallListener.h"
#include "SipTestPeers.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/EngineHooks.h"
#include "engine/sip/ILine.h"
#include "engine/sip/Stack.h"

using MTObjects::THolder;

namespace {

// Tests how an ILine creates calls, using engine hooks in place of real call and media creation.
// The createCall hook builds a FakeSipCall and records the listener it was handed. The
// openMediaOffering hook records the host and returns mediaWorks_, so a test can make media fail.
// SetUp installs the hooks and a factory-wide listener and creates a line for user 200; TearDown
// clears both hooks and listener, so nothing still refers to the finished fixture. The operator<<
// template takes part only for types with a name member, and makes gtest print a parameter row by
// its name.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

// Holds what the hooks captured for the most recent call.
struct Made {
    THolder<FakeSipCall> call;
    THolder<ICallListener> listener;
    std::string mediaHost;
    bool mediaOpened = false;
};

class LineCalls : public ::testing::Test {
protected:
    void SetUp() override {
        EngineHooks hooks;
        // Holds its own reference to the fake, so tests can read invitedTo and hangups after
        // MakeCall returns.
        hooks.createCall = [this](THolder<ISIPLine> line, THolder<ICallListener> listener) {
            made_.call = new FakeSipCall(line);
            made_.listener = listener;
            return THolder<ISIPCall>(made_.call.Get());
        };
        // mediaWorks_ is read when the hook runs, so setting it false before MakeCall makes media
        // fail.
        hooks.openMediaOffering = [this](THolder<ISIPCall>, const std::string& host) {
            made_.mediaOpened = true;
            made_.mediaHost = host;
            return mediaWorks_;
        };
        SetEngineHooks(hooks);
        IBizCallFactory::Instance()->SetCallListener(factoryListener_);
        line_ = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr);
        LineSettings s;
        s.user_ = "200";
        s.domain_ = "pbx.example";
        line_->SetSettings(s);
    }
    void TearDown() override {
        SetEngineHooks(EngineHooks());
        IBizCallFactory::Instance()->SetCallListener(nullptr);
        // Resetting made_ releases the fake call and the listener between tests.
        made_ = Made();
    }
    THolder<ICallListener> factoryListener_{new NullCallListener};
    THolder<ILine> line_;
    Made made_;
    bool mediaWorks_ = true;
};

// Each row says whether an argument listener and a line listener exist, and which one must reach
// createCall.
struct ListenerCase {
    const char* name;
    bool argument;
    bool lineListener;
    int expected;  // 0 argument, 1 line's, 2 factory's
};

class CallListenerChoice : public LineCalls, public ::testing::WithParamInterface<ListenerCase> {};

TEST_P(CallListenerChoice, ArgumentThenLineThenFactory) {
    THolder<ICallListener> argument(new NullCallListener);
    THolder<ICallListener> lineListener(new NullCallListener);
    if (GetParam().lineListener) line_->SetCallListener(lineListener);
    THolder<ICall> call = line_->MakeCall("1001", GetParam().argument ? argument : nullptr);
    ASSERT_FALSE(call.IsEmpty());
    // The array order matches the expected codes, so the row's code indexes it directly.
    THolder<ICallListener> expected[] = {argument, lineListener, factoryListener_};
    EXPECT_EQ(made_.listener.Get(), expected[GetParam().expected].Get());
    EXPECT_EQ(made_.call->invitedTo, "1001");
}

const ListenerCase kListeners[] = {
    {"Argument", true, true, 0},
    {"LineWhenNoArgument", false, true, 1},
    {"FactoryWhenNeither", false, false, 2},
};

INSTANTIATE_TEST_SUITE_P(Table, CallListenerChoice, ::testing::ValuesIn(kListeners),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LineCalls, FailedMediaHangsTheCallUpAndReturnsNothing) {
    mediaWorks_ = false;
    THolder<ICall> call = line_->MakeCall("1001", nullptr);
    EXPECT_TRUE(call.IsNull());
    ASSERT_FALSE(made_.call.IsNull());
    // When media fails, the fake is hung up exactly once. invitedTo stays empty, showing that
    // media is opened before the invite is sent.
    EXPECT_EQ(made_.call->hangups.load(), 1);
    EXPECT_TRUE(made_.call->invitedTo.empty());
}

TEST_F(LineCalls, MediaGoesTowardTheOutboundProxy) {
    LineSettings s = line_->GetSettings();
    s.proxyAddr_ = "10.9.8.7:5080";
    line_->SetSettings(s);
    ASSERT_FALSE(line_->MakeCall("1001", nullptr).IsNull());
    EXPECT_EQ(made_.mediaHost, "10.9.8.7");
}

TEST_F(LineCalls, MakeCallAsSendsWithTheGivenIdentity) {
    ASSERT_FALSE(line_->MakeCallAs("\"Sales\" <sip:sales@pbx.example>", "1001", nullptr).IsNull());
    sip::NameAddr from = made_.call->GetUserProfile()->getDefaultFrom();
    EXPECT_EQ(from.displayName, "Sales");
    EXPECT_EQ(from.uri.ToString(), "sip:sales@pbx.example");
    // The line's own identity is untouched.
    THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line_.Get()));
    EXPECT_EQ(sipLine->GetUserProfile()->getDefaultFrom().uri.user, "200");
}

TEST_F(LineCalls, PickupCarriesTheReplacesText) {
    // The replaces text is passed on exactly as given.
    ASSERT_FALSE(line_->MakeCallWithReplaces("*8", "TevraCallID=abc", nullptr).IsNull());
    EXPECT_EQ(made_.call->invitedTo, "*8");
    EXPECT_EQ(made_.call->invitedReplaces, "TevraCallID=abc");
}

TEST_F(LineCalls, GetCallsIsAlwaysEmpty) {
    ASSERT_FALSE(line_->MakeCall("1001", nullptr).IsNull());
    // The list is empty even right after a successful MakeCall.
    EXPECT_TRUE(line_->GetCalls().empty());
}

TEST_F(LineCalls, IdentityIsReadWhileSettingsChangeOnAnotherThread) {
    // The line's profile is written on the stack thread; calls ask it from theirs.
    ASSERT_TRUE(Stack::CreateOn("127.0.0.1", siptest::FreePort(), false));
    THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line_.Get()));
    // The two domains differ in length, one past the usual small-string size, so each concurrent
    // read must come out as exactly one of them.
    const std::string hosts[] = {"pbx.example", "a-domain-long-enough-to-live-on-the-heap.example"};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            LineSettings s = line_->GetSettings();
            s.domain_ = hosts[i % 2];
            line_->SetSettings(s);
        }
    });
    // The test reads 300 times while the writer keeps switching domains. Both the call target and
    // the dialog's own From must show one of the two hosts.
    for (int i = 0; i < 300; ++i) {
        std::string target = sipLine->MakeTargetNameAddr("1001").uri.host;
        std::string own = sipLine->CreateDialogProfile()->getDefaultFrom().uri.host;
        EXPECT_TRUE(target == hosts[0] || target == hosts[1]) << target;
        EXPECT_TRUE(own == hosts[0] || own == hosts[1]) << own;
    }
    stop = true;
    writer.join();
    Stack::Shutdown();
}

}  // namespace
