// Address handling of lines: target addresses, own-URI checks, settings
// applied to the profile, and the message fields the handlers read.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/mtobjects/IBizCallFactory.h"
#include "engine/sip/ClientAuthMgr.h"
#include "engine/sip/ILine.h"
#include "engine/sip/ISIPLine.h"
#include "engine/sip/SipMessage.h"
#include "engine/sip/SipUri.h"
#include "engine/sip/UserProfile.h"
#include "SipTestGlobals.h"

using MTObjects::THolder;

namespace {

// Table rows print as their names in test listings.
template <class Row>
auto operator<<(std::ostream& os, const Row& row) -> decltype(row.name, os) {
    return os << row.name;
}

// Each test gets a fresh line with user 200, display name Desk, domain pbx.example:5070 and
// credentials 200/pw. sipLine_ is the same line seen as an ISIPLine.
class LineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        line_ = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr);
        sipLine_ = THolder<ISIPLine>(dynamic_cast<ISIPLine*>(line_.Get()));
        LineSettings s;
        s.user_ = "200";
        s.displayName_ = "Desk";
        s.domain_ = "pbx.example:5070";
        s.authUser_ = "200";
        s.authPassword_ = "pw";
        line_->SetSettings(s);
    }
    THolder<ILine> line_;
    THolder<ISIPLine> sipLine_;
};

struct TargetCase {
    const char* name;
    const char* text;
    const char* expected;  // the resulting URI
    // The expected display name, empty when the text has none.
    const char* display;
};

class MakeTargetNameAddr : public LineFixture, public ::testing::WithParamInterface<TargetCase> {};

// MakeTargetNameAddr turns the dialled text into a name-addr. The URI and the display name are
// then compared as text.
TEST_P(MakeTargetNameAddr, BuildsTheAddress) {
    const TargetCase& c = GetParam();
    sip::NameAddr addr = sipLine_->MakeTargetNameAddr(c.text);
    EXPECT_EQ(addr.uri.ToString(), c.expected);
    EXPECT_EQ(addr.displayName, c.display);
}

// Text without a sip: scheme becomes the user part at the line's domain and port. That includes
// "*", spaces, "tel:" text, and empty text, which leaves no user at all. A sip: URI keeps its own
// host and port, and a quoted name in angle brackets keeps its display name.
const TargetCase kTargets[] = {
    {"BareNumber", "1001", "sip:1001@pbx.example:5070", ""},
    {"FullUri", "sip:bob@other.example:5080", "sip:bob@other.example:5080", ""},
    {"NameAddr", "\"Bob B\" <sip:bob@other.example>", "sip:bob@other.example", "Bob B"},
    {"Wildcard", "*", "sip:*@pbx.example:5070", ""},
    {"NameWithSpace", "Front Desk", "sip:Front Desk@pbx.example:5070", ""},
    {"Empty", "", "sip:pbx.example:5070", ""},
    {"TelUriIsNotSip", "tel:+4930123", "sip:tel:+4930123@pbx.example:5070", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, MakeTargetNameAddr, ::testing::ValuesIn(kTargets),
                         [](const auto& info) { return std::string(info.param.name); });

struct UriCase {
    const char* name;
    const char* user;
    const char* host;
    int port;
    // Whether IsMyUri must accept the probe.
    bool mine;
};

class IsMyUri : public LineFixture, public ::testing::WithParamInterface<UriCase> {};

TEST_P(IsMyUri, ComparesUserHostAndPortExactly) {
    sip::Uri contact;
    contact.user = "200";
    contact.host = "10.1.2.3";
    contact.port = 5060;
    sipLine_->SetContactUri(contact);
    sip::Uri probe;
    probe.user = GetParam().user;
    probe.host = GetParam().host;
    probe.port = GetParam().port;
    EXPECT_EQ(sipLine_->IsMyUri(probe), GetParam().mine);
}

// A probe with port 0 is not matched to 5060: no default port stands in for a missing one.
const UriCase kUris[] = {
    {"Same", "200", "10.1.2.3", 5060, true},
    {"OtherPort", "200", "10.1.2.3", 5062, false},
    {"NoPort", "200", "10.1.2.3", 0, false},
    {"OtherUser", "201", "10.1.2.3", 5060, false},
    {"OtherHost", "200", "10.1.2.4", 5060, false},
};

INSTANTIATE_TEST_SUITE_P(Table, IsMyUri, ::testing::ValuesIn(kUris),
                         [](const auto& info) { return std::string(info.param.name); });

// Only the contact URI matters here, so a line without settings is enough. Users that differ only
// in case do not match.
TEST(IsMyUriCase, UserDifferingOnlyInCaseIsNotMine) {
    THolder<ILine> line = IBizCallFactory::Instance()->CreateLine(nullptr, nullptr);
    THolder<ISIPLine> sipLine(dynamic_cast<ISIPLine*>(line.Get()));
    sip::Uri contact;
    contact.user = "alice";
    contact.host = "h";
    sipLine->SetContactUri(contact);
    contact.user = "Alice";
    EXPECT_FALSE(sipLine->IsMyUri(contact));
}

// The From address joins the user and domain set in SetUp and carries the display name. No
// proxyAddr_ was set, so the profile has no outbound proxy.
TEST_F(LineFixture, SettingsGoIntoTheProfile) {
    sip::SharedUserProfile p = sipLine_->GetUserProfile();
    EXPECT_EQ(p->getDefaultFrom().uri.ToString(), "sip:200@pbx.example:5070");
    EXPECT_EQ(p->getDefaultFrom().displayName, "Desk");
    EXPECT_EQ(p->getUserAgent(), "Test Phone");
    EXPECT_EQ(p->getDefaultRegistrationTime(), 3600);
    EXPECT_EQ(p->getDefaultSubscriptionTime(), 3600);
    EXPECT_EQ(p->getDefaultRegistrationRetryTime(), 1800);
    EXPECT_FALSE(p->hasOutboundProxy());
}

TEST_F(LineFixture, ProxyIsSetWithLooseRoutingAndClearedByASettingWithout) {
    LineSettings s = line_->GetSettings();
    s.proxyAddr_ = "10.0.0.9:5080";
    line_->SetSettings(s);
    sip::SharedUserProfile p = sipLine_->GetUserProfile();
    ASSERT_TRUE(p->hasOutboundProxy());
    EXPECT_EQ(p->getOutboundProxy().ToString(), "sip:10.0.0.9:5080;lr");
    s.proxyAddr_.clear();
    line_->SetSettings(s);
    EXPECT_FALSE(p->hasOutboundProxy());
}

// ScopedGlobals supplies the fallback STUN address, and an emptied stunAddr_ reads back as that
// address.
TEST_F(LineFixture, EmptyStunServerComesFromTheSettingsProvider) {
    siptest::ScopedGlobals globals("stun.example:3479");
    LineSettings s = line_->GetSettings();
    s.stunAddr_.clear();
    line_->SetSettings(s);
    EXPECT_EQ(line_->GetSettings().stunAddr_, "stun.example:3479");
}

// With useLocalIP_ false, Register returns false yet still records the request. Unregister returns
// true and clears it.
TEST_F(LineFixture, RegisterBehindNatWaitsForTheStunResult) {
    LineSettings s = line_->GetSettings();
    s.useLocalIP_ = false;
    line_->SetSettings(s);
    EXPECT_FALSE(line_->Register());
    EXPECT_TRUE(line_->IsRegisterRequested());
    EXPECT_TRUE(line_->Unregister());
    EXPECT_FALSE(line_->IsRegisterRequested());
}

// The dialog profile answers the fixed realm TevraPhone with the line's user and refuses
// strangers. The registrar realm is set on the line's profile after the dialog profile was made,
// yet it is answered. So the dialog profile reads the learnt realm at lookup time, not at
// creation.
TEST_F(LineFixture, DialogProfileAnswersOnlyItsRealmsChallenges) {
    sip::SharedUserProfile dialog = sipLine_->CreateDialogProfile();
    sip::DigestCredential cred;
    EXPECT_TRUE(dialog->findDigestCredential("TevraPhone", cred));
    EXPECT_EQ(cred.user, "200");
    // A peer inside a call asking in a realm of its own gets nothing.
    EXPECT_FALSE(dialog->findDigestCredential("evil.example", cred));
    // The realm the registrar used, once learnt, is answered.
    sipLine_->GetUserProfile()->setRegistrarRealm("pbx.example");
    EXPECT_TRUE(dialog->findDigestCredential("pbx.example", cred));
    EXPECT_EQ(cred.password, "pw");
    EXPECT_EQ(dialog->getDefaultFrom().uri.ToString(), "sip:200@pbx.example:5070");
}

struct FragCase {
    const char* name;
    const char* body;
    bool ok;
    int status;
};

class Sipfrag : public ::testing::TestWithParam<FragCase> {};

// status is checked only for rows where parsing succeeds.
TEST_P(Sipfrag, ReadsTheStatusLine) {
    int status = 0;
    EXPECT_EQ(sip::ParseSipfragStatus(GetParam().body, status), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(status, GetParam().status);
    }
}

// A status line needs "SIP/2.0 " followed by exactly three digits, with the reason phrase and CRLF
// optional. A request line is refused, and "20" and "2000" are not statuses.
const FragCase kFrags[] = {
    {"Ok", "SIP/2.0 200 OK\r\n", true, 200},
    {"Unavailable", "SIP/2.0 503 Service Unavailable", true, 503},
    {"Trying", "SIP/2.0 100 Trying\r\n\r\n", true, 100},
    {"Request", "INVITE sip:a@b SIP/2.0\r\n", false, 0},
    {"Short", "SIP/2.0 20", false, 0},
    {"FourDigits", "SIP/2.0 2000 X", false, 0},
    {"Empty", "", false, 0},
};

INSTANTIATE_TEST_SUITE_P(Table, Sipfrag, ::testing::ValuesIn(kFrags),
                         [](const auto& info) { return std::string(info.param.name); });

struct HostPortCase {
    const char* name;
    const char* text;
    bool ok;
    const char* host;
    int port;
};

class HostPort : public ::testing::TestWithParam<HostPortCase> {};

// port starts at -1, so the 0 expected for HostOnly shows the function wrote it.
TEST_P(HostPort, Splits) {
    std::string host;
    int port = -1;
    EXPECT_EQ(sip::SplitHostPort(GetParam().text, host, port), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(host, GetParam().host);
        EXPECT_EQ(port, GetParam().port);
    }
}

// A host alone gives port 0, and a bracketed IPv6 host keeps its brackets. A port must be a number
// from 1 to 65535. A second colon outside brackets is refused.
const HostPortCase kHostPorts[] = {
    {"HostOnly", "stun.example", true, "stun.example", 0},
    {"WithPort", "10.0.0.1:3479", true, "10.0.0.1", 3479},
    {"V6", "[::1]:5060", true, "[::1]", 5060},
    {"PortZero", "h:0", false, "", 0},
    {"PortTooBig", "h:65536", false, "", 0},
    {"PortNotNumber", "h:abc", false, "", 0},
    {"EmptyPort", "h:", false, "", 0},
    {"Empty", "", false, "", 0},
    {"TwoColons", "a:1:2", false, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Table, HostPort, ::testing::ValuesIn(kHostPorts),
                         [](const auto& info) { return std::string(info.param.name); });

// In a response, the method comes from CSeq and the comma-separated Contact yields two entries.
// The Via's received and rport are read. The content type is lowercased with its parameters
// dropped. The body is the 16 bytes after the blank line: "SIP/2.0 200 OK" is 14, plus CRLF.
TEST(RawMessage, CopiesWhatHandlersRead) {
    const char* text =
        "SIP/2.0 200 OK\r\n"
        "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK1;received=1.2.3.4;rport=4000\r\n"
        "From: \"A\" <sip:a@h>;tag=f1\r\n"
        "To: <sip:a@h>;tag=t1\r\n"
        "Call-ID: c1@h\r\n"
        "CSeq: 2 REGISTER\r\n"
        "Contact: <sip:a@192.0.2.1:5099;rinstance=x>;expires=30, <sip:a@10.0.0.1:5060;rinstance=y>;expires=30\r\n"
        "WWW-Authenticate: Digest realm=\"pbx\", nonce=\"n\"\r\n"
        "Content-Type: Message/SIPfrag;version=2.0\r\n"
        "Content-Length: 16\r\n\r\n"
        "SIP/2.0 200 OK\r\n";
    sip::Message m;
    ASSERT_TRUE(sip::ParseRawMessage(text, strlen(text), m));
    EXPECT_FALSE(m.isRequest);
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(m.method, "REGISTER");
    ASSERT_EQ(m.contacts.size(), 2u);
    EXPECT_EQ(m.contacts[1].uri.Param("rinstance"), "y");
    // AorText is user@host:port with no scheme and no URI parameters, so rinstance is not part of
    // it.
    EXPECT_EQ(m.contacts[1].uri.AorText(), "a@10.0.0.1:5060");
    ASSERT_EQ(m.challenges.size(), 1u);
    EXPECT_EQ(m.challenges[0].realm, "pbx");
    EXPECT_EQ(m.viaReceived, "1.2.3.4");
    EXPECT_EQ(m.viaRport, 4000);
    EXPECT_EQ(m.contentType, "message/sipfrag");
    EXPECT_EQ(m.body, "SIP/2.0 200 OK\r\n");
}

// In a request, the parser reads the request URI, the three parts of Replaces, the Referred-By
// URI, and each Call-Info value as text.
TEST(RawMessage, ReadsReplacesAndReferredBy) {
    const char* text =
        "INVITE sip:200@10.0.0.1:5060 SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 10.0.0.2:5060;branch=z9hG4bK2\r\n"
        "From: <sip:300@h>;tag=a\r\nTo: <sip:200@h>\r\nCall-ID: new@h\r\nCSeq: 1 INVITE\r\n"
        "Replaces: old@h;to-tag=tt;from-tag=ff\r\n"
        "Referred-By: <sip:400@h>\r\n"
        "Call-Info: <sip:h>;answer-after=0\r\n"
        "Content-Length: 0\r\n\r\n";
    sip::Message m;
    ASSERT_TRUE(sip::ParseRawMessage(text, strlen(text), m));
    EXPECT_TRUE(m.isRequest);
    EXPECT_EQ(m.requestUri.AorText(), "200@10.0.0.1:5060");
    ASSERT_TRUE(m.hasReplaces);
    EXPECT_EQ(m.replaces.callId, "old@h");
    EXPECT_EQ(m.replaces.toTag, "tt");
    EXPECT_EQ(m.replaces.fromTag, "ff");
    ASSERT_TRUE(m.hasReferredBy);
    EXPECT_EQ(m.referredBy.uri.user, "400");
    ASSERT_EQ(m.callInfo.size(), 1u);
    EXPECT_NE(m.callInfo[0].find("answer-after=0"), std::string::npos);
}

}  // namespace

namespace {

struct AuthCase {
    const char* name;
    const char* scheme;
    const char* realm;
    bool registration;
    bool learnt;  // the registrar realm "pbx" was learnt before
    bool answers;
};

class ClientAuth : public ::testing::TestWithParam<AuthCase> {};

// The line profile holds the TevraPhone credential and, for learnt rows, registrar realm pbx. The
// dialog profile is built on it with the same credential. Registration challenges go to the line
// profile, in-call ones to the dialog profile.
TEST_P(ClientAuth, ChoosesACredentialOnlyWhereItBelongs) {
    const AuthCase& c = GetParam();
    auto line = std::make_shared<sip::UserProfile>();
    line->setDigestCredential("TevraPhone", "200", "pw");
    if (c.learnt) line->setRegistrarRealm("pbx");
    sip::UserProfile dialog(line);
    dialog.setDigestCredential("TevraPhone", "200", "pw");
    sip::Challenge challenge;
    challenge.scheme = c.scheme;
    challenge.realm = c.realm;
    sip::DigestCredential cred;
    sip::UserProfile& profile = c.registration ? *line : dialog;
    EXPECT_EQ(ClientAuthMgr::ChooseCredential(profile, challenge, c.registration, cred), c.answers);
    if (c.answers) {
        EXPECT_EQ(cred.user, "200");
        EXPECT_EQ(cred.realm, c.realm);
    }
    // Answering a registration challenge records its realm on the line profile as the registrar
    // realm.
    if (c.registration && c.answers) {
        EXPECT_EQ(line->getRegistrarRealm(), c.realm);
    }
}

// The registrar side answers a Digest challenge in any realm. In a call, only TevraPhone or the
// learnt registrar realm is answered. A realm holding a quote, and any non-Digest scheme, are
// refused even for registration.
const AuthCase kAuth[] = {
    {"RegistrarAnyRealm", "Digest", "pbx", true, false, true},
    {"InCallFixedRealm", "Digest", "TevraPhone", false, false, true},
    {"InCallLearntRegistrarRealm", "Digest", "pbx", false, true, true},
    {"InCallStrangerRealm", "Digest", "pbx", false, false, false},
    {"InCallOtherPeer", "Digest", "elsewhere", false, true, false},
    {"QuoteInRealm", "Digest", "a\"b", true, false, false},
    {"NotDigest", "Basic", "pbx", true, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, ClientAuth, ::testing::ValuesIn(kAuth),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// A Replaces value inside a Refer-To URI: whatever the peer put in its
// Call-ID must come through escaped, or it cuts the URI short or changes.
TEST(EscapeUriHeaderValue, EscapesAllButUnreservedCharacters) {
    // Each in is a value a peer might send, and out is its escaped form. Reserved characters such
    // as @ ; = > ? %, space and quote become %XX in uppercase hex. The marks - _ . ! ~ * ' ( )
    // stay as they are. Each non-ASCII byte is escaped on its own, and empty stays empty.
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a84b4c76e66710@pc33.example.com;to-tag=1234;from-tag=5678",
         "a84b4c76e66710%40pc33.example.com%3Bto-tag%3D1234%3Bfrom-tag%3D5678"},
        {"id>x?y%z", "id%3Ex%3Fy%25z"},
        {"sp ace\"q\"", "sp%20ace%22q%22"},
        {"keep-_.!~*'()", "keep-_.!~*'()"},
        {"\xC3\xA9", "%C3%A9"},
        {"", ""},
    };
    // The input is streamed with any failure, so the row that broke is named.
    for (const auto& c : cases) EXPECT_EQ(sip::EscapeUriHeaderValue(c.in), c.out) << c.in;
}
