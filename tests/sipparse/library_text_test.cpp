// The text the SIP library writes of a header, a URI and a whole message,
// read at lengths around and far past where the library's own conversions
// stop writing a value's last string.
#include <gtest/gtest.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/msg_header.h>
#include <sofia-sip/msg_mclass.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>

#include <memory>
#include <string>

#include "platform/sipparse/LibraryText.h"
#include "platform/sipparse/SipMessageClass.h"

using platform::sipparse::HeaderText;
using platform::sipparse::MessageText;
using platform::sipparse::SipMessageClass;
using platform::sipparse::UrlText;

namespace {

// Lets a std::unique_ptr own each parsed message, so a failing ASSERT that returns early still
// destroys it.
struct MsgDeleter {
    void operator()(msg_t* msg) const { msg_destroy(msg); }
};
using Message = std::unique_ptr<msg_t, MsgDeleter>;

// Headers every test request carries; Parse swaps out the one whose name matches a test line, so a
// "Via: ..." line replaces this Via rather than giving the request two.
const std::string kCommon =
    "Via: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-1\r\nFrom: <sip:c@example.net>;tag=1\r\n"
    "To: <sip:u@example.com>\r\nCall-ID: text-1\r\nCSeq: 1 SUBSCRIBE\r\nMax-Forwards: 70\r\n";

// A request with `line` in place of its own header of that name, or added.
Message Parse(const std::string& line, const std::string& requestUri = "sip:u@example.com") {
    // The header name is everything before the first colon; a line with no colon makes find return
    // npos, and substr then takes the whole line.
    const std::string name = line.substr(0, line.find(':'));
    std::string headers = kCommon;
    // A match counts only at the very start or right after a line break, so a name is never found
    // as the tail of a longer header name; the replaced span runs to that line's CRLF and includes
    // it.
    const size_t at = headers.find(name + ":");
    if (at != std::string::npos && (at == 0 || headers[at - 1] == '\n'))
        headers.replace(at, headers.find("\r\n", at) + 2 - at, line + "\r\n");
    else
        headers += line + "\r\n";
    // Content-Length: 0 and the blank line end the headers, so the text is a complete request with
    // an empty body.
    const std::string text = "SUBSCRIBE " + requestUri + " SIP/2.0\r\n" + headers + "Content-Length: 0\r\n\r\n";
    // msg_make reads the text with SipMessageClass and yields null when it cannot, which each test
    // checks with ASSERT_TRUE.
    return Message(msg_make(SipMessageClass(), 0, text.data(), static_cast<isize_t>(text.size())));
}

// Finds a header by its name: the message class gives the slot in the parsed object for that
// header class, and the slot holds the first header of that kind, or null.
msg_header_t const* Named(msg_t* msg, const std::string& name) {
    msg_href_t const* ref = msg_find_hclass(msg_mclass(msg), name.c_str(), nullptr);
    // An unknown name, or one with no header class, yields null.
    if (!ref || !ref->hr_class) return nullptr;
    msg_header_t** slot = msg_hclass_offset(msg_mclass(msg), msg_object(msg), ref->hr_class);
    return slot ? *slot : nullptr;
}

// Pads prefix with 'a' to length bytes in all; a prefix that is already as long comes back
// unchanged, e.g. Padded("x", 4) is "xaaa".
std::string Padded(const std::string& prefix, size_t length) {
    return prefix + std::string(length > prefix.size() ? length - prefix.size() : 0, 'a');
}

}  // namespace

// Each header the tunnel service and the call engine read, its value ending
// in the string the library writes last, comes out as it was written.
TEST(LibraryText, HeadersComeOutWholeAtEveryLength) {
    // One header per row, with its value cut just before the padding that Padded adds.
    struct Row {
        const char* name;
        const char* prefix;  // the value up to its padding
    } rows[] = {
        {"Event", ""},
        {"Event", "presence;id="},
        {"Proxy-Require", "x"},
        {"Content-Type", "application/sdp;x="},
        {"Content-Encoding", "x"},
        {"From", "<sip:c@example.net>;tag="},
        {"To", "<sip:u@example.com>;x="},
        {"Via", "SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bK-"},
        {"Route", "<sip:p.example.com;lr>;x="},
        {"Record-Route", "<sip:p.example.com;lr>;x="},
        {"Contact", "<sip:c@192.0.2.1>;x="},
        {"Authorization", "Digest username=\"u\", realm=\"r\", nonce="},
        {"Replaces", "c;to-tag=1;from-tag="},
        {"Call-ID", ""},
        {"Subject", ""},
    };
    for (const Row& row : rows) {
        // Lengths sit on both sides of 128 and 256 and run far past them.
        for (size_t length :
             {size_t(1), size_t(125), size_t(126), size_t(127), size_t(128), size_t(129), size_t(200), size_t(255),
              size_t(256), size_t(257), size_t(1000), size_t(1553), size_t(4000), size_t(30000)}) {
            // Each value must end in at least one pad byte: the 42-byte Via prefix, for example,
            // skips length 1 and starts at 125.
            if (length < std::string(row.prefix).size() + 1) continue;
            const std::string value = Padded(row.prefix, length);
            SCOPED_TRACE(std::string(row.name) + ": " + row.prefix + "... of " + std::to_string(length) + " bytes");
            Message msg = Parse(std::string(row.name) + ": " + value);
            ASSERT_TRUE(msg);
            msg_header_t const* header = Named(msg.get(), row.name);
            ASSERT_TRUE(header);
            // sip_error_class marks a header the parser could not read, so the value must parse as
            // its own class before its text is compared.
            ASSERT_NE(header->sh_class, sip_error_class);
            // HeaderText must give back the exact value, padding included, at every length.
            EXPECT_EQ(HeaderText(header), value);
        }
    }
}

TEST(LibraryText, UrisAndWholeMessagesComeOutWhole) {
    // The Request-URI and a Subject value are padded to the same length in one message.
    for (size_t length : {size_t(127), size_t(128), size_t(1553), size_t(30000)}) {
        SCOPED_TRACE(length);
        const std::string uri = Padded("sip:u@example.com;x=", length);
        Message msg = Parse("Subject: " + Padded("", length), uri);
        ASSERT_TRUE(msg);
        sip_t const* sip = sip_object(msg.get());
        ASSERT_TRUE(sip && sip->sip_request);
        // The URI must print exactly as it was parsed.
        EXPECT_EQ(UrlText(sip->sip_request->rq_url), uri);
        const std::string text = MessageText(msg.get());
        // rfind from position 0 only matches at the start, so this checks that the text opens with
        // the request line.
        EXPECT_EQ(text.rfind("SUBSCRIBE " + uri + " SIP/2.0\r\n", 0), 0u);
        EXPECT_NE(text.find("\r\nSubject: " + Padded("", length) + "\r\n"), std::string::npos);
        // With an empty body, the text ends in the blank line that closes the headers.
        EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
    }
    // Null inputs each give an empty string.
    EXPECT_EQ(HeaderText(nullptr), "");
    EXPECT_EQ(UrlText(nullptr), "");
    EXPECT_EQ(MessageText(nullptr), "");
}
