#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tunnel/bridge/DialogEnds.h"

using namespace tunnel;

namespace {

std::unique_ptr<SipMessage> Parse(const std::string& text) {
    auto message = SipMessage::parse(text);
    EXPECT_TRUE(message) << text;
    return message;
}

std::string Request(const std::string& method, const std::string& from, const std::string& to, int cseq,
                    const std::string& extra = "") {
    return method + " sip:bob@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-" + std::to_string(cseq) +
           "\r\nFrom: " + from + "\r\nTo: " + to + "\r\nCall-ID: c1\r\nCSeq: " + std::to_string(cseq) + " " + method +
           "\r\n" + extra + "Content-Length: 0\r\n\r\n";
}

std::string Answer(int status, const std::string& from, const std::string& to, int cseq,
                   const std::string& extra = "") {
    return "SIP/2.0 " + std::to_string(status) + " X\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK-1\r\nFrom: " + from +
           "\r\nTo: " + to + "\r\nCall-ID: c1\r\nCSeq: " + std::to_string(cseq) + " INVITE\r\n" + extra +
           "Content-Length: 0\r\n\r\n";
}

}  // namespace

// The BYE toward the local party speaks for the party beyond the tunnel:
// its tag and a CSeq above all it sent, to the local party's target along
// the local side's part of the route set; the one into the tunnel speaks for
// the local party, to the target of the party beyond along the part of the
// route set beyond the tunnel. Whoever placed the call.
TEST(DialogEnds, TheByesTowardBothPartiesFollowTheDialogEitherWay) {
    const std::string office = "<sip:alice@office>", pbx = "<sip:bob@pbx>";
    {
        SCOPED_TRACE("the party beyond the tunnel called");
        DialogEnds dialogs;
        dialogs.fromTunnel(*Parse(Request("INVITE", office + ";tag=a", pbx, 5,
                                          "Record-Route: <sip:near;lr>\r\nContact: <sip:alice@10.1.0.5:5066>\r\n")),
                           "10.9.0.1:7001");
        // Record-Route as the answer has it: the phone system's proxies above
        // this bridge's value, the tunnel side's below.
        dialogs.localAnswer(*Parse(Answer(200, office + ";tag=a", pbx + ";tag=b", 5,
                                          "Record-Route: <sip:p2;lr>, <sip:p1;lr>, <sip:us;lr>, <sip:near;lr>\r\n"
                                          "Contact: <sip:bob@10.0.0.2:5062>\r\n")),
                            2);
        dialogs.fromTunnel(*Parse(Request("INFO", office + ";tag=a", pbx + ";tag=b", 9)));
        dialogs.fromTunnel(*Parse(Request("ACK", office + ";tag=a", pbx + ";tag=b", 5)));
        dialogs.fromLocal(*Parse(Request("UPDATE", pbx + ";tag=b", office + ";tag=a", 40)));
        auto ends = dialogs.endBoth("c1");
        EXPECT_EQ(ends.tunnelKey, "10.9.0.1:7001");
        ASSERT_TRUE(ends.tunnel);
        auto into = Parse(ends.tunnel->text);
        EXPECT_EQ(into->requestUri(), "sip:alice@10.1.0.5:5066");
        EXPECT_EQ(into->values(SipMessage::List::Route), (std::vector<std::string>{"<sip:near;lr>"}));
        EXPECT_EQ(into->fromTag(), "b");
        EXPECT_EQ(into->toTag(), "a");
        EXPECT_EQ(into->cseq(), 41u);
        auto bye = ends.local;
        ASSERT_TRUE(bye);
        auto message = Parse(bye->text);
        EXPECT_EQ(message->requestUri(), "sip:bob@10.0.0.2:5062");
        EXPECT_EQ(message->values(SipMessage::List::Route), (std::vector<std::string>{"<sip:p1;lr>", "<sip:p2;lr>"}));
        EXPECT_EQ(message->fromTag(), "a");
        EXPECT_EQ(message->toTag(), "b");
        EXPECT_EQ(message->cseq(), 10u);
        EXPECT_EQ(bye->target, "sip:p1;lr");
        EXPECT_FALSE(dialogs.end("c1"));  // once
    }
    {
        SCOPED_TRACE("the local party called");
        DialogEnds dialogs;
        dialogs.fromLocal(*Parse(Request("INVITE", pbx + ";tag=b", office, 3,
                                         "Record-Route: <sip:p1;lr>\r\nContact: <sip:bob@10.0.0.2:5062>\r\n")));
        // Beyond the tunnel a proxy record-routed above the local side's value.
        dialogs.tunnelAnswer(*Parse(Answer(200, pbx + ";tag=b", office + ";tag=a", 3,
                                           "Record-Route: <sip:o2;lr>, <sip:o1;lr>, <sip:p1;lr>\r\n"
                                           "Contact: <sip:alice@10.1.0.5:5066>\r\n")),
                             1);
        auto ends = dialogs.endBoth("c1");
        ASSERT_TRUE(ends.tunnel);
        auto into = Parse(ends.tunnel->text);
        EXPECT_EQ(into->requestUri(), "sip:alice@10.1.0.5:5066");
        EXPECT_EQ(into->values(SipMessage::List::Route), (std::vector<std::string>{"<sip:o1;lr>", "<sip:o2;lr>"}));
        EXPECT_EQ(into->fromTag(), "b");
        EXPECT_EQ(into->toTag(), "a");
        EXPECT_EQ(into->cseq(), 4u);
        auto bye = ends.local;
        ASSERT_TRUE(bye);
        auto message = Parse(bye->text);
        EXPECT_EQ(message->requestUri(), "sip:bob@10.0.0.2:5062");
        EXPECT_EQ(message->values(SipMessage::List::Route), (std::vector<std::string>{"<sip:p1;lr>"}));
        EXPECT_EQ(message->fromTag(), "a");
        EXPECT_EQ(message->toTag(), "b");
        EXPECT_EQ(bye->target, "sip:p1;lr");
    }
}

// No dialog, no BYE: a call still ringing, a refused one, one ended by a BYE
// from either side, and one the bridge never saw.
TEST(DialogEnds, OnlyAConfirmedDialogThatIsStillUpGetsABye) {
    const std::string office = "<sip:alice@office>", pbx = "<sip:bob@pbx>";
    const std::string answered = "Contact: <sip:bob@10.0.0.2>\r\n";
    struct Case {
        const char* name;
        int status;           // the local party's answer (0: none)
        const char* byeFrom;  // "" none, "local", "tunnel"
    };
    for (const Case& c :
         {Case{"ringing", 180, ""}, Case{"refused", 486, ""}, Case{"ended by the local party", 200, "local"},
          Case{"ended by the party beyond the tunnel", 200, "tunnel"}}) {
        SCOPED_TRACE(c.name);
        DialogEnds dialogs;
        dialogs.fromTunnel(*Parse(Request("INVITE", office + ";tag=a", pbx, 1)));
        dialogs.localAnswer(*Parse(Answer(c.status, office + ";tag=a", pbx + ";tag=b", 1, answered)), std::nullopt);
        if (std::string(c.byeFrom) == "local")
            dialogs.fromLocal(*Parse(Request("BYE", pbx + ";tag=b", office + ";tag=a", 2)));
        if (std::string(c.byeFrom) == "tunnel")
            dialogs.fromTunnel(*Parse(Request("BYE", office + ";tag=a", pbx + ";tag=b", 2)));
        EXPECT_FALSE(dialogs.end("c1"));
        EXPECT_EQ(dialogs.size(), 0u);
    }
    DialogEnds dialogs;
    EXPECT_FALSE(dialogs.end("unknown"));
    // A full table makes room with its oldest record.
    DialogEnds small(1);
    small.fromTunnel(*Parse(Request("INVITE", office + ";tag=a", pbx, 1)));
    auto other = Request("INVITE", office + ";tag=x", pbx, 1);
    other.replace(other.find("Call-ID: c1"), 11, "Call-ID: c2");
    small.fromTunnel(*Parse(other));
    EXPECT_EQ(small.size(), 1u);
}
