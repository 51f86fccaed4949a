#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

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

// The registrar's 2xx to it: its Contact lines (and an Expires line) as given.
std::unique_ptr<SipMessage> Ok(const std::string& contacts) {
    auto message = SipMessage::parse(
        "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 10.0.0.9:5062;branch=z9hG4bK-1\r\n"
        "From: <sip:alice@pbx.example>;tag=1\r\nTo: <sip:alice@pbx.example>;tag=2\r\nCall-ID: r1\r\n"
        "CSeq: 1 REGISTER\r\n" +
        contacts + "Content-Length: 0\r\n\r\n");
    EXPECT_TRUE(message);
    return message;
}

}  // namespace

// Only the registrar's 2xx changes the table, and only in the bindings the
// REGISTER named, as the 2xx lists them: registrars list every binding of
// the user, those of the user's phones in other offices too. Each case: a
// phone of the first office registers one binding (at 1000, for 600 s,
// taken as asked), a phone of the second office holds alice@10.2.2.2:5062;
// then the REGISTER and the 2xx of the case, at 1000. Where the first
// phone's address, the second office's phone and the new binding's address
// lead at 1010 and at 1100.
TEST(RegisteredContacts, TheRegistrarsAnswerDecidesWhatTheRegisterNamedAndNothingElse) {
    const std::string live = "<sip:alice@10.1.1.1:5062;rinstance=live>",
                      other = "<sip:alice@10.1.1.1:5062;rinstance=other>", elsewhere = "<sip:alice@10.2.2.2:5062>",
                      fresh = "<sip:bob@10.1.1.1:5062>";
    struct Case {
        const char* name;
        std::string request;  // Contact and Expires lines
        std::string answer;   // Contact and Expires lines of the 2xx
        // Through the first office at 1010 and at 1100: alice's address, bob's.
        bool alice1010, alice1100, bob1010, bob1100;
    };
    for (const Case& c : std::vector<Case>{
             {"a 2xx without contacts takes the REGISTER as asked", "Contact: " + fresh + "\r\nExpires: 600\r\n", "",
              true, true, true, true},
             {"the registrar's shorter expiry", "Contact: " + fresh + "\r\nExpires: 600\r\n",
              "Contact: " + fresh + ";expires=60\r\n", true, true, true, false},
             {"the 2xx's Expires for a contact without its own", "Contact: " + fresh + "\r\nExpires: 600\r\n",
              "Contact: " + fresh + "\r\nExpires: 30\r\n", true, true, true, false},
             {"every binding of the user listed, the other office's among them",
              "Contact: " + fresh + "\r\nExpires: 600\r\n",
              "Contact: " + elsewhere + ";expires=900, " + live + ";expires=590, " + fresh + ";expires=600\r\n", true,
              true, true, true},
             {"a binding the registrar did not keep", "Contact: " + fresh + "\r\nExpires: 600\r\n",
              "Contact: " + live + ";expires=590\r\n", true, true, false, false},
             {"the live binding refreshed shorter", "Contact: " + live + "\r\nExpires: 600\r\n",
              "Contact: " + live + ";expires=60\r\n", true, false, false, false},
             {"the live binding left out of the 2xx to its refresh is gone",
              "Contact: " + live + "\r\nExpires: 600\r\n", "Contact: " + other + ";expires=600\r\n", false, false,
              false, false},
             {"another binding removed", "Contact: " + other + "\r\nExpires: 0\r\n",
              "Contact: " + live + ";expires=590\r\n", true, true, false, false},
             {"the live binding removed", "Contact: " + live + "\r\nExpires: 0\r\n", "", false, false, false, false},
             {"a removal the registrar did not take", "Contact: " + live + "\r\nExpires: 0\r\n",
              "Contact: " + live + ";expires=590\r\n", true, true, false, false},
             {"a contact without angle brackets, its parameters its own",
              "Contact: sip:bob@10.1.1.1:5062;expires=600\r\n", "Contact: <sip:bob@10.1.1.1:5062>;expires=600\r\n",
              true, true, true, true},
             {"a parameter of the registrar's own added to the contact", "Contact: " + fresh + "\r\nExpires: 600\r\n",
              "Contact: <sip:bob@10.1.1.1:5062;nat=yes>;expires=60\r\n", true, true, true, false},
             {"a contact of another transport is another binding",
              "Contact: <sip:bob@10.1.1.1:5062;transport=tcp>\r\nExpires: 600\r\n",
              "Contact: " + fresh + ";expires=60\r\n", true, true, false, false},
             {"the parameters in another order and case",
              "Contact: <sip:bob@10.1.1.1:5062;transport=udp;ob>\r\nExpires: 600\r\n",
              "Contact: <sip:bob@10.1.1.1:5062;OB;Transport=UDP>;expires=60\r\n", true, true, true, false},
         }) {
        SCOPED_TRACE(c.name);
        RegisteredContacts contacts;
        PeerLinkHolder first(new PeerLink("Office", 7)), second(new PeerLink("Office", 7));
        first->setInstance(1);
        second->setInstance(2);
        contacts.learn(*Register("Contact: " + live + "\r\n", "600"), first, 1000);
        contacts.learn(*Register("Contact: " + elsewhere + "\r\n", "900"), second, 1000);
        contacts.learn(RegisteredContacts::asked(*Register(c.request)), *Ok(c.answer), first, 1000);
        EXPECT_EQ(contacts.registeredThrough("sip:alice@10.1.1.1:5062", *first, 1010), c.alice1010);
        EXPECT_EQ(contacts.registeredThrough("sip:alice@10.1.1.1:5062", *first, 1100), c.alice1100);
        EXPECT_EQ(contacts.registeredThrough("sip:bob@10.1.1.1:5062", *first, 1010), c.bob1010);
        EXPECT_EQ(contacts.registeredThrough("sip:bob@10.1.1.1:5062", *first, 1100), c.bob1100);
        // The other office's phone stays its, whatever this office's 2xx listed.
        EXPECT_EQ(contacts.officeOf("sip:alice@10.2.2.2:5062", 1100), second);
    }
}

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

// A phone may hold several bindings under one contact address, as a
// registrar keeps them apart by the whole contact URI: removing one (expiry
// 0) leaves the address leading to its office while another lasts. Each
// case registers at 1000 (each REGISTER's contacts, then its Expires) and
// asks at 1010 whether 613's address still leads to the office.
TEST(RegisteredContacts, AnUnregisterRemovesOnlyTheBindingItNames) {
    const std::string aaaa = "<sip:613@10.111.11.1:5091;rinstance=aaaa>",
                      bbbb = "<sip:613@10.111.11.1:5091;rinstance=bbbb>";
    struct Step {
        std::string contacts, expires;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool leads;
    };
    for (const Case& c : std::vector<Case>{
             {"another binding removed", {{aaaa, "600"}, {bbbb, "600"}, {bbbb, "0"}}, true},
             {"a binding never registered removed", {{aaaa, "600"}, {bbbb, "0"}}, true},
             {"the old binding removed beside the new one",
              {{aaaa, "600"}, {"<sip:613@10.111.11.1:5091;rinstance=bbbb>;expires=600, " + aaaa + ";expires=0", ""}},
              true},
             {"the new one registered after the old one was removed",
              {{aaaa, "600"}, {aaaa, "0"}, {bbbb, "600"}},
              true},
             {"the only binding, refreshed, then removed", {{aaaa, "600"}, {aaaa, "300"}, {aaaa, "0"}}, false},
             {"both bindings removed", {{aaaa, "600"}, {bbbb, "600"}, {aaaa + ", " + bbbb, "0"}}, false},
             {"the parameters in another order and case",
              {{"<sip:613@10.111.11.1:5091;RInstance=AAAA;transport=udp>", "600"},
               {"<sip:613@10.111.11.1:5091;transport=UDP;rinstance=aaaa>", "0"}},
              false},
             {"the other binding ran out", {{aaaa, "600"}, {bbbb, "5"}, {aaaa, "0"}}, false},
             {"the remaining binding outlasts the removed one", {{aaaa, "20"}, {bbbb, "600"}, {bbbb, "0"}}, true},
             {"an explicit default port is another binding",
              {{"<sip:613@10.111.11.1>", "600"}, {"<sip:613@10.111.11.1:5060>", "0"}},
              true},
         }) {
        SCOPED_TRACE(c.name);
        RegisteredContacts contacts;
        PeerLinkHolder office(new PeerLink("Office", 7));
        for (const Step& step : c.steps)
            contacts.learn(*Register("Contact: " + step.contacts + "\r\n", step.expires), office, 1000);
        const std::string address = c.steps.front().contacts.find(":5091") != std::string::npos
                                        ? "sip:613@10.111.11.1:5091"
                                        : "sip:613@10.111.11.1";
        EXPECT_EQ(contacts.officeOf(address, 1010), c.leads ? office : PeerLinkHolder());
        EXPECT_EQ(contacts.officeOf(address + ";rinstance=aaaa", 1010), c.leads ? office : PeerLinkHolder());
    }

    // The last binding gone is a change to keep at once; one of two is not.
    RegisteredContacts contacts;
    PeerLinkHolder office(new PeerLink("Office", 7));
    EXPECT_TRUE(contacts.learn(*Register("Contact: " + aaaa + "\r\n", "600"), office, 1000));
    EXPECT_FALSE(contacts.learn(*Register("Contact: " + bbbb + "\r\n", "600"), office, 1000));
    EXPECT_FALSE(contacts.learn(*Register("Contact: " + aaaa + "\r\n", "0"), office, 1001));
    EXPECT_TRUE(contacts.learn(*Register("Contact: " + bbbb + "\r\n", "0"), office, 1002));
    EXPECT_EQ(contacts.size(), 0u);
}

// Which bindings a saved contact held is not kept: restored, it leads to
// its office until its saved expiry whatever binding is removed meanwhile,
// and a binding registered since comes and goes without taking it along.
TEST(RegisteredContacts, ARestoredContactOutlivesTheRemovalOfBindingsItMayNotHold) {
    PeerLinkHolder office(new PeerLink("Office", 7));
    office->setInstance(11);
    RegisteredContacts before;
    before.learn(*Register("Contact: <sip:613@10.111.11.1:5091;rinstance=aaaa>\r\n", "600"), office, 1000);
    before.learn(*Register("Contact: <sip:613@10.111.11.1:5091;rinstance=bbbb>\r\n", "300"), office, 1000);
    RegisteredContacts after;
    ASSERT_EQ(after.restore(before.save(1000), 1000).entries, 1u);
    PeerLinkHolder back(new PeerLink("Office", 7));
    back->setInstance(11);
    after.learn(*Register("Contact: <sip:613@10.111.11.1:5091;rinstance=cccc>\r\n", "60"), back, 1010);
    after.learn(*Register("Contact: <sip:613@10.111.11.1:5091;rinstance=bbbb>\r\n", "0"), back, 1020);
    after.learn(*Register("Contact: <sip:613@10.111.11.1:5091;rinstance=cccc>\r\n", "0"), back, 1030);
    EXPECT_EQ(after.officeOf("sip:613@10.111.11.1:5091", 1040), back);
    EXPECT_TRUE(after.registeredThrough("sip:613@10.111.11.1:5091", *back, 1599));
    EXPECT_FALSE(after.registeredThrough("sip:613@10.111.11.1:5091", *back, 1600));  // the latest saved expiry
    EXPECT_EQ(after.save(1040), "tevra-registered-contacts 1\n1600 11 7 Office 613@10.111.11.1:5091 %\n");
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

// Saved and restored, as a restarted service does: the entries of offices
// whose hellos prove an instance come back with their expiry and lead to
// the office's new link of the same name, ID and instance; entries of
// offices without an instance, and expired ones, stay behind.
TEST(RegisteredContacts, AfterARestartEachContactLeadsToTheNewLinkOfItsOffice) {
    RegisteredContacts before;
    PeerLinkHolder first(new PeerLink("Office", 7)), second(new PeerLink("Office", 7)), anonymous(new PeerLink("Office", 7));
    first->setInstance(11);
    second->setInstance(22);
    EXPECT_TRUE(before.learn(*Register("Contact: <sip:alice@10.0.0.9:5062>\r\n", "300"), first, 1000, "10.1.0.1"));
    EXPECT_TRUE(before.learn(*Register("Contact: <sip:bob@10.0.0.9:5062>\r\n", "300"), second, 1000, "10.2.0.1"));
    EXPECT_TRUE(before.learn(*Register("Contact: <sip:carol@10.0.0.9:5062>\r\n", "30"), second, 1000));
    EXPECT_TRUE(before.learn(*Register("Contact: <sip:dave@10.0.0.9:5062>\r\n", "300"), anonymous, 1000));
    // A refresh through the same office is no change worth a write of its own.
    EXPECT_FALSE(before.learn(*Register("Contact: <sip:alice@10.0.0.9:5062>\r\n", "300"), first, 1010, "10.1.0.1"));
    EXPECT_TRUE(before.takeChanged());
    EXPECT_FALSE(before.takeChanged());

    RegisteredContacts after;
    RegisteredContacts::Restored restored = after.restore(before.save(1020), 1040);
    EXPECT_EQ(restored.error, "");
    EXPECT_EQ(restored.entries, 2u);  // carol's 30 s are over, dave's office cannot be told apart
    EXPECT_EQ(restored.refused, 0u);
    PeerLinkHolder firstBack(new PeerLink("Office", 7)), secondBack(new PeerLink("Office", 7)),
        stranger(new PeerLink("Office", 7));
    firstBack->setInstance(11);
    secondBack->setInstance(22);
    stranger->setInstance(33);
    EXPECT_TRUE(after.registeredThrough("sip:alice@10.0.0.9:5062", *firstBack, 1041));
    EXPECT_FALSE(after.registeredThrough("sip:alice@10.0.0.9:5062", *secondBack, 1041));
    EXPECT_TRUE(after.registeredThrough("sip:bob@10.0.0.9:5062", *secondBack, 1041));
    EXPECT_FALSE(after.registeredThrough("sip:carol@10.0.0.9:5062", *secondBack, 1041));
    EXPECT_FALSE(after.registeredThrough("sip:dave@10.0.0.9:5062", *stranger, 1041));
    EXPECT_FALSE(after.registeredThrough("sip:alice@10.0.0.9:5062", *firstBack, 1310));  // its registration ended
    // While only one office is back, the other's phone is not its: unless
    // the office back comes from the very address the other registered from.
    EXPECT_TRUE(after.registeredThroughAnother("sip:bob@10.0.0.9:5062", *firstBack, "10.1.0.1", 1041));
    EXPECT_FALSE(after.registeredThroughAnother("sip:bob@10.0.0.9:5062", *stranger, "10.2.0.1", 1041));
    EXPECT_FALSE(after.registeredThroughAnother("sip:alice@10.0.0.9:5062", *firstBack, "10.1.0.1", 1041));
    EXPECT_FALSE(after.registeredThroughAnother("sip:erin@10.0.0.9:5062", *firstBack, "10.1.0.1", 1041));
    // A phone's next REGISTER ties its entry to the link again.
    EXPECT_FALSE(after.learn(*Register("Contact: <sip:bob@10.0.0.9:5062>\r\n", "300"), secondBack, 1050, "10.2.0.1"));
    EXPECT_EQ(after.officeOf("sip:bob@10.0.0.9:5062", 1051), secondBack);
}

// Whatever the saved text holds, restoring it never crashes: another kind
// of text is refused whole, broken lines are counted and left out, and the
// good lines around them are taken.
TEST(RegisteredContacts, ABrokenOrHostileSavedTableIsRefusedLineByLineOrWhole) {
    const std::string header = "tevra-registered-contacts 1\n";
    const std::string good = "2000 5 7 Office alice@h:5060 10.0.0.1\n";
    struct Case {
        const char* name;
        std::string text;
        bool refusedWhole;
        size_t entries, refused;
    };
    const std::string huge(70000, 'x');
    for (const Case& c : std::vector<Case>{
             {"empty", "", true, 0, 0},
             {"another kind of file", "[Bridge]\nListenPort=1\n", true, 0, 0},
             {"binary", std::string("\0\xff\xfe\n", 4) + good, true, 0, 0},
             {"good", header + good, false, 1, 0},
             {"too few fields", header + "2000 5 7 Office\n" + good, false, 1, 1},
             {"too many fields", header + "2000 5 7 Office a@h:1 x y\n" + good, false, 1, 1},
             {"not numbers", header + "soon 5 7 Office a@h:1 x\n-1 5 7 Office b@h:1 x\n" + good, false, 1, 2},
             {"instance 0 or too large", header + "2000 0 7 O a@h:1 x\n2000 4294967296 7 O b@h:1 x\n" + good, false, 1, 2},
             {"an expiry centuries away", header + "99999999999999999 5 7 O a@h:1 x\n" + good, false, 1, 1},
             {"broken escapes", header + "2000 5 7 O%4 a@h:1 x\n2000 5 7 O a%zz@h:1 x\n2000 5 7 O a\x01@h:1 x\n" + good,
              false, 1, 3},
             {"a huge field", header + "2000 5 7 O " + huge + " x\n" + good, false, 1, 1},
             {"no line end at the end", header + "2000 5 7 Office alice@h:5060 10.0.0.1", false, 1, 0},
             {"the same contact twice", header + good + good, false, 1, 0},
         }) {
        SCOPED_TRACE(c.name);
        RegisteredContacts contacts;
        RegisteredContacts::Restored restored = contacts.restore(c.text, 1000);
        EXPECT_EQ(!restored.error.empty(), c.refusedWhole) << restored.error;
        EXPECT_EQ(restored.entries, c.entries);
        EXPECT_EQ(restored.refused, c.refused);
        EXPECT_EQ(contacts.size(), c.entries);
    }
    // Escaped names and contacts come back as they were.
    RegisteredContacts before;
    PeerLinkHolder office(new PeerLink("Head office #2", 7));
    office->setInstance(9);
    before.learn(*Register("Contact: <sip:%22odd%20user@10.0.0.9>\r\n"), office, 1000);
    RegisteredContacts after;
    EXPECT_EQ(after.restore(before.save(1000), 1000).entries, 1u);
    PeerLinkHolder back(new PeerLink("Head office #2", 7));
    back->setInstance(9);
    EXPECT_TRUE(after.registeredThrough("sip:%22odd%20user@10.0.0.9", *back, 1001)) << before.save(1000);
}

// A saved table far longer than the room (a file of 120,000 lines is still
// under the size the service reads) is taken in one pass: the entries that
// last longest fill the room, the rest are left out. Taking it once cost a
// search of the whole table for each line past the room, which held a
// service's start for many seconds; the bound here is far above one pass
// and far below that search. A sanitizer's unoptimised build, some twenty
// times slower at each line, takes a quarter of the table.
TEST(RegisteredContacts, ASavedTableFarLongerThanTheRoomIsRestoredInOnePass) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    constexpr size_t kLines = 30000, kRoom = 5000;
#else
    constexpr size_t kLines = 120000, kRoom = 20000;
#endif
    std::string text = "tevra-registered-contacts 1\n";
    for (size_t i = 0; i < kLines; ++i) {
        // Expiries in a shuffled order, each one once: 2000 + (i * 7919) % kLines.
        text += std::to_string(2000 + (i * 7919) % kLines) + " 5 7 Office u" + std::to_string(i) +
                "@10.0.0.9:5062 10.0.0.1\n";
    }
    auto contacts = std::make_shared<RegisteredContacts>(kRoom);
    auto done = std::make_shared<std::promise<RegisteredContacts::Restored>>();
    std::future<RegisteredContacts::Restored> restored = done->get_future();
    // On a thread of its own, so that a restore that takes far too long fails
    // the test instead of holding it.
    std::thread([contacts, done, text] { done->set_value(contacts->restore(text, 1000)); }).detach();
    ASSERT_EQ(restored.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the restore took too long";
    const RegisteredContacts::Restored result = restored.get();
    EXPECT_EQ(result.entries, kRoom);
    EXPECT_EQ(result.refused, 0u);
    EXPECT_EQ(contacts->size(), kRoom);
    // The line whose expiry is the latest is kept, the earliest is not.
    PeerLinkHolder office(new PeerLink("Office", 7));
    office->setInstance(5);
    size_t latest = 0, earliest = 0;
    for (size_t i = 0; i < kLines; ++i) {
        if ((i * 7919) % kLines == kLines - 1) latest = i;
        if ((i * 7919) % kLines == 0) earliest = i;
    }
    EXPECT_TRUE(contacts->registeredThrough("sip:u" + std::to_string(latest) + "@10.0.0.9:5062", *office, 1001));
    EXPECT_FALSE(contacts->registeredThrough("sip:u" + std::to_string(earliest) + "@10.0.0.9:5062", *office, 1001));
}
