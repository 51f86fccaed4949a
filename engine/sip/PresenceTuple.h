#pragma once
// Turns a presence tuple as read from a NOTIFY into the engine's record.
#include <cstdint>
#include <string>

#include "engine/mtobjects/ILineListener.h"
#include "engine/mtobjects/PresenceInfo.h"
#include "platform/pidf/PidfDocument.h"

namespace sip {

// sequence: the CSeq number of the NOTIFY that carried the tuple.
PresenceInfo PresenceFromTuple(const pidf::Tuple& tuple, uint32_t sequence);

// Reports a NOTIFY's document to a line listener: one presenceUpdate per
// tuple in document order, then presenceUpdateDone (also for no tuples).
void ReportPresence(const pidf::Document& doc, uint32_t sequence, ILineListener& listener);

// The number forms of the phone system's tuples: a timestamp (leading white
// space, one optional "+", digits up to the first non-digit; none gives 0)
// and an away value (the same with an optional sign, low 8 bits kept; a
// missing or empty value gives 255).
uint64_t ReadPresenceTimestamp(const std::string& text);
uint8_t ReadPresenceAway(const std::string* text);

}  // namespace sip
