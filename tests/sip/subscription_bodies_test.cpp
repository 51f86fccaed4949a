// The bodies subscriptions and out-of-dialog NOTIFYs carry: message
// summaries, presence tuples as engine records, make-call requests and the
// tunnel-control commands and states.
#include <gtest/gtest.h>

#include <climits>

#include "engine/sip/BridgeConnectorImpl.h"
#include "engine/sip/MakeCallCallback.h"
#include "engine/sip/MessageSummary.h"
#include "engine/sip/PresenceTuple.h"
#include "engine/sip/SipUri.h"
#include "platform/pidf/PidfReader.h"

namespace {

TEST(MessageSummary, ReadsTheVoiceCountsOrRefuses) {
    // A row's values are compared only when ok is true, because a refused body leaves nothing to
    // check.
    struct Case {
        const char* name;
        const char* body;
        bool ok;
        bool waiting;
        bool hasVoice;
        int newCount;
        int oldCount;
    };
    // The rows accept header names in any case, spaces around the counts, bare LF line ends, and
    // the first Voice-Message line winning. Nothing after the first blank line is read. They
    // refuse a missing status, a status other than yes or no, missing or overflowing counts, and
    // text after the optional urgent part in parentheses.
    const Case cases[] = {
        {"voice 2/8", "Messages-Waiting: yes\r\nMessage-Account: sip:100@pbx\r\nVoice-Message: 2/8 (0/0)\r\n", true,
         true, true, 2, 8},
        {"no urgent part, spaces", "messages-waiting:no\r\nvoice-message:  0 / 0\r\n", true, false, true, 0, 0},
        {"fax only", "Messages-Waiting: yes\r\nFax-Message: 1/0\r\n", true, true, false, 0, 0},
        {"bare LF, first voice line counts", "Messages-Waiting: yes\nVoice-Message: 3/1\nVoice-Message: 9/9\n", true,
         true, true, 3, 1},
        {"message headers after the blank line", "Messages-Waiting: yes\r\n\r\nVoice-Message: x\r\nTo: a\r\n", true,
         true, false, 0, 0},
        {"empty", "", false, false, false, 0, 0},
        {"no status line", "Voice-Message: 2/8\r\n", false, false, false, 0, 0},
        {"status not yes or no", "Messages-Waiting: maybe\r\n", false, false, false, 0, 0},
        {"counts missing", "Messages-Waiting: yes\r\nVoice-Message: /8\r\n", false, false, false, 0, 0},
        {"count overflows", "Messages-Waiting: yes\r\nVoice-Message: 99999999999/1\r\n", false, false, false, 0, 0},
        {"trailing junk", "Messages-Waiting: yes\r\nVoice-Message: 2/8 (1/0) x\r\n", false, false, false, 0, 0},
        {"binary", "\x01\x02\xff", false, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE adds the row's name to any failure inside this iteration.
        SCOPED_TRACE(c.name);
        sip::MessageSummary s;
        // ASSERT stops the whole test at the first row whose acceptance differs, skipping the rows
        // after it.
        ASSERT_EQ(sip::ParseMessageSummary(c.body, s), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(s.waiting, c.waiting);
        EXPECT_EQ(s.hasVoice, c.hasVoice);
        EXPECT_EQ(s.voiceNew, c.newCount);
        EXPECT_EQ(s.voiceOld, c.oldCount);
    }
}

TEST(PresenceTuple, NumberFormsOfTheTuple) {
    struct Case {
        const char* text;
        bool missing;
        int away;
    };
    // A missing, empty or negative away value gives 255, and text not starting with a number gives
    // 0. A leading space and a plus sign are skipped, and reading stops at the first non-digit.
    // 300 comes back as 44, which is 300 minus 256.
    const Case aways[] = {
        {"", true, 255}, {"", false, 255}, {"3", false, 3},   {"-1", false, 255},
        {"x3", false, 0}, {" +7z", false, 7}, {"300", false, 44}, {"-", false, 0},
    };
    for (const Case& c : aways) {
        std::string text = c.text;
        // The missing row passes nullptr and the others pass a string, so the two empty rows tell
        // an absent value from an empty one.
        EXPECT_EQ(sip::ReadPresenceAway(c.missing ? nullptr : &text), c.away) << "away '" << c.text << "'";
    }
    struct Stamp {
        const char* text;
        uint64_t value;
    };
    // Leading white space and one plus sign are skipped, and digits are read up to the first other
    // character. A second plus, no digits or a leading letter give 0.
    const Stamp stamps[] = {{" +305a", 305}, {"", 0}, {"+", 0}, {"++5", 0}, {"\t17", 17}, {"x9", 0}};
    for (const Stamp& s : stamps) EXPECT_EQ(sip::ReadPresenceTimestamp(s.text), s.value) << "timestamp '" << s.text << "'";
}

TEST(PresenceTuple, RecordTakesEveryAttributeButId) {
    pidf::Document doc;
    // The tuple's away is empty and its timestamp is " +305x", so both number readers are
    // exercised through the record.
    ASSERT_TRUE(pidf::ReadDocument(
        R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="e"><tuple id="Cn9" dn="201" type="extn")"
        R"( action="talking" other-dn="305" away="" call="9" po="2"><status><basic>open</basic></status>)"
        R"(<contact>sip:201@pbx</contact><note>Reception</note><timestamp> +305x</timestamp></tuple></presence>)",
        doc));
    // 42 is the sequence number handed in, and it is returned unchanged in info.sequence.
    PresenceInfo info = sip::PresenceFromTuple(doc.tuples.at(0), 42);
    EXPECT_EQ(info.id, "Cn9");
    EXPECT_EQ(info.dn, "201");
    EXPECT_EQ(info.type, "extn");
    EXPECT_EQ(info.state, "talking");
    EXPECT_EQ(info.other, "305");
    EXPECT_EQ(info.name, "Reception");
    EXPECT_EQ(info.contact, "sip:201@pbx");
    EXPECT_EQ(info.timestamp, 305u);
    EXPECT_EQ(info.away, 255);
    EXPECT_EQ(info.registered, 1);
    EXPECT_EQ(info.sequence, 42);
    // Every tuple attribute is kept, the empty away included, except id, which appears only in
    // info.id.
    std::map<std::string, std::string> attrs{{"dn", "201"},   {"type", "extn"}, {"action", "talking"},
                                             {"other-dn", "305"}, {"away", ""},  {"call", "9"}, {"po", "2"}};
    EXPECT_EQ(info.attributes, attrs);
    EXPECT_EQ(info.GetAttribute("po"), "2");

    // A basic status of closed, or none at all, gives registered 0. Only open gives 1 in these
    // checks.
    pidf::Tuple closed;
    closed.basic = "closed";
    EXPECT_EQ(sip::PresenceFromTuple(closed, 1).registered, 0);
    EXPECT_EQ(sip::PresenceFromTuple(pidf::Tuple(), 1).registered, 0);
}

TEST(MakeCallBody, FixedFormOrNothing) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
        const char* source;
        const char* destination;
        const char* display;
    };
    // Keywords must be lowercase and in the order source, destination, displayname. White space
    // and blank lines are skipped between lines but not before the first keyword. A value starts
    // right after the colon, so " 305" keeps its space. A CRLF followed by white space stays in
    // the value verbatim. A backslash before CRLF continues the value, while a doubled backslash
    // is itself escaped and the CRLF after it ends the value.
    const Case cases[] = {
        {"three lines", "source:201\r\ndestination:305\r\ndisplayname:Reception", true, "201", "305", "Reception"},
        {"trailing CRLF and mixed white space", "source:201\r\n\r\n\t destination: 305\r\n\ndisplayname:Front Desk\r\n",
         true, "201", " 305", "Front Desk"},
        {"folded value", "source:201\r\ndestination:305\r\ndisplayname:Long\r\n name", true, "201", "305",
         "Long\r\n name"},
        {"escaped line end", "source:2\\\r\n01\r\ndestination:305\r\ndisplayname:R", true, "2\\\r\n01", "305", "R"},
        {"escaped backslash ends the value", "source:2\\\\\r\ndestination:305\r\ndisplayname:R", true, "2\\\\", "305",
         "R"},
        {"empty values", "source:\r\ndestination:\r\ndisplayname:", true, "", "", ""},
        {"capital keyword", "Source:201\r\ndestination:305\r\ndisplayname:R", false, "", "", ""},
        {"leading white space", " source:201\r\ndestination:305\r\ndisplayname:R", false, "", "", ""},
        {"no display name", "source:201\r\ndestination:305\r\n", false, "", "", ""},
        {"order changed", "destination:305\r\nsource:201\r\ndisplayname:R", false, "", "", ""},
        {"junk after the form", "source:201\r\ndestination:305\r\ndisplayname:R\r\nmore", false, "", "", ""},
        {"empty", "", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MakeCallRequest r;
        // The ASSERT ends the test at the first row whose acceptance differs from the table.
        ASSERT_EQ(ParseMakeCallBody(c.body, r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.source, c.source);
        EXPECT_EQ(r.destination, c.destination);
        EXPECT_EQ(r.displayName, c.display);
    }
}

TEST(TunnelCommand, RequestBodyPerKind) {
    struct Case {
        const char* name;
        int kind;
        const char* address;
        const char* basic;
        const char* note;  // nullptr: no note
        const char* contact;  // nullptr: no contact
    };
    // Kinds 0 to 2 give the notes query, connect and disconnect, with basic closed only for
    // disconnect. An unknown kind gets no note. A contact naming the remote bridge at the address
    // and port appears only when an address is given.
    const Case cases[] = {
        {"query", 0, "", "open", "query", nullptr},
        {"connect without address", 1, "", "open", "connect", nullptr},
        {"disconnect with address", 2, "10.1.2.3", "closed", "disconnect", "sip:ServerBridge@10.1.2.3:5090"},
        {"unknown kind", 3, "", "open", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelInfo request;
        request.localBridgeName = "Local";
        request.password = "local-secret";
        request.remoteBridgeName = "ServerBridge";
        request.remotePassword = "remote-secret";
        request.remoteAddress = c.address;
        // Port 5090 is used with an address and 5060 otherwise. Only 5090 shows up, inside the
        // disconnect contact.
        request.port = c.address[0] ? 5090 : 5060;
        request.kind = c.kind;
        // The entity and the tuple id are expected to be taken verbatim from the second and third
        // arguments.
        std::string body = BridgeConnectorImpl::RequestBody(request, "sip:TevraTunnel@127.0.0.1:5070", "00aabbccddee");
        // Both passwords contain "secret", so finding that word would mean a password was put into
        // the body.
        EXPECT_EQ(body.find("secret"), std::string::npos) << "no password in the command";
        pidf::Document doc;
        ASSERT_TRUE(pidf::ReadDocument(body, doc)) << body;
        EXPECT_EQ(doc.entity, "sip:TevraTunnel@127.0.0.1:5070");
        ASSERT_EQ(doc.tuples.size(), 1u);
        const pidf::Tuple& t = doc.tuples[0];
        EXPECT_EQ(t.id, "00aabbccddee");
        EXPECT_EQ(t.basic, c.basic);
        EXPECT_EQ(t.note.has_value(), c.note != nullptr);
        if (c.note) {
            EXPECT_EQ(*t.note, c.note);
        }
        EXPECT_EQ(t.contact.has_value(), c.contact != nullptr);
        if (c.contact) {
            EXPECT_EQ(*t.contact, c.contact);
        }
    }
}

TEST(TunnelCommand, NotifyStateReadsFirstTuple) {
    // Wraps tuple XML in a pidf presence element with a fixed entity.
    auto doc = [](const std::string& tuples) {
        return "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" entity=\"sip:TevraTunnel@127.0.0.1\">" + tuples +
               "</presence>";
    };
    struct Case {
        const char* name;
        std::string body;
        BridgeConnectorImpl::NotifyBody result;
        int connected;
        const char* address;
        int port;
    };
    using R = BridgeConnectorImpl::NotifyBody;
    // Only the first tuple is read: basic closed gives connected 0 and open gives 1. The contact's
    // host and port replace the stored ones, with port 0 when the URI has none and surrounding
    // spaces ignored. An unreadable contact keeps "old" and 7. No tuple, or no parsable document,
    // leaves connected and svcRunning at -1.
    const Case cases[] = {
        {"down with far end", doc("<tuple id=\"a\"><status><basic>closed</basic></status>"
                                  "<contact>sip:x@10.1.2.3:5090</contact><note>disconnected</note></tuple>"),
         R::Read, 0, "10.1.2.3", 5090},
        {"up, contact without port", doc("<tuple id=\"a\"><status><basic>open</basic></status>"
                                         "<contact> sip:10.9.9.9 </contact></tuple><tuple id=\"b\"/>"),
         R::Read, 1, "10.9.9.9", 0},
        {"unreadable contact keeps the address", doc("<tuple id=\"a\"><status><basic>open</basic></status>"
                                                     "<contact>not a uri</contact></tuple>"),
         R::Read, 1, "old", 7},
        {"no tuple", doc(""), R::NoTuple, -1, "old", 7},
        {"not a document", "<presence", R::Unreadable, -1, "old", 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TunnelInfo info;
        // Starting from known values lets each row tell an overwritten address from a kept one.
        info.remoteAddress = "old";
        info.port = 7;
        EXPECT_EQ(BridgeConnectorImpl::ReadNotifyBody(c.body, info), c.result);
        // svcRunning is 1 exactly when the result is Read, and -1 otherwise.
        EXPECT_EQ(info.svcRunning, c.result == R::Read ? 1 : -1);
        EXPECT_EQ(info.connected, c.connected);
        EXPECT_EQ(info.remoteAddress, c.address);
        EXPECT_EQ(info.port, c.port);
    }
}

TEST(SipUri, UserPartEscaping) {
    // Characters not allowed in a SIP URI user part become a percent sign and two uppercase hex
    // digits. Here that covers '#', space, '@', ':' and '%'.
    EXPECT_EQ(sip::EscapeUriUser("#any-dn#"), "%23any-dn%23");
    EXPECT_EQ(sip::EscapeUriUser("100"), "100");
    EXPECT_EQ(sip::EscapeUriUser("a b@c:d%"), "a%20b%40c%3Ad%25");
    // '*', ';', '=' and '&' are among the user-part characters SIP permits unescaped, so they pass
    // through.
    EXPECT_EQ(sip::EscapeUriUser("*8;x=1&y"), "*8;x=1&y");
}

}  // namespace
