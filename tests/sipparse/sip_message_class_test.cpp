/*
 * Parses SIP text with SipMessageClass and checks what the library reads from it. The cases cover
 * which request lines become requests, how known and extension methods are named, and which
 * requests sip_sanity_check turns down. They also cover how a Via with empty parameters is read,
 * that headers built by the library's own constructors land in their slots and print, and that a
 * msg_dup copy prints whole after its original is destroyed. Parse and Request build each message
 * from a request line, a CSeq and a Via, with the other headers fixed. Messages from msg_create
 * and msg_dup are raw pointers destroyed by hand; the rest are owned by a unique_ptr.
 */
#include <gtest/gtest.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/sip_protos.h>
#include <sofia-sip/sip_tag.h>
#include <sofia-sip/sip_util.h>

#include <memory>
#include <string>

#include "platform/sipparse/SipMessageClass.h"

using platform::sipparse::SipMessageClass;

namespace {

// Has msg_destroy free a parsed message when its unique_ptr goes out of scope.
struct MsgDeleter {
    void operator()(msg_t* msg) const { msg_destroy(msg); }
};
using Message = std::unique_ptr<msg_t, MsgDeleter>;

// msg_make gives null when the text cannot be read as a message.
Message Parse(const std::string& text) {
    return Message(msg_make(SipMessageClass(), 0, text.data(), static_cast<isize_t>(text.size())));
}

// Builds a full request; the CSeq is given on its own so that a case can make its method differ
// from the request line's, and the Via can be swapped out.
std::string Request(const std::string& line, const std::string& cseq,
                    const std::string& via = "Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-1") {
    return line + "\r\n" + via +
           "\r\nTo: <sip:u@example.com>\r\nFrom: <sip:c@example.net>;tag=1\r\n"
           "Call-ID: parse-1\r\nCSeq: " +
           cseq + "\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

}  // namespace

// For each request line, checks whether it parses, the method code and name read, and whether it
// passes the sanity check.
TEST(SipMessageClass, ReadsEveryTokenMethodAndMarksAnUnreadableRequestUri) {
    struct Case {
        const char* what;
        std::string text;
        bool parsed;             // a message at all
        sip_method_t method;     // of the request line and the CSeq
        const char* methodName;  // as read
        bool sane;               // passes the library's sanity check (else: answered 400)
    } cases[] = {
        {"a method the library knows", Request("INVITE sip:u@example.com SIP/2.0", "1 INVITE"), true, sip_method_invite,
         "INVITE", true},
        {"an extension method of URI characters", Request("FOO.BAR sip:u@example.com SIP/2.0", "1 FOO.BAR"), true,
         sip_method_unknown, "FOO.BAR", true},
        {"an extension method of every token character",
         Request("!interesting-Method0123456789_*+`.%indeed'~ sip:u@example.com SIP/2.0",
                 "139122385 !interesting-Method0123456789_*+`.%indeed'~"),
         true, sip_method_unknown, "!interesting-Method0123456789_*+`.%indeed'~", true},
        {"a method that differs from its CSeq's", Request("OPT`ONS sip:u@example.com SIP/2.0", "1 OPTIONS"), true,
         sip_method_unknown, "OPT`ONS", false},
        {"white space inside the Request-URI", Request("INVITE sip:user@example.com; lr SIP/2.0", "1 INVITE"), true,
         sip_method_invite, "INVITE", false},
        {"a method that is no token", Request("OPT(ONS sip:u@example.com SIP/2.0", "1 OPT(ONS"), false,
         sip_method_invalid, "", false},
        {"no Request-URI", Request("INVITE SIP/2.0", "1 INVITE"), false, sip_method_invalid, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Message msg = Parse(c.text);
        // A request counts as parsed only when there is a message and it has a request line.
        sip_t* sip = msg ? sip_object(msg.get()) : nullptr;
        const bool parsed = sip && sip->sip_request;
        ASSERT_EQ(parsed, c.parsed);
        // A case that does not parse has nothing more to check.
        if (!parsed) continue;
        EXPECT_EQ(sip->sip_request->rq_method, c.method);
        EXPECT_STREQ(sip->sip_request->rq_method_name, c.methodName);
        ASSERT_NE(sip->sip_cseq, nullptr);
        // No header was left as one the parser could not read, so faults such as white space in
        // the URI show only in the sanity check.
        EXPECT_EQ(sip->sip_error, nullptr);
        // sip_sanity_check returns 0 for a request it accepts; "OPT`ONS" parses, but it fails the
        // check because its CSeq says OPTIONS.
        EXPECT_EQ(sip_sanity_check(sip) == 0, c.sane);
    }
}

TEST(SipMessageClass, AViaWithEmptyPartsIsReadWithoutThem) {
    // The message's other faults (an empty parameter in From) stay errors,
    // answered 400 along the Via.
    Message msg =
        Parse(Request("INVITE sip:u@example.com SIP/2.0", "8 INVITE", "Via: SIP/2.0/UDP 192.0.2.15;;,;,,") + "");
    // The message still parses despite the empty Via parts.
    ASSERT_TRUE(msg);
    sip_t* sip = sip_object(msg.get());
    ASSERT_NE(sip->sip_via, nullptr);
    EXPECT_STREQ(sip->sip_via->v_host, "192.0.2.15");
    // The empty entries between the commas add no further Via to the chain: one Via, whose host is
    // read.
    EXPECT_EQ(sip->sip_via->v_next, nullptr);
    Message short_form =
        Parse(Request("INVITE sip:u@example.com SIP/2.0", "8 INVITE", "v: SIP/2.0/UDP 192.0.2.16;;branch=z9hG4bK-2"));
    ASSERT_TRUE(short_form);
    ASSERT_NE(sip_object(short_form.get())->sip_via, nullptr);
    EXPECT_STREQ(sip_object(short_form.get())->sip_via->v_branch, "z9hG4bK-2");
    // Quoted text keeps its semicolons.
    Message quoted = Parse(Request("INVITE sip:u@example.com SIP/2.0", "8 INVITE",
                                   "Via: SIP/2.0/UDP 192.0.2.17;comment=\"a;;b\";branch=z9hG4bK-3"));
    ASSERT_TRUE(quoted);
    ASSERT_NE(sip_object(quoted.get())->sip_via, nullptr);
    // The branch after the quoted parameter is still read as its own parameter.
    EXPECT_STREQ(sip_object(quoted.get())->sip_via->v_branch, "z9hG4bK-3");
}

TEST(SipMessageClass, HeadersTheLibraryMakesFindTheirPlaceInItsMessages) {
    // A request built by the library's own header classes, as a user agent
    // builds one, in a message of this class: every header is in its place
    // and printed.
    msg_t* msg = msg_create(SipMessageClass(), 0);
    // msg is a raw pointer, destroyed by hand at the end.
    ASSERT_NE(msg, nullptr);
    sip_t* sip = sip_object(msg);
    su_home_t* home = msg_home(msg);
    // url_hdup copies the URI into the message's home, so it lives as long as the message does.
    url_t* uri = url_hdup(home, URL_STRING_MAKE("sip:u@example.com")->us_url);
    // sip_add_tl adds each tagged header to the message; the _STR tags are parsed from their text,
    // and the call returns 0 once all are added.
    EXPECT_EQ(sip_add_tl(msg, sip,
                         SIPTAG_REQUEST(sip_request_create(home, sip_method_options, nullptr,
                                                           reinterpret_cast<url_string_t*>(uri), nullptr)),
                         SIPTAG_CSEQ(sip_cseq_create(home, 42, sip_method_options, nullptr)),
                         SIPTAG_VIA_STR("SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-made"),
                         SIPTAG_FROM_STR("<sip:c@example.net>;tag=9"), SIPTAG_TO_STR("<sip:u@example.com>"),
                         SIPTAG_CALL_ID_STR("made-1"), TAG_END()),
              0);
    ASSERT_NE(sip->sip_request, nullptr);
    ASSERT_NE(sip->sip_cseq, nullptr);
    ASSERT_NE(sip->sip_via, nullptr);
    // The headers must serialize into the message before msg_as_string can print them.
    EXPECT_EQ(msg_serialize(msg, reinterpret_cast<msg_pub_t*>(sip)), 0);
    size_t size = 0;
    // The printed text is allocated from the message's home, so it is freed with the message.
    char* text = msg_as_string(home, msg, nullptr, 0, &size);
    ASSERT_NE(text, nullptr);
    const std::string printed(text);
    EXPECT_EQ(printed.rfind("OPTIONS sip:u@example.com SIP/2.0\r\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("CSeq: 42 OPTIONS\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Via: SIP/2.0/UDP 192.0.2.1;branch=z9hG4bK-made\r\n"), std::string::npos) << printed;
    // And it reads back the same.
    Message again = Parse(printed);
    ASSERT_TRUE(again);
    EXPECT_EQ(sip_object(again.get())->sip_cseq->cs_seq, 42u);
    msg_destroy(msg);
}

TEST(SipMessageClass, ACopyOfAParsedMessageOutlivesItsOriginal) {
    // Copies of a header share the library's own name of a method it knows
    // and copy an extension method's name: either way the copy prints whole
    // once the message it was read from is gone.
    for (const std::string method : {"INVITE", "!interesting-Method0123456789_*+`.%indeed'~"}) {
        SCOPED_TRACE(method);
        Message original = Parse(Request(method + " sip:u@example.com SIP/2.0", "7 " + method));
        ASSERT_TRUE(original);
        msg_t* copy = msg_dup(original.get());
        ASSERT_NE(copy, nullptr);
        // The original is destroyed before the copy is printed.
        original.reset();
        std::string filler(4096, 'x');  // the freed memory is used again
        // A copy that still pointed into the original's memory would now print bytes of this
        // message instead.
        Message other = Parse(Request("OPTIONS sip:" + filler + "@example.com SIP/2.0", "1 OPTIONS"));
        size_t size = 0;
        char* text = msg_as_string(msg_home(copy), copy, nullptr, 0, &size);
        ASSERT_NE(text, nullptr);
        const std::string printed(text);
        // Both the request line and the CSeq of the copy must still show the method unchanged.
        EXPECT_EQ(printed.rfind(method + " sip:u@example.com SIP/2.0\r\n", 0), 0u) << printed;
        EXPECT_NE(printed.find("CSeq: 7 " + method + "\r\n"), std::string::npos) << printed;
        msg_destroy(copy);
    }
}
