/*
 * Tests the PIDF presence reader and writer. ReadDocument fills a pidf::Document from XML text, or
 * returns false with an error message and leaves the output empty. WriteDocument produces XML that
 * reads back to the same values. The reader is checked for keeping the phone system's extra tuple
 * attributes in order, for accepting several namespace forms, for skipping elements outside the
 * PIDF namespace, and for refusing malformed text, entity declarations, external document types
 * and documents past the nesting, tuple-count and size limits, which a pidf::Limits value can
 * override.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/pidf/PidfReader.h"
#include "platform/pidf/PidfWriter.h"

namespace {

// Two tuples as the phone system publishes them: an extension and a call.
const char* kPhoneSystemDocument = R"(<?xml version="1.0" encoding="UTF-8"?>
<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="sip:any@pbx.example">
  <tuple id="Dn201" dn="201" type="extn" action="idle" other-dn="" away="3">
    <status><basic>open</basic></status>
    <contact>sip:201@pbx.example</contact>
    <note>Reception &amp; Front</note>
    <timestamp> +305x</timestamp>
  </tuple>
  <tuple id="Cn77" dn="201" type="extn" action="talking" other-dn="305" call="77" po="">
    <status><basic> closed </basic></status>
  </tuple>
</presence>)";

TEST(PidfReader, ReadsTuplesAttributesAndElementsInDocumentOrder) {
    pidf::Document doc;
    std::string error;
    ASSERT_TRUE(pidf::ReadDocument(kPhoneSystemDocument, doc, &error)) << error;
    EXPECT_EQ(doc.entity, "sip:any@pbx.example");
    ASSERT_EQ(doc.tuples.size(), 2u);

    const pidf::Tuple& ext = doc.tuples[0];
    EXPECT_EQ(ext.id, "Dn201");
    std::vector<std::pair<std::string, std::string>> attrs{
        {"dn", "201"}, {"type", "extn"}, {"action", "idle"}, {"other-dn", ""}, {"away", "3"}};
    // Attributes other than id are kept as ordered name/value pairs, including empty values such
    // as other-dn.
    EXPECT_EQ(ext.attributes, attrs);
    EXPECT_EQ(ext.basic, "open");
    EXPECT_EQ(ext.contact, "sip:201@pbx.example");
    // The &amp; reference in element text is decoded to a plain ampersand.
    EXPECT_EQ(ext.note, "Reception & Front");
    EXPECT_EQ(ext.timestamp, " +305x");  // read raw; the number is the consumer's business

    const pidf::Tuple& call = doc.tuples[1];
    EXPECT_EQ(call.id, "Cn77");
    EXPECT_EQ(call.Attribute("call"), "77");
    EXPECT_EQ(call.Attribute("other-dn"), "305");
    EXPECT_EQ(call.Attribute("missing"), "");
    // Whitespace around the basic value is trimmed, so " closed " becomes "closed", unlike the
    // timestamp above, which is kept as written.
    EXPECT_EQ(call.basic, "closed");
    // Elements a tuple lacks leave their optionals unset, so a missing element can be told apart
    // from an empty one.
    EXPECT_FALSE(call.contact.has_value());
    EXPECT_FALSE(call.note.has_value());
    EXPECT_FALSE(call.timestamp.has_value());
}

TEST(PidfReader, AcceptsNamespaceFormsAndIgnoresForeignElements) {
    struct Case {
        const char* name;
        const char* xml;
        size_t tuples;
        const char* basic;
        const char* note;
    };
    // Each case gives the expected tuple count and the first tuple's basic and note. In the third
    // case the x-prefixed elements are skipped and only the first PIDF note is kept, so note is
    // "n" and not "second".
    const Case cases[] = {
        {"prefixed", R"(<p:presence xmlns:p="urn:ietf:params:xml:ns:pidf" entity="e"><p:tuple id="a">)"
                     R"(<p:status><p:basic>open</p:basic></p:status><p:note>n</p:note></p:tuple></p:presence>)",
         1, "open", "n"},
        {"no namespace", R"(<presence entity="e"><tuple id="a"><status><basic>closed</basic></status>)"
                         R"(<note>n</note></tuple></presence>)",
         1, "closed", "n"},
        {"foreign note and tuple ignored",
         R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" xmlns:x="urn:example:ext" entity="e">)"
         R"(<x:tuple id="z"/><tuple id="a"><status><basic>open</basic><x:basic>closed</x:basic></status>)"
         R"(<x:note>foreign</x:note><note>n</note><note>second</note></tuple></presence>)",
         1, "open", "n"},
        {"no tuples", R"(<presence xmlns="urn:ietf:params:xml:ns:pidf" entity="e"><note>x</note></presence>)", 0,
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pidf::Document doc;
        std::string error;
        ASSERT_TRUE(pidf::ReadDocument(c.xml, doc, &error)) << error;
        ASSERT_EQ(doc.tuples.size(), c.tuples);
        // A document without tuples is still accepted; its note belongs to presence, so there is
        // no tuple left to check.
        if (c.tuples == 0) continue;
        EXPECT_EQ(doc.tuples[0].id, "a");
        EXPECT_EQ(doc.tuples[0].basic, c.basic);
        EXPECT_EQ(doc.tuples[0].note.value_or(""), c.note);
    }
}

// Joins n copies of s, used to build deep or very long documents.
std::string Repeat(const std::string& s, size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

TEST(PidfReader, RefusesMalformedAndHostileDocuments) {
    // Four levels of entities, each expanding the one below eight times: a is 10 characters, b is
    // 80, c is 640 and d is 5120, used in both an attribute and a note.
    const std::string laughs =
        R"(<?xml version="1.0"?><!DOCTYPE presence [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;">)"
        R"(<!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;"><!ENTITY d "&c;&c;&c;&c;&c;&c;&c;&c;">]>)"
        R"(<presence entity="e"><tuple id="a" dn="&d;"><note>&d;</note></tuple></presence>)";
    // Declares an external entity that names a local file, which the reader must refuse rather
    // than read in.
    const std::string fileEntity =
        R"(<?xml version="1.0"?><!DOCTYPE presence [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
        R"(<presence entity="e"><tuple id="a"><note>&x;</note></tuple></presence>)";
    // Forty unknown elements nested inside a tuple, past the default depth limit.
    const std::string deep = "<presence entity=\"e\"><tuple id=\"a\">" + Repeat("<x>", 40) + Repeat("</x>", 40) +
                             "</tuple></presence>";
    // 200000 nested presence elements that are never closed.
    const std::string veryDeep = Repeat("<presence>", 200000);  // about 2 MB
    // 20001 empty tuples, refused as too many.
    const std::string manyTuples = "<presence entity=\"e\">" + Repeat("<tuple/>", 20001) + "</presence>";
    // A note of 5 MiB (5 << 20 bytes) is refused, while the 1 MiB note in the next test is
    // accepted, so the size limit lies between them.
    const std::string oversized = "<presence entity=\"e\"><note>" + std::string(5u << 20, 'x') + "</note></presence>";
    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"empty", ""},
        {"not xml", "open"},
        {"truncated", "<presence entity=\"e\"><tuple id=\"a\">"},
        {"two roots", "<presence/><presence/>"},
        {"wrong root", "<html><tuple id=\"a\"/></html>"},
        {"root in another namespace", "<presence xmlns=\"urn:example:other\"/>"},
        {"entity expansion", laughs},
        {"external entity", fileEntity},
        {"nesting past the limit", deep},
        {"nesting far past the limit", veryDeep},
        {"too many tuples", manyTuples},
        {"over the size limit", oversized},
        {"undeclared entity", "<presence entity=\"e\"><tuple id=\"&x;\"/></presence>"},
        {"invalid utf-8", "<presence entity=\"\xff\xfe\"/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pidf::Document doc;
        // Seeded with a value so that the test can see a refused read clear the output instead of
        // leaving old contents.
        doc.entity = "stale";
        std::string error;
        EXPECT_FALSE(pidf::ReadDocument(c.xml, doc, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(doc.entity.empty() && doc.tuples.empty()) << "a refused document leaves nothing behind";
    }
}

TEST(PidfReader, LargeTextWithinTheLimitIsReadWhole) {
    const std::string big(1u << 20, 'n');
    const std::string xml = "<presence entity=\"e\"><tuple id=\"a\"><note>" + big + "</note></tuple></presence>";
    pidf::Document doc;
    ASSERT_TRUE(pidf::ReadDocument(xml, doc));
    ASSERT_EQ(doc.tuples.size(), 1u);
    EXPECT_EQ(doc.tuples[0].note->size(), big.size());
}

TEST(PidfReader, NeverFetchesAnExternalDocumentType) {
    // Opens a listening loopback socket on a port the system picks. The DOCTYPE below points at
    // it, so any attempt to fetch the document type would leave a connection waiting in the
    // backlog.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
    ASSERT_EQ(listen(s, 4), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "/pidf.dtd";
    const std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE presence SYSTEM \"" + url +
                            "\"><presence entity=\"e\"><tuple id=\"a\"/></presence>";
    pidf::Document doc;
    EXPECT_FALSE(pidf::ReadDocument(xml, doc));
    // The listening socket is nonblocking, so accept fails at once when nothing has connected.
    EXPECT_LT(accept(s, nullptr, nullptr), 0) << "the reader connected to the document type's address";
    close(s);
}

TEST(PidfReader, CustomLimitsApply) {
    pidf::Limits limits;
    // With maxDepth 4, presence, tuple, status and basic just fit, and the b element inside basic
    // makes a fifth level.
    limits.maxTuples = 2;
    limits.maxDepth = 4;
    pidf::Document doc;
    const std::string three = "<presence entity=\"e\"><tuple id=\"1\"/><tuple id=\"2\"/><tuple id=\"3\"/></presence>";
    // Three tuples exceed maxTuples of 2.
    EXPECT_FALSE(pidf::ReadDocument(three, doc, nullptr, limits));
    const std::string two = "<presence entity=\"e\"><tuple id=\"1\"><status><basic>open</basic></status></tuple>"
                            "<tuple id=\"2\"/></presence>";
    EXPECT_TRUE(pidf::ReadDocument(two, doc, nullptr, limits));
    const std::string five = "<presence entity=\"e\"><tuple id=\"1\"><status><basic><b/></basic></status></tuple>"
                             "</presence>";
    EXPECT_FALSE(pidf::ReadDocument(five, doc, nullptr, limits));
}

TEST(PidfWriter, WrittenDocumentsReadBackUnchanged) {
    pidf::Document doc;
    doc.entity = "sip:TevraTunnel@127.0.0.1:5070";
    pidf::Tuple command;
    command.id = "0123456789ab";
    command.basic = "open";
    // Contact, note and attribute values carry quotes, ampersands and angle brackets, so the
    // writer must escape them for the reader to get them back unchanged.
    command.contact = "sip:Server<&>Bridge@10.1.2.3:5090";
    command.note = "connect \"now\" & <then>";
    pidf::Tuple bare;
    bare.id = "x";
    bare.attributes = {{"dn", "2\"0&1"}, {"away", "<3>"}};
    bare.basic = "closed";
    bare.timestamp = "305";
    doc.tuples = {command, bare};

    std::string xml = pidf::WriteDocument(doc);
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the XML declaration.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", 0), 0u) << xml;
    EXPECT_NE(xml.find("xmlns=\"urn:ietf:params:xml:ns:pidf\""), std::string::npos) << xml;

    pidf::Document back;
    std::string error;
    ASSERT_TRUE(pidf::ReadDocument(xml, back, &error)) << error << "\n" << xml;
    EXPECT_EQ(back.entity, doc.entity);
    ASSERT_EQ(back.tuples.size(), 2u);
    EXPECT_EQ(back.tuples[0].id, command.id);
    EXPECT_EQ(back.tuples[0].basic, "open");
    EXPECT_EQ(back.tuples[0].contact, command.contact);
    EXPECT_EQ(back.tuples[0].note, command.note);
    // Unset optionals are written as absent elements, not as empty ones, so they read back unset.
    EXPECT_FALSE(back.tuples[0].timestamp.has_value());
    EXPECT_TRUE(back.tuples[0].attributes.empty());
    EXPECT_EQ(back.tuples[1].attributes, bare.attributes);
    EXPECT_EQ(back.tuples[1].basic, "closed");
    EXPECT_FALSE(back.tuples[1].contact.has_value());
    EXPECT_FALSE(back.tuples[1].note.has_value());
    EXPECT_EQ(back.tuples[1].timestamp, "305");
}

}  // namespace
