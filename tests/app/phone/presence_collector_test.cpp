// Filing of presence tuples: records, flags, queues, parked calls, call levels.
#include <gtest/gtest.h>

#include "PresenceScript.h"
#include "app/phone/PresenceCollector.h"

using phone_test::Play;

namespace {

// Test collector whose clock is the public ticks field, so a test can move time between calls.
class Collector : public CPresenceCollector {
public:
    Collector() {
        // The lambda captures this and reads ticks on every call, so a later c.ticks = 5000
        // changes what the collector sees without setting a new source.
        SetTickSource([this] { return ticks; });
    }
    using CPresenceCollector::InsertExtension;
    // Start time; a queue agent filed before any change shows stateSince 1000.
    uint32_t ticks = 1000;
};

// Only exact, case-sensitive texts map to type codes: "EXTN", "" and "extn " with a trailing blank
// all give 0, while "grph" and "grpr" share 3.
TEST(PresenceCodes, TypeAndStateTextsAreExactAndCaseSensitive) {
    const std::pair<const char*, int> types[] = {{"extn", 1}, {"grph", 3}, {"grpr", 3}, {"queu", 4}, {"drcp", 5},
                                                 {"line", 6}, {"faxb", 8}, {"vbox", 10}, {"porb", 11}, {"EXTN", 0},
                                                 {"", 0},     {"extn ", 0}};
    for (auto [text, code] : types) EXPECT_EQ(PresenceTypeCode(text), code) << text;
    // In this table the lowercase "ringing", "Talking" and the empty text all come out as 5, so by
    // code a misspelled state looks the same as Talking.
    const std::pair<const char*, int> states[] = {{"Closed", 0},  {"Open", 1},    {"Alerting", 3}, {"Ringing", 4},
                                                  {"Invalid", 10}, {"ringing", 5}, {"Talking", 5}, {"", 5}};
    for (auto [text, code] : states) EXPECT_EQ(PresenceCallStateCode(text), code) << text;
}

TEST(PresenceFiling, ExtensionRecordsAreMadeAndMerged) {
    Collector c;
    // Dn2 has no name, so its display name falls back to its dn, "202".
    Play(c, {"Dn1 + dn=201 type=extn name=Alice away=2", "Dn2 + dn=202 type=extn"});
    auto lock = c.LockRecords();
    PresenceEntry alice = c.GetExtension("Dn1");
    EXPECT_EQ(alice.typeCode, 1);
    EXPECT_EQ(alice.displayName, "Alice");
    EXPECT_EQ(c.GetExtension("Dn2").displayName, "202");
    // The lock is released before OnPresence and taken again for the reads that follow.
    lock.unlock();

    // Empty texts and the missing away (255) keep what is stored; ids,
    // contact and sequence keep their first values.
    PresenceInfo later = phone_test::Tuple("Dn1 + dn=201 type=extn contact=new@pbx");
    later.sequence = 9;
    c.OnPresence(later);
    lock.lock();
    alice = c.GetExtension("Dn1");
    EXPECT_EQ(alice.name, "Alice");
    EXPECT_EQ(alice.away, 2);
    EXPECT_TRUE(alice.isAway);
    EXPECT_EQ(alice.contact, "");
    EXPECT_EQ(alice.sequence, 0);
}

// isAway follows the bit value 2 and inQueues the bit value 8 of the away number, for known types
// only. A later value that is neither 0 nor 255 recomputes both flags, so {2,1} clears isAway and
// {8,4} clears inQueues, while {2,3} keeps isAway because 3 contains 2. Both 0 and 255 leave the
// flags unchanged, a "mystery" type gets neither flag, and "queu" with 6 is away but not in
// queues.
TEST(PresenceFiling, AwayBitsSetAndClearTheFlagsOfKnownTypesOnly) {
    struct Case {
        const char* type;
        std::vector<int> aways;
        bool isAway;
        bool inQueues;
    };
    const Case cases[] = {
        {"extn", {2}, true, false},        {"extn", {2, 1}, false, false},  {"extn", {8}, false, true},
        {"extn", {8, 4}, false, false},    {"extn", {10}, true, true},      {"extn", {2, 255}, true, false},
        {"extn", {2, 3}, true, false},     {"extn", {8, 12}, false, true},  {"extn", {2, 0}, true, false},
        {"mystery", {2}, false, false},    {"mystery", {8}, false, false},  {"queu", {6}, true, false},
    };
    for (const Case& k : cases) {
        // A fresh collector for each case keeps flags from one case out of the next.
        Collector c;
        std::vector<std::string> script;
        // One tuple line per away value, all filed in order on the same id Dn1.
        for (int away : k.aways)
            script.push_back("Dn1 + dn=201 type=" + std::string(k.type) + " away=" + std::to_string(away));
        Play(c, script);
        auto lock = c.LockRecords();
        const PresenceEntry e = c.GetExtension("Dn1");
        EXPECT_EQ(static_cast<bool>(e.isAway), k.isAway) << k.type << " " << script.back();
        EXPECT_EQ(static_cast<bool>(e.inQueues), k.inQueues) << k.type << " " << script.back();
    }
}

// Cn1 arrives before Dn1 exists, yet it ends up with ownerKey Dn1 and listed in Dn1's calls beside
// Cn2, so linking by dn works whichever side is filed first. Ringing gives state 4 and Talking 5.
TEST(PresenceFiling, CallsLinkToTheirExtensionInEitherOrder) {
    Collector c;
    Play(c, {"Cn1 + dn=201 action=Ringing", "Dn1 + dn=201 type=extn", "Cn2 + dn=201 action=Talking"});
    auto lock = c.LockRecords();
    EXPECT_EQ(c.GetExtension("Dn1").calls, (std::map<std::string, int32_t>{{"Cn1", 1}, {"Cn2", 1}}));
    EXPECT_EQ(c.GetCall("Cn1").ownerKey, "Dn1");
    EXPECT_EQ(c.GetCall("Cn1").stateCode, 4);
    EXPECT_EQ(c.GetCall("Cn2").stateCode, 5);
    EXPECT_EQ(c.FindExtensionKeyByDn("201"), "Dn1");
    // An empty dn matches no extension.
    EXPECT_EQ(c.FindExtensionKeyByDn(""), "");
}

TEST(PresenceFiling, ClosingRecordsTakesTheirDependentsWithThem) {
    Collector c;
    Play(c, {"Dn1 + dn=201 type=extn", "Cn1 + dn=201 action=Talking", "Cn9 + action=Talking",
             "Dn5 + dn=800 type=queu", "Cn2 + dn=201 action=Ringing"});
    // Closing a call removes it both from the call map and from its extension's calls.
    Play(c, {"Cn2 -"});
    {
        auto lock = c.LockRecords();
        EXPECT_EQ(c.GetExtension("Dn1").calls.count("Cn2"), 0u);
        EXPECT_EQ(c.GetCallMap().count("Cn2"), 0u);
    }
    // An extension that was never filed erases nothing, not even numberless calls.
    Play(c, {"Dn77 -", "Dn1 -", "Dn5 -"});
    auto lock = c.LockRecords();
    // Closing Dn1 took its call Cn1, while Cn9, which has no dn, survives every close.
    EXPECT_EQ(c.GetCallMap().count("Cn1"), 0u);
    EXPECT_EQ(c.GetCallMap().count("Cn9"), 1u);
    // Dn5 was the queue, and closing it emptied the queue map as well as the extension map.
    EXPECT_TRUE(c.GetExtensionMap().empty());
    // The queue map is read under the queue lock, taken while the records lock is still held.
    auto queues = c.LockQueueTimes();
    EXPECT_TRUE(c.GetQueueMap().empty());
}

// Cn1 on queue dn 800 with contact 201qa.7@pbx makes an agent keyed "201", while Cn2's contact
// 202@pbx makes none, so the queue ends with one agent. lastCallId follows the last call filed on
// the queue, Cn2.
TEST(PresenceFiling, QueueCallsMakeAgentEntries) {
    Collector c;
    Play(c, {"Dn5 + dn=800 type=queu name=Sales", "Dn1 + dn=201 type=extn name=Ann away=8",
             "Cn1 + dn=800 action=Talking call=k1 contact=201qa.7@pbx other-dn=555",
             "Cn2 + dn=800 action=Ringing call=k2 contact=202@pbx",
             "Cn3 + dn=201 action=Talking call=k1 other-dn=800"});
    {
        auto queues = c.LockQueueTimes();
        const QueueEntry& queue = c.GetQueueMap().at("800");
        EXPECT_EQ(queue.id, "Dn5");
        EXPECT_EQ(queue.lastCallId, "Cn2");
        ASSERT_EQ(queue.agents.size(), 1u);
        const QueueAgentEntry& agent = queue.agents.at("201");
        // busy, the Talking state 5 and call key k1 come from Cn1, and stateSince is the tick
        // value 1000 at filing.
        EXPECT_EQ(agent.busy, 1);
        EXPECT_EQ(agent.callState, 5);
        EXPECT_EQ(agent.callKey, "k1");
        EXPECT_EQ(agent.stateSince, 1000u);
    }
    c.ticks = 5000;
    // After this update the agent carries extension key Dn1, Ann's name and in-queues flag, and
    // callId Cn3, the extension leg that shares call key k1 and has the queue's 800 as other-dn;
    // other reads "Queue Call".
    c.UpdateQueueTimes();
    {
        auto queues = c.LockQueueTimes();
        const QueueAgentEntry& agent = c.GetQueueMap().at("800").agents.at("201");
        EXPECT_EQ(agent.agentKey, "Dn1");
        EXPECT_EQ(agent.agentName, "Ann");
        EXPECT_EQ(agent.callId, "Cn3");
        EXPECT_EQ(agent.other, "Queue Call");
        EXPECT_TRUE(agent.inQueues);
        EXPECT_TRUE(agent.busy);
    }
    // The agent's extension goes away: the agent keeps its values and no
    // empty record appears in its place.
    Play(c, {"Dn1 -"});
    // Updating after the extension is gone must not recreate a record for Dn1.
    c.UpdateQueueTimes();
    auto lock = c.LockRecords();
    EXPECT_EQ(c.GetExtensionMap().count("Dn1"), 0u);
}

TEST(PresenceFiling, ParkedCallsComeWithStateFiveAndGoWhenClosed) {
    // Both a Closed state on the parked call and closing its id remove the parked entry.
    for (const char* closing : {"Cn1 + dn=700 action=Closed call=k1 po=201", "Cn1 -"}) {
        SCOPED_TRACE(closing);
        Collector c;
        Play(c, {"Dn1 + dn=201 type=extn", "Dn7 + dn=700 type=porb",
                 "Cn1 + dn=700 action=Parked call=k1 po=201 other-dn=555 contact=park42@pbx"});
        {
            auto lock = c.LockRecords();
            // Parked calls are keyed by call key k1, not by call id; orbitDn is the call's own dn
            // 700, parkedBy comes from po, and ownerKey is the extension with that dn, Dn1.
            ASSERT_EQ(c.GetParkedCallMap().count("k1"), 1u);
            const PresenceCallRecord& parked = c.GetParkedCallMap().at("k1");
            EXPECT_EQ(parked.orbitDn, "700");
            EXPECT_EQ(parked.parkedBy, "201");
            EXPECT_EQ(parked.ownerKey, "Dn1");
            EXPECT_EQ(parked.other, "555");
            // The contact park42@pbx yields the tag "2".
            EXPECT_EQ(parked.contactTag, "2");
            EXPECT_EQ(c.GetExtension("Dn1").parkedCalls.count("k1"), 1u);
        }
        Play(c, {closing});
        auto lock = c.LockRecords();
        // After either closing, the parked entry, Dn1's link to it and the conversation for k1 are
        // all gone.
        EXPECT_TRUE(c.GetParkedCallMap().empty());
        EXPECT_TRUE(c.GetExtension("Dn1").parkedCalls.empty());
        EXPECT_TRUE(c.GetConversationMap().empty());
    }
}

// Here each extension's level equals the state code of its own call: Dn1 Talking 5, Dn2 Alerting 3
// even though it shares call key k1 with Dn1, and Dn3 Open 1.
TEST(PresenceFiling, CallLevelIsTheHighestStateOfTheLastBusyCall) {
    Collector c;
    Play(c, {"Dn1 + dn=201 type=extn", "Dn2 + dn=202 type=extn", "Dn3 + dn=203 type=extn",
             "Cn1 + dn=201 action=Talking call=k1", "Cn2 + dn=202 action=Alerting call=k1",
             "Cn3 + dn=203 action=Open"});
    c.UpdateCallLevels();
    auto lock = c.LockRecords();
    EXPECT_EQ(c.GetExtension("Dn1").callLevel, 5);
    EXPECT_EQ(c.GetExtension("Dn2").callLevel, 3);
    EXPECT_EQ(c.GetExtension("Dn3").callLevel, 1);
    lock.unlock();
    // An extension filed after the last update has no calls and gets level 0 once UpdateCallLevels
    // runs again.
    Play(c, {"Dn4 + dn=204 type=extn"});
    c.UpdateCallLevels();
    lock.lock();
    EXPECT_EQ(c.GetExtension("Dn4").callLevel, 0);
}

TEST(PresenceFiling, OtherIdsAreCountedAndClearKeepsTheCount) {
    Collector c;
    Play(c, {"Xy1 + dn=1", "X +", "'' + dn=5", "Dn1 + dn=201 type=extn"});
    // OtherIdCount is read without the records lock, and Clear empties the records but leaves this
    // count at 2.
    EXPECT_EQ(c.OtherIdCount(), 2u);
    c.Clear();
    EXPECT_EQ(c.OtherIdCount(), 2u);
}

TEST(PresenceFiling, LookupsNeverInsertAndClearEmptiesEveryMap) {
    Collector c;
    Play(c, {"Dn1 + dn=201 type=extn", "Dn7 + dn=700 type=porb", "Dn5 + dn=800 type=queu",
             "Cn1 + dn=700 action=Parked call=k1 po=201", "Cn2 + dn=800 action=Talking call=k2 contact=201qa.1@pbx"});
    {
        auto lock = c.LockRecords();
        const size_t calls = c.GetCallMap().size(), extensions = c.GetExtensionMap().size();
        // Lookups of unknown keys give an empty record, nullptr or false, and the map sizes taken
        // beforehand show that none of them inserted.
        EXPECT_TRUE(c.GetCall("Cn404").id.empty());
        EXPECT_TRUE(c.GetExtension("Dn404").id.empty());
        EXPECT_EQ(c.GetExtensionEntry("Dn404"), nullptr);
        EXPECT_FALSE(c.GetEntryFlag("999"));
        EXPECT_EQ(c.GetCallMap().size(), calls);
        EXPECT_EQ(c.GetExtensionMap().size(), extensions);
    }
    // Clear empties every map and the dn index, so FindExtensionKeyByDn no longer finds 201.
    c.Clear();
    auto lock = c.LockRecords();
    auto queues = c.LockQueueTimes();
    EXPECT_TRUE(c.GetExtensionMap().empty());
    EXPECT_TRUE(c.GetCallMap().empty());
    EXPECT_TRUE(c.GetQueueMap().empty());
    EXPECT_TRUE(c.GetParkedCallMap().empty());
    EXPECT_TRUE(c.GetConversationMap().empty());
    EXPECT_EQ(c.FindExtensionKeyByDn("201"), "");
}

TEST(PresenceFiling, ConversationsFollowTheirCallsAndEndWithThem) {
    Collector c;
    Play(c, {"Cn1 + dn=201 action=Talking call=k1", "Cn2 + dn=202 action=Ringing call=k1"});
    {
        auto lock = c.LockRecords();
        // Two legs with call key k1 share one conversation, which keeps the first leg Cn1 as
        // callId but takes state 4 from the later Ringing leg.
        ASSERT_EQ(c.GetConversationMap().count("k1"), 1u);
        EXPECT_EQ(c.GetConversationMap().at("k1").stateCode, 4);
        EXPECT_EQ(c.GetConversationMap().at("k1").callId, "Cn1");
    }
    // A leg that disappears without a last state takes its conversation along.
    Play(c, {"Cn1 -"});
    auto lock = c.LockRecords();
    EXPECT_TRUE(c.GetConversationMap().empty());
}

}  // namespace
