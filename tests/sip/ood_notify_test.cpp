// NOTIFYs outside any dialog: answered by body type, passed to the listener
// registered for the To user, against a raw UDP peer; the registries are
// filled by a real registration at Kamailio.
#include <gtest/gtest.h>

#include "RawPeer.h"
#include "SipTestPeers.h"
#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ILine.h"
#include "engine/sip/Stack.h"

using MTObjects::THolder;
using siptest::RecordingLineListener;

namespace {

// Tests out-of-dialog NOTIFY handling. The fixture starts a registrar process on one free port and
// the stack on another, then creates a line for user 100 whose listener records events. Notify
// builds a message-summary NOTIFY with a fresh Call-ID and sends it from a raw UDP peer straight
// to the stack's port. It returns the status of the response carrying that Call-ID and keeps the
// response text for failure messages. Each test registers the line first, then checks the answers
// and which listener events arrive. TearDown releases the line before shutting the stack down.
class OutOfDialogNotify : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = siptest::MakeTempDir();
        uaPort_ = siptest::FreePort();
        registrarPort_ = siptest::FreePort();
        ASSERT_NE(uaPort_, registrarPort_);
        ASSERT_TRUE(siptest::StartKamailio(kamailio_, registrarPort_, "kpass", dir_)) << kamailio_.Log();
        ASSERT_TRUE(Stack::CreateOn("127.0.0.1", uaPort_, false));
        listener_ = new RecordingLineListener;
        line_ = IBizCallFactory::Instance()->CreateLine(listener_, nullptr);
        line_->SetSettings(Settings("100"));
    }
    void TearDown() override {
        line_.Reset();
        Stack::Shutdown();
    }
    // Uses the same user for identity and authentication, with the registrar's loopback address as
    // the domain.
    LineSettings Settings(const std::string& user) {
        LineSettings s;
        s.user_ = user;
        s.authUser_ = user;
        s.authPassword_ = "kpass";
        s.domain_ = "127.0.0.1:" + std::to_string(registrarPort_);
        s.useLocalIP_ = true;
        return s;
    }
    // nth is the count of "registered" events to wait for, so a second registration waits for the
    // second event and not the first.
    void RegisterLine(int nth) {
        ASSERT_TRUE(line_->Register());
        ASSERT_TRUE(listener_->WaitFor("registered", nth, 10000)) << kamailio_.Log();
    }

    // Sends a NOTIFY outside any dialog to user and returns the status it got.
    int Notify(const std::string& user, const std::string& type, const std::string& body) {
        std::string callId = "ood-" + std::to_string(++sent_);
        std::string me = "127.0.0.1:" + std::to_string(peer_.Port());
        std::string text = "NOTIFY sip:" + user + "@127.0.0.1:" + std::to_string(uaPort_) + " SIP/2.0\r\n" +
                           "Via: SIP/2.0/UDP " + me + ";branch=z9hG4bK" + callId + "\r\n" +
                           "From: <sip:pbx@" + me + ">;tag=o1\r\nTo: <sip:" + user + "@127.0.0.1>\r\n" +
                           "Call-ID: " + callId + "\r\nCSeq: 1 NOTIFY\r\nMax-Forwards: 70\r\n" +
                           "Event: message-summary\r\nSubscription-State: active\r\n";
        // An empty type leaves out Content-Type, which is how the no-body case is sent.
        if (!type.empty()) text += "Content-Type: " + type + "\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        peer_.Send(text, uaPort_);
        lastAnswer_.clear();
        return peer_.WaitAnyResponse(callId, lastAnswer_);
    }

    std::string dir_;
    int uaPort_ = 0;
    int registrarPort_ = 0;
    siptest::ChildProcess kamailio_;
    siptest::RawPeer peer_;
    int sent_ = 0;
    std::string lastAnswer_;
    THolder<RecordingLineListener> listener_;
    THolder<ILine> line_;
};

// "2/8" is expected to come out as value 2 and value2 8 in the first mwi event.
const char* kSummary = "Messages-Waiting: yes\r\nVoice-Message: 2/8 (0/0)\r\n";
// Expected to arrive as text "Reception[#/]201" (display name, separator, source) and text2 "305".
const char* kMakeCall = "source:201\r\ndestination:305\r\ndisplayname:Reception";

TEST_F(OutOfDialogNotify, AnsweredByBodyTypeAndPassedToTheUsersListener) {
    RegisterLine(1);
    struct Case {
        const char* name;
        const char* user;
        const char* type;
        const char* body;
        int status;
        const char* event;  // "mwi", "makeCall" or nullptr
    };
    // Capitalised MIME types are accepted, but a capitalised "Source" keyword or a missing display
    // name is answered 200 without delivery. An unreadable summary gets 400, an unknown user gets
    // 200 with nothing delivered, sipfrag and no body get 405, and an unknown type gets 415.
    const Case cases[] = {
        {"message summary", "100", "application/simple-message-summary", kSummary, 200, "mwi"},
        {"type in capitals", "100", "Application/Simple-Message-Summary", kSummary, 200, "mwi"},
        {"summary without voice line", "100", "application/simple-message-summary", "Messages-Waiting: no\r\n", 200,
         "mwi"},
        {"unreadable summary", "100", "application/simple-message-summary", "Voice-Message: 1/1\r\n", 400, nullptr},
        {"summary for an unknown user", "999", "application/simple-message-summary", kSummary, 200, nullptr},
        {"make-call request", "100", "text/plain", kMakeCall, 200, "makeCall"},
        {"make-call keyword in capitals", "100", "text/plain",
         "Source:201\r\ndestination:305\r\ndisplayname:Reception", 200, nullptr},
        {"make-call without display name", "100", "text/plain", "source:201\r\ndestination:305\r\n", 200, nullptr},
        {"sipfrag", "100", "message/sipfrag", "SIP/2.0 200 OK\r\n", 405, nullptr},
        {"no body", "100", "", "", 405, nullptr},
        {"unknown type", "100", "application/x-unknown", "x", 415, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both kinds are summed, so each case must deliver exactly one event or none.
        auto delivered = [&] { return listener_->Events("mwi").size() + listener_->Events("makeCall").size(); };
        size_t before = delivered();
        // The listener runs before the answer leaves: the event is there when the answer is.
        EXPECT_EQ(Notify(c.user, c.type, c.body), c.status) << lastAnswer_;
        ASSERT_EQ(delivered(), before + (c.event ? 1 : 0));
        if (c.event) {
            EXPECT_EQ(listener_->Events().back().kind, c.event);
        }
        if (c.status == 415) {
            // A 415 must list the accepted types in an Accept header.
            EXPECT_NE(lastAnswer_.find("Accept:"), std::string::npos) << lastAnswer_;
        }
    }
    std::vector<siptest::LineEvent> mwi = listener_->Events("mwi");
    // Three summaries are delivered, from the first three rows. The third, "Messages-Waiting: no"
    // with no voice line, gives 0 and 0.
    ASSERT_EQ(mwi.size(), 3u);
    EXPECT_EQ(mwi[0].value, 2);
    EXPECT_EQ(mwi[0].value2, 8);
    EXPECT_EQ(mwi[2].value, 0);
    EXPECT_EQ(mwi[2].value2, 0);
    std::vector<siptest::LineEvent> calls = listener_->Events("makeCall");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].text, "Reception[#/]201");
    EXPECT_EQ(calls[0].text2, "305");
}

TEST_F(OutOfDialogNotify, RegistriesFollowRegistrationAndTheLinesUser) {
    RegisterLine(1);
    ASSERT_TRUE(line_->Unregister());
    ASSERT_TRUE(listener_->WaitFor("unregistered", 1, 5000));
    // After unregistering, the mailbox still reports; make-call requests do not arrive.
    EXPECT_EQ(Notify("100", "application/simple-message-summary", kSummary), 200);
    EXPECT_EQ(Notify("100", "text/plain", kMakeCall), 200);
    EXPECT_EQ(listener_->Count("mwi"), 1);
    EXPECT_EQ(listener_->Count("makeCall"), 0);

    // The line registers as another user: the old user's indicator no longer reaches it.
    line_->SetSettings(Settings("101"));
    RegisterLine(2);
    EXPECT_EQ(Notify("100", "application/simple-message-summary", kSummary), 200);
    EXPECT_EQ(listener_->Count("mwi"), 1);
    EXPECT_EQ(Notify("101", "application/simple-message-summary", kSummary), 200);
    EXPECT_EQ(Notify("101", "text/plain", kMakeCall), 200);
    EXPECT_EQ(listener_->Count("mwi"), 2);
    EXPECT_EQ(listener_->Count("makeCall"), 1);
}

}  // namespace
