#pragma once
// The records the presence collector keeps: extensions and other directory
// numbers, call legs, their conversations, queues with their agents, and
// parked calls. All maps are ordered by their text key.
#include <cstdint>
#include <map>
#include <string>

#include "engine/mtobjects/PresenceInfo.h"

// Object type codes of the phone system's directory numbers.
enum PresenceType : int32_t {
    kPresenceTypeUnknown = 0,
    kPresenceTypeExtension = 1,
    kPresenceTypeHuntGroup = 3,
    kPresenceTypeQueue = 4,
    kPresenceTypeDirectRoute = 5,
    kPresenceTypeLine = 6,
    kPresenceTypeSpeedDial = 9,  // made by the window's speed-dial list, never by the phone system
    kPresenceTypeFaxBox = 8,
    kPresenceTypeVoiceBox = 10,
    kPresenceTypeParkOrbit = 11,
};

// State codes of a call leg.
enum PresenceCallState : int32_t {
    kCallStateClosed = 0,
    kCallStateOpen = 1,
    kCallStateAlerting = 3,
    kCallStateRinging = 4,
    kCallStateOther = 5,  // any text not listed: talking, held, parked ...
    kCallStateInvalid = 10,
};

int32_t PresenceTypeCode(const std::string& type);
int32_t PresenceCallStateCode(const std::string& state);

// One parked call, filed under the extension that parked it.
struct PresenceCallRecord {
    std::string orbitDn;
    std::string callKey;
    std::string other;
    std::string contactTag;  // one character
    std::string parkedBy;
    std::string ownerKey;
};

struct PresenceEntry : PresenceInfo {
    PresenceEntry() = default;
    explicit PresenceEntry(const PresenceInfo& info) : PresenceInfo(info) {}

    int32_t typeCode = 0;
    std::string displayName;
    uint8_t isAway = 0;
    uint8_t inQueues = 0;
    int32_t callLevel = 0;
    std::map<std::string, int32_t> calls;                      // call record id -> 1
    std::map<std::string, PresenceCallRecord> parkedCalls;     // call key -> parked call
};

struct ConversationEntry {
    std::string callId;
    std::string callKey;
    int32_t stateCode = 0;
    std::string ownerKey;
};

struct PresenceCallEntry : PresenceInfo {
    PresenceCallEntry() = default;
    explicit PresenceCallEntry(const PresenceInfo& info) : PresenceInfo(info) {}

    std::string callKey;
    std::string ownerKey;
    int32_t stateCode = 0;
    std::map<std::string, ConversationEntry> conversations;
};

struct QueueAgentEntry {
    std::string agent;
    std::string callId;
    std::string agentKey;
    std::string agentName;
    std::string other;
    uint8_t busy = 0;
    uint8_t inQueues = 0;
    int32_t callState = 0;
    std::string callKey;
    uint32_t stateSince = 0;  // millisecond tick count
};

struct QueueEntry {
    std::string dn;
    std::string id;
    std::string lastCallId;
    std::map<std::string, QueueAgentEntry> agents;
};
