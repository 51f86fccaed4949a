/*
 * Stores the phone system's presence records: extension records under Dn ids, call legs under Cn
 * ids, and the queues, parked calls and conversations derived from them. Each id is also indexed
 * by its number, so extensions and calls sharing a number are linked both ways: an extension lists
 * its call ids and a call keeps its owner's id. OnPresence merges or removes one record under
 * recordLock_; queue data is also guarded by queueTimeLock_, which this code takes while
 * recordLock_ is held. After a batch, UpdateCallLevels and UpdateQueueTimes derive display values
 * from the stored records.
 */
#include "app/phone/PresenceCollector.h"

#include <algorithm>
#include <vector>

#include "platform/MonotonicClock.h"

namespace {

// Value of away meaning the field was not sent; CompleteExtension then keeps the earlier flags,
// and MergePresence never copies it.
constexpr uint8_t kAwayMissing = 255;

bool HasPrefix(const std::string& text, const char* prefix) { return text.compare(0, 2, prefix) == 0; }

// The text before the first "@", or nothing when there is none.
bool UserPart(const std::string& contact, std::string& user) {
    // A contact starting with "@" gives an empty user part and still returns true.
    size_t at = contact.find('@');
    if (at == std::string::npos) return false;
    user = contact.substr(0, at);
    return true;
}

}  // namespace

// Exact match of the four-letter type; both "grph" and "grpr" give the hunt group code, and any
// other text, including an empty one, gives the unknown code.
int32_t PresenceTypeCode(const std::string& type) {
    static const std::map<std::string, int32_t> codes{
        {"extn", kPresenceTypeExtension}, {"grph", kPresenceTypeHuntGroup}, {"grpr", kPresenceTypeHuntGroup},
        {"queu", kPresenceTypeQueue},     {"drcp", kPresenceTypeDirectRoute}, {"line", kPresenceTypeLine},
        {"faxb", kPresenceTypeFaxBox},    {"vbox", kPresenceTypeVoiceBox},  {"porb", kPresenceTypeParkOrbit},
    };
    auto it = codes.find(type);
    return it == codes.end() ? kPresenceTypeUnknown : it->second;
}

// Exact, case-sensitive match; any state not listed maps to kCallStateOther, which
// UpdateParkedCall records as a parked call on an orbit.
int32_t PresenceCallStateCode(const std::string& state) {
    static const std::map<std::string, int32_t> codes{
        {"Closed", kCallStateClosed},   {"Open", kCallStateOpen},         {"Alerting", kCallStateAlerting},
        {"Ringing", kCallStateRinging}, {"Invalid", kCallStateInvalid},
    };
    auto it = codes.find(state);
    return it == codes.end() ? kCallStateOther : it->second;
}

CPresenceCollector::CPresenceCollector()
    : ticks_([] { return static_cast<uint32_t>(platform::MonotonicMs()); }) {}

void CPresenceCollector::OnPresence(const PresenceInfo& info) {
    std::lock_guard records(recordLock_);
    if (info.id.empty()) return;
    if (HasPrefix(info.id, "Dn")) {
        UpdateExtension(info);
    } else if (HasPrefix(info.id, "Cn")) {
        UpdateCall(info);
    } else {
        // Ids with any other prefix are not stored, only counted for the wrong-version check.
        otherIdCount_.fetch_add(1);
    }
}

void CPresenceCollector::Refresh() {
    // Notify only hands the batch on; it touches no record, so no lock.
    Notify();
}

// Records lock first, then the queue lock, in the same order as the update paths.
void CPresenceCollector::Clear() {
    std::lock_guard records(recordLock_);
    std::lock_guard queueTimes(queueTimeLock_);
    extensions_.clear();
    calls_.clear();
    queues_.clear();
    parkedCalls_.clear();
    conversations_.clear();
    extensionsByDn_.clear();
    callsByDn_.clear();
}

// A number with no extension record reads as not away.
bool CPresenceCollector::GetEntryFlag(std::string number) {
    std::lock_guard records(recordLock_);
    const PresenceEntry* entry = FindExtensionByDn(number);
    return entry && entry->isAway;
}

// The pointer points into extensions_ and stays valid only until that record is erased.
PresenceEntry* CPresenceCollector::GetExtensionEntry(const std::string& id) {
    auto it = extensions_.find(id);
    return it == extensions_.end() ? nullptr : &it->second;
}

// A missing id yields a default entry, which cannot be told apart from a stored empty one.
PresenceEntry CPresenceCollector::GetExtension(const std::string& id) const {
    auto it = extensions_.find(id);
    return it == extensions_.end() ? PresenceEntry() : it->second;
}

PresenceCallEntry CPresenceCollector::GetCall(const std::string& id) const {
    auto it = calls_.find(id);
    return it == calls_.end() ? PresenceCallEntry() : it->second;
}

// When several ids share a number, the first id in the set's order is returned; an unknown number
// gives an empty string.
std::string CPresenceCollector::FindExtensionKeyByDn(const std::string& dn) const {
    auto it = extensionsByDn_.find(dn);
    return it == extensionsByDn_.end() || it->second.empty() ? std::string() : *it->second.begin();
}

std::string CPresenceCollector::FindCallKeyByDn(const std::string& dn) const {
    auto it = callsByDn_.find(dn);
    return it == callsByDn_.end() || it->second.empty() ? std::string() : *it->second.begin();
}

PresenceEntry* CPresenceCollector::FindExtensionByDn(const std::string& dn) {
    std::string id = FindExtensionKeyByDn(dn);
    return id.empty() ? nullptr : GetExtensionEntry(id);
}

// Caches the owner id in the call on first lookup; an empty result is looked up again next time.
std::string CPresenceCollector::GetPartyName(PresenceCallEntry& call) const {
    if (call.ownerKey.empty()) call.ownerKey = FindExtensionKeyByDn(call.dn);
    return call.ownerKey;
}

// One number can map to several ids, such as every call leg on one extension.
void CPresenceCollector::Index(DnIndex& index, const std::string& id, const std::string& dn) {
    index[dn].insert(id);
}

// The number is dropped once its last id goes, so this code leaves no empty sets in the index.
void CPresenceCollector::Unindex(DnIndex& index, const std::string& id, const std::string& dn) {
    auto it = index.find(dn);
    if (it == index.end()) return;
    it->second.erase(id);
    if (it->second.empty()) index.erase(it);
}

// Only non-empty fields of the newer record overwrite stored ones, so a partial update keeps
// earlier values; attributes merge per name and are never removed here, and registered is not
// merged.
void CPresenceCollector::MergePresence(PresenceInfo& stored, const PresenceInfo& newer) {
    auto take = [](std::string& field, const std::string& value) {
        if (!value.empty()) field = value;
    };
    take(stored.dn, newer.dn);
    take(stored.type, newer.type);
    take(stored.state, newer.state);
    take(stored.other, newer.other);
    take(stored.name, newer.name);
    // 255 (missing) and values with both bits of a pair set carry nothing.
    const uint8_t away = newer.away;
    // For example 0x06 (bits 0x02 and 0x04) is taken, while 0x07 is not because both 0x01 and 0x02
    // are set; 0 and 255 are never taken.
    if (away != 0 && (away & 0x03) != 0x03 && (away & 0x0c) != 0x0c) stored.away = away;
    for (const auto& [name, value] : newer.attributes)
        if (!value.empty()) stored.attributes[name] = value;
}

void CPresenceCollector::UpdateExtension(const PresenceInfo& info) {
    // An unregistered record removes the extension, and a queue record also loses its queue entry,
    // under queueTimeLock_.
    if (!info.registered) {
        auto it = extensions_.find(info.id);
        if (it != extensions_.end() && it->second.typeCode == kPresenceTypeQueue) {
            std::lock_guard queueTimes(queueTimeLock_);
            queues_.erase(it->second.dn);
        }
        RemoveExtension(info.id);
        return;
    }
    auto it = extensions_.find(info.id);
    if (it == extensions_.end()) {
        // A new record links calls already stored under its number before it is indexed and
        // stored.
        PresenceEntry entry(info);
        LinkCalls(entry);
        Index(extensionsByDn_, entry.id, entry.dn);
        it = extensions_.emplace(info.id, std::move(entry)).first;
    } else {
        // A changed number moves the index entry and links the calls of the new number.
        std::string oldDn = it->second.dn;
        MergePresence(it->second, info);
        if (oldDn != it->second.dn) {
            Unindex(extensionsByDn_, info.id, oldDn);
            Index(extensionsByDn_, info.id, it->second.dn);
            LinkCalls(it->second);
        }
    }
    // Runs on every update, so display name, type code and flags follow the merged fields; it also
    // resets callLevel to 0 until UpdateCallLevels runs.
    CompleteExtension(it->second);
    // AddQueue ignores a number already tracked, so repeated updates keep the queue's agents.
    if (it->second.typeCode == kPresenceTypeQueue) AddQueue(it->second);
}

// Used for records built locally, such as speed dials; with no CompleteExtension the entry keeps
// the type code and names the caller set.
void CPresenceCollector::InsertExtension(PresenceEntry entry) {
    if (extensions_.count(entry.id)) return;
    LinkCalls(entry);
    Index(extensionsByDn_, entry.id, entry.dn);
    std::string id = entry.id;
    extensions_.emplace(id, std::move(entry));
}

void CPresenceCollector::RemoveExtensionsOfType(int32_t typeCode) {
    // Ids are collected first so erasing does not disturb the walk; unlike RemoveExtension, calls
    // sharing the number are kept.
    std::vector<std::string> ids;
    for (const auto& [id, entry] : extensions_)
        if (entry.typeCode == typeCode) ids.push_back(id);
    for (const std::string& id : ids) {
        auto it = extensions_.find(id);
        Unindex(extensionsByDn_, id, it->second.dn);
        extensions_.erase(it);
    }
}

void CPresenceCollector::RemoveExtension(const std::string& id) {
    auto it = extensions_.find(id);
    // An id that is not stored erases nothing: sweeping with its (empty)
    // number would drop every call record that has no number.
    if (it == extensions_.end()) return;
    const std::string dn = it->second.dn;
    // Parked calls listed on this extension are dropped from the global map too.
    for (const auto& [key, parked] : it->second.parkedCalls) parkedCalls_.erase(key);
    Unindex(extensionsByDn_, id, dn);
    extensions_.erase(it);
    // Call ids are copied first because RemoveCall unindexes each one from the set that would
    // otherwise be walked.
    std::vector<std::string> callIds;
    if (auto calls = callsByDn_.find(dn); calls != callsByDn_.end())
        callIds.assign(calls->second.begin(), calls->second.end());
    for (const std::string& callId : callIds) RemoveCall(callId);
}

// Links both ways: the extension lists each stored call with its number, and each such call takes
// this extension as owner, replacing an earlier one.
void CPresenceCollector::LinkCalls(PresenceEntry& entry) {
    auto it = callsByDn_.find(entry.dn);
    if (it == callsByDn_.end()) return;
    for (const std::string& callId : it->second) {
        auto call = calls_.find(callId);
        if (call == calls_.end()) continue;
        entry.calls[callId] = 1;
        call->second.ownerKey = entry.id;
    }
}

void CPresenceCollector::CompleteExtension(PresenceEntry& entry) {
    // Falls back to the number when no name was sent.
    entry.displayName = entry.name.empty() ? entry.dn : entry.name;
    entry.typeCode = PresenceTypeCode(entry.type);
    // With away 255 or an unknown type, the earlier flags stay. For example, away 0x09 gives
    // isAway 0 (bits 0x03 are 1) and inQueues 1 (bits 0x0c are 8); the other values leave the flag
    // unchanged.
    if (entry.away != kAwayMissing && entry.typeCode != kPresenceTypeUnknown) {
        switch (entry.away & 0x03) {
            case 1: entry.isAway = 0; break;
            case 2: entry.isAway = 1; break;
            default: break;
        }
        switch (entry.away & 0x0c) {
            case 4: entry.inQueues = 0; break;
            case 8: entry.inQueues = 1; break;
            default: break;
        }
    }
    entry.callLevel = 0;
}

void CPresenceCollector::AddQueue(const PresenceEntry& entry) {
    // A queue without a number is not tracked, and one already tracked keeps its agents.
    if (entry.dn.empty()) return;
    std::lock_guard queueTimes(queueTimeLock_);
    if (queues_.count(entry.dn)) return;
    QueueEntry queue;
    queue.dn = entry.dn;
    queue.id = entry.id;
    queues_.emplace(entry.dn, std::move(queue));
}

void CPresenceCollector::UpdateCall(const PresenceInfo& info) {
    // When a call on a queue's number goes away, agent entries with that call id are dropped from
    // every queue before the call is removed.
    if (!info.registered) {
        auto it = calls_.find(info.id);
        if (it == calls_.end()) return;
        const PresenceEntry* owner = FindExtensionByDn(it->second.dn);
        if (owner && owner->typeCode == kPresenceTypeQueue) RemoveQueueAgents(info.id);
        RemoveCall(info.id);
        return;
    }
    auto it = calls_.find(info.id);
    if (it == calls_.end()) {
        // InsertCall resolves the owner and indexes the call; the map is searched again because
        // the entry was moved in.
        InsertCall(PresenceCallEntry(info));
        it = calls_.find(info.id);
    } else {
        std::string oldDn = it->second.dn;
        MergePresence(it->second, info);
        // Only the index moves; the cached owner id is kept even though the number changed.
        if (oldDn != it->second.dn) {
            Unindex(callsByDn_, info.id, oldDn);
            Index(callsByDn_, info.id, it->second.dn);
        }
    }
    PresenceCallEntry& call = it->second;
    // The state code is recomputed from the merged state on every update.
    CompleteCall(call, info);

    // The owner's type chooses the extra bookkeeping: queue agents for a queue, parked calls for a
    // park orbit.
    if (PresenceEntry* owner = GetExtensionEntry(call.ownerKey)) {
        if (owner->typeCode == kPresenceTypeQueue)
            UpdateQueueAgent(*owner, call);
        else if (owner->typeCode == kPresenceTypeParkOrbit)
            UpdateParkedCall(*owner, call);
    }
    // The conversation key comes from this update's call attribute only; without it, conversations
    // are left unchanged.
    UpdateConversations(call, info.GetAttribute("call"));
}

void CPresenceCollector::InsertCall(PresenceCallEntry call) {
    const std::string id = call.id;
    // The owner is resolved from the number before the call is stored.
    call.ownerKey = FindExtensionKeyByDn(call.dn);
    Index(callsByDn_, id, call.dn);
    const std::string owner = call.ownerKey;
    calls_.emplace(id, std::move(call));
    // Re-linking the owner adds this call to its calls list, since the owner was stored before the
    // call.
    if (PresenceEntry* entry = GetExtensionEntry(owner)) LinkCalls(*entry);
}

void CPresenceCollector::CompleteCall(PresenceCallEntry& call, const PresenceInfo& info) {
    call.stateCode = PresenceCallStateCode(call.state);
    std::string key = info.GetAttribute("call");
    // An update without the call attribute keeps the earlier key.
    if (!key.empty()) call.callKey = key;
}

void CPresenceCollector::RemoveCall(const std::string& id) {
    auto it = calls_.find(id);
    if (it == calls_.end()) return;
    PresenceCallEntry& call = it->second;
    if (PresenceEntry* owner = GetExtensionEntry(call.ownerKey)) owner->calls.erase(id);
    // A leg that goes away without a last state still takes its conversation
    // and, in a park orbit, its parked call with it; nothing else would.
    for (auto conversation = conversations_.begin(); conversation != conversations_.end();) {
        if (conversation->second.callId == id)
            conversation = conversations_.erase(conversation);
        else
            ++conversation;
    }
    // Only a parked call recorded for this leg's own orbit number is forgotten; the same key
    // parked in another orbit stays.
    if (!call.callKey.empty()) {
        auto parked = parkedCalls_.find(call.callKey);
        if (parked != parkedCalls_.end() && parked->second.orbitDn == call.dn) ForgetParkedCall(call.callKey);
    }
    Unindex(callsByDn_, id, call.dn);
    calls_.erase(it);
}

// Removes at most one agent per queue, the first with this call id, and stops walking that queue
// because erasing invalidates the iterator.
void CPresenceCollector::RemoveQueueAgents(const std::string& callId) {
    std::lock_guard queueTimes(queueTimeLock_);
    for (auto& [number, queue] : queues_) {
        for (auto agent = queue.agents.begin(); agent != queue.agents.end(); ++agent) {
            if (agent->second.callId == callId) {
                queue.agents.erase(agent);
                break;
            }
        }
    }
}

void CPresenceCollector::UpdateQueueAgent(const PresenceEntry& queueRecord, const PresenceCallEntry& call) {
    // Nothing is tracked for a queue record without an id or a call without an owner.
    if (queueRecord.id.empty() || call.ownerKey.empty()) return;
    std::lock_guard queueTimes(queueTimeLock_);
    auto queue = queues_.find(queueRecord.dn);
    if (queue == queues_.end()) return;
    // lastCallId is set even when the contact carries no agent marker.
    queue->second.lastCallId = call.id;
    std::string user;
    if (!UserPart(call.contact, user)) return;
    // The agent number is the user part before "qa."; for example "201qa.5@host" gives "201". A
    // contact without "@" or without the marker adds no agent.
    size_t marker = user.find("qa.");
    if (marker == std::string::npos) return;
    const std::string number = user.substr(0, marker);
    auto agent = queue->second.agents.find(number);
    // A known agent only gets the new key and state; stateSince is left to UpdateQueueTimes.
    if (agent != queue->second.agents.end()) {
        agent->second.callKey = call.callKey;
        agent->second.callState = call.stateCode;
        return;
    }
    QueueAgentEntry entry;
    entry.agent = number;
    entry.callKey = call.callKey;
    entry.busy = 1;
    entry.inQueues = 0;
    entry.callState = call.stateCode;
    // A new agent starts busy, not in queues, timed from the current tick.
    entry.stateSince = ticks_();
    queue->second.agents.emplace(number, std::move(entry));
}

void CPresenceCollector::UpdateParkedCall(const PresenceEntry& orbit, const PresenceCallEntry& call) {
    // The po attribute is looked up as an extension number, whose record then lists the parked
    // call.
    const std::string parkedBy = call.GetAttribute("po");
    const std::string& key = call.callKey;
    // A call in kCallStateOther on an orbit is recorded as parked; Closed, Open or Invalid forget
    // it, while Alerting and Ringing leave it unchanged.
    if (call.stateCode == kCallStateOther) {
        if (parkedBy.empty() || key.empty()) return;
        const std::string owner = FindExtensionKeyByDn(parkedBy);
        if (owner.empty()) return;
        PresenceCallRecord record;
        record.orbitDn = orbit.dn;
        record.callKey = key;
        record.other = call.other;
        std::string user;
        // The tag is the last character of the user part, for example "7" for "park7@host"; no "@"
        // or a user part under two characters gives a single NUL character.
        if (UserPart(call.contact, user) && user.size() >= 2)
            record.contactTag = std::string(1, user.back());
        else
            record.contactTag = std::string(1, '\0');
        record.parkedBy = parkedBy;
        record.ownerKey = owner;
        // A call parked again under another extension leaves the first one's list.
        ForgetParkedCall(key);
        if (PresenceEntry* parking = GetExtensionEntry(owner)) parking->parkedCalls[key] = record;
        // The parking extension gets a copy, and the global map takes the record itself.
        parkedCalls_[key] = std::move(record);
    } else if (call.stateCode == kCallStateClosed || call.stateCode == kCallStateOpen ||
               call.stateCode == kCallStateInvalid) {
        if (!key.empty()) ForgetParkedCall(key);
    }
}

// Removes the key from both the global map and the owning extension's list, so the two stay in
// step.
void CPresenceCollector::ForgetParkedCall(const std::string& callKey) {
    auto parked = parkedCalls_.find(callKey);
    if (parked == parkedCalls_.end()) return;
    if (PresenceEntry* owner = GetExtensionEntry(parked->second.ownerKey)) owner->parkedCalls.erase(callKey);
    parkedCalls_.erase(parked);
}

void CPresenceCollector::UpdateConversations(PresenceCallEntry& call, const std::string& key) {
    // Applied alike to the global map and the call's own map: a state below 2 removes the
    // conversation, a higher one adds it or updates its state, and a new key with a state below 2
    // is not added.
    if (key.empty()) return;
    auto apply = [&](ConversationMap& map) {
        auto it = map.find(key);
        if (it != map.end()) {
            if (call.stateCode < 2)
                map.erase(it);
            else
                it->second.stateCode = call.stateCode;
        } else if (call.stateCode > 1) {
            map.emplace(key, ConversationEntry{call.id, key, call.stateCode, call.ownerKey});
        }
    };
    apply(conversations_);
    apply(call.conversations);
}

// The level is 0 with no calls and 1 when every linked call and its conversations stay at 1 or
// below; otherwise the last call in map order above 1 sets it, so calls at levels 4 then 3 leave
// 3. Ids missing from calls_ are skipped.
void CPresenceCollector::UpdateCallLevels() {
    std::lock_guard records(recordLock_);
    for (auto& [id, entry] : extensions_) {
        if (entry.calls.empty()) {
            entry.callLevel = 0;
            continue;
        }
        entry.callLevel = 1;
        for (const auto& [callId, one] : entry.calls) {
            auto call = calls_.find(callId);
            if (call == calls_.end()) continue;
            int32_t level = std::max<int32_t>(1, call->second.stateCode);
            for (const auto& [key, conversation] : call->second.conversations)
                level = std::max(level, conversation.stateCode);
            if (level > 1) entry.callLevel = level;
        }
    }
}

void CPresenceCollector::UpdateQueueTimes() {
    std::lock_guard records(recordLock_);
    std::lock_guard queueTimes(queueTimeLock_);
    for (auto& [number, queue] : queues_) {
        for (auto& [agentNumber, agent] : queue.agents) {
            // Links fill in lazily: while empty, the agent's extension and call ids are looked up
            // by the agent number, and once found they are kept.
            if (agent.agentKey.empty()) agent.agentKey = FindExtensionKeyByDn(agent.agent);
            if (agent.callId.empty()) agent.callId = FindCallKeyByDn(agent.agent);
            // No call on the agent's number: the agent shows as idle.
            if (agent.callId.empty()) {
                agent.busy = 0;
                agent.callState = 0;
            } else if (auto call = calls_.find(agent.callId); call != calls_.end()) {
                const PresenceCallEntry& leg = call->second;
                if (leg.registered) agent.busy = 1;
                if (!leg.callKey.empty()) agent.callKey = leg.callKey;
                // stateSince restarts only on a change into kCallStateOther or kCallStateOpen;
                // moves into other states keep the earlier time.
                if (leg.stateCode != agent.callState &&
                    (leg.stateCode == kCallStateOther || leg.stateCode == kCallStateOpen))
                    agent.stateSince = ticks_();
                agent.callState = leg.stateCode;
                // States whose code is above kCallStateOther drop the call key.
                if (agent.callState > kCallStateOther) agent.callKey.clear();
                agent.other = leg.other;
                if (!agent.other.empty() && agent.callState == kCallStateOther) {
                    const PresenceEntry* other = FindExtensionByDn(leg.other);
                    // An agent talking to this same queue's number shows "Queue Call" instead of
                    // the number.
                    if (other && other->typeCode == kPresenceTypeQueue && other->dn == number)
                        agent.other = "Queue Call";
                }
            }
            if (agent.agentKey.empty()) continue;
            // An agent whose extension record went away keeps its last values.
            auto record = extensions_.find(agent.agentKey);
            if (record == extensions_.end()) continue;
            // When the agent's extension is stored, its calls list overrides the busy flag set
            // from the leg, and its queue flag and display name are copied.
            agent.busy = record->second.calls.empty() ? 0 : 1;
            agent.inQueues = record->second.inQueues;
            agent.agentName = record->second.displayName;
        }
    }
}
