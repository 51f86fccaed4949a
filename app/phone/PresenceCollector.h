#pragma once
// Keeps the phone system's current picture from its stream of presence
// tuples: extension records with their calls and flags, call records with
// their conversations, queues with the agents handling queue calls, and
// parked calls.
//
// Locks: the record lock guards every map; callers of the map readers hold it
// (LockRecords). The queue-time lock additionally guards the queue map for
// its readers outside the collector; every change of the queue map takes it
// too, always after the record lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "app/phone/IPresenceCollector.h"
#include "app/phone/PresenceRecords.h"
#include "engine/mtobjects/CriticalSection.h"

class CPresenceCollector : public IPresenceCollector {
public:
    using ExtensionMap = std::map<std::string, PresenceEntry>;
    using CallMap = std::map<std::string, PresenceCallEntry>;
    using QueueMap = std::map<std::string, QueueEntry>;
    using ParkedCallMap = std::map<std::string, PresenceCallRecord>;
    using ConversationMap = std::map<std::string, ConversationEntry>;
    // The millisecond tick count agents' times are taken from.
    using TickSource = std::function<uint32_t()>;

    CPresenceCollector();
    virtual ~CPresenceCollector() = default;
    CPresenceCollector(const CPresenceCollector&) = delete;
    CPresenceCollector& operator=(const CPresenceCollector&) = delete;

    void OnPresence(const PresenceInfo& info) override;
    void Refresh() override;
    void Clear() override;
    bool GetEntryFlag(std::string number) override;
    void Notify() override {}

    // The record lock, for callers of the readers below.
    std::unique_lock<MTObjects::CriticalSection> LockRecords() const {
        return std::unique_lock<MTObjects::CriticalSection>(recordLock_);
    }
    // The queue-time lock, for readers of the queue map.
    std::unique_lock<std::mutex> LockQueueTimes() const { return std::unique_lock<std::mutex>(queueTimeLock_); }

    // Readers; the caller holds the record lock. None of them adds a record.
    const ExtensionMap& GetExtensionMap() const { return extensions_; }
    const CallMap& GetCallMap() const { return calls_; }
    const ParkedCallMap& GetParkedCallMap() const { return parkedCalls_; }
    const ConversationMap& GetConversationMap() const { return conversations_; }
    // The caller also holds the queue-time lock.
    const QueueMap& GetQueueMap() const { return queues_; }
    PresenceEntry* GetExtensionEntry(const std::string& id);
    PresenceEntry GetExtension(const std::string& id) const;
    // A copy of the call record, or an empty record when none is stored.
    PresenceCallEntry GetCall(const std::string& id) const;
    std::string FindExtensionKeyByDn(const std::string& dn) const;
    PresenceEntry* FindExtensionByDn(const std::string& dn);
    std::string GetPartyName(PresenceCallEntry& call) const;
    void UpdateCallLevels();
    void UpdateQueueTimes();

    // Tuples whose id begins with neither "Dn" nor "Cn"; never reset by Clear.
    uint32_t OtherIdCount() const { return otherIdCount_.load(); }
    // Adds n when the count still equals expected; false when it moved on.
    bool AdvanceOtherIdCount(uint32_t expected, uint32_t n) {
        return otherIdCount_.compare_exchange_strong(expected, expected + n);
    }

    void SetTickSource(TickSource ticks) { ticks_ = std::move(ticks); }

protected:
    // Stores an extension record made by the program itself (speed dials),
    // unless one is stored under its id. The caller holds the record lock.
    void InsertExtension(PresenceEntry entry);
    // Erases every extension record of a type (the caller holds the record lock).
    void RemoveExtensionsOfType(int32_t typeCode);

private:
    void UpdateExtension(const PresenceInfo& info);
    void UpdateCall(const PresenceInfo& info);
    void RemoveExtension(const std::string& id);
    void RemoveCall(const std::string& id);
    void RemoveQueueAgents(const std::string& callId);
    void InsertCall(PresenceCallEntry call);
    void LinkCalls(PresenceEntry& entry);
    void CompleteExtension(PresenceEntry& entry);
    void CompleteCall(PresenceCallEntry& call, const PresenceInfo& info);
    void AddQueue(const PresenceEntry& entry);
    void UpdateQueueAgent(const PresenceEntry& queue, const PresenceCallEntry& call);
    void UpdateParkedCall(const PresenceEntry& orbit, const PresenceCallEntry& call);
    void UpdateConversations(PresenceCallEntry& call, const std::string& key);
    void ForgetParkedCall(const std::string& callKey);
    std::string FindCallKeyByDn(const std::string& dn) const;
    // dn -> ids, so that a lookup by number is not a sweep of the whole map.
    using DnIndex = std::map<std::string, std::set<std::string>>;
    static void Index(DnIndex& index, const std::string& id, const std::string& dn);
    static void Unindex(DnIndex& index, const std::string& id, const std::string& dn);
    static void MergePresence(PresenceInfo& stored, const PresenceInfo& newer);

    mutable MTObjects::CriticalSection recordLock_;
    mutable std::mutex queueTimeLock_;
    std::atomic<uint32_t> otherIdCount_{0};
    ExtensionMap extensions_;
    CallMap calls_;
    QueueMap queues_;
    ParkedCallMap parkedCalls_;
    ConversationMap conversations_;
    DnIndex extensionsByDn_;
    DnIndex callsByDn_;
    TickSource ticks_;
};
