#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tunnel/bridge/RegisteredContacts.h"

using namespace tunnel;

namespace {

std::unique_ptr<SipMessage> Register(const std::string& contacts, const std::string& expires = "") {
    auto message = SipMessage::parse(
        "REGISTER sip:pbx.example SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.9:5062;branch=z9hG4bK-1\r\n"
        "From: <sip:alice@pbx.example>;tag=1\r\nTo: <sip:alice@pbx.example>\r\nCall-ID: r1\r\nCSeq: 1 REGISTER\r\n" +
        contacts + (expires.empty() ? "" : "Expires: " + expires + "\r\n") + "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(message);
    return message;
}

}  // namespace

TEST(RegisteredContacts, EachContactLeadsToTheOfficeItRegisteredThroughUntilItExpires) {
    RegisteredContacts contacts;
    PeerLinkHolder first(new PeerLink("Office", 7)), second(new PeerLink("Office", 7));
    contacts.learn(*Register("Contact: <sip:alice@10.0.0.9:5062;rinstance=a>;expires=60\r\n"), first, 1000);
    contacts.learn(*Register("Contact: \"Bob\" <sip:bob@10.0.0.9:5062>\r\n", "120"), second, 1000);
    contacts.learn(*Register("Contact: <sip:carol@10.0.0.9>\r\n"), second, 1000);

    EXPECT_EQ(contacts.officeOf("sip:alice@10.0.0.9:5062;rinstance=a", 1001), first);
    EXPECT_EQ(contacts.officeOf("sip:alice@10.0.0.9:5062", 1001), first);  // parameters do not count
    EXPECT_EQ(contacts.officeOf("sip:bob@10.0.0.9:5062", 1001), second);
    EXPECT_EQ(contacts.officeOf("sip:carol@10.0.0.9:5060", 1001), second);  // 5060 when none is named
    EXPECT_EQ(contacts.officeOf("sip:bob@10.0.0.9:5063", 1001), PeerLinkHolder());
    EXPECT_EQ(contacts.officeOf("sip:dave@10.0.0.9:5062", 1001), PeerLinkHolder());
    EXPECT_EQ(contacts.officeOf("sip:alice@10.0.0.9:5062", 1060), PeerLinkHolder());  // its 60 s are over
    EXPECT_EQ(contacts.officeOf("sip:bob@10.0.0.9:5062", 1119), second);
    EXPECT_EQ(contacts.officeOf("sip:carol@10.0.0.9", 4599), second);  // an hour without any expiry

    // Registered again through the other office, then taken back.
    contacts.learn(*Register("Contact: <sip:bob@10.0.0.9:5062>\r\n", "120"), first, 1100);
    EXPECT_EQ(contacts.officeOf("sip:bob@10.0.0.9:5062", 1101), first);
    contacts.learn(*Register("Contact: <sip:bob@10.0.0.9:5062>\r\n", "0"), first, 1102);
    EXPECT_EQ(contacts.officeOf("sip:bob@10.0.0.9:5062", 1103), PeerLinkHolder());
    contacts.learn(*Register("Contact: *\r\n", "0"), first, 1104);  // leaves the rest to expire
    EXPECT_EQ(contacts.officeOf("sip:carol@10.0.0.9", 1105), second);
}

TEST(RegisteredContacts, AFullTableMakesRoomWithItsOldestEntries) {
    RegisteredContacts contacts(2);
    PeerLinkHolder office(new PeerLink("Office", 7));
    contacts.learn(*Register("Contact: <sip:a@h>;expires=10\r\n"), office, 0);
    contacts.learn(*Register("Contact: <sip:b@h>;expires=500\r\n"), office, 0);
    contacts.learn(*Register("Contact: <sip:c@h>;expires=100\r\n"), office, 0);
    EXPECT_EQ(contacts.size(), 2u);
    EXPECT_EQ(contacts.officeOf("sip:a@h", 1), PeerLinkHolder());
    EXPECT_EQ(contacts.officeOf("sip:b@h", 1), office);
    EXPECT_EQ(contacts.officeOf("sip:c@h", 1), office);
}
