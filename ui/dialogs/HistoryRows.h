#pragma once
// What the call history dialog shows of the history: one row per call, in
// the history's order (newest first). A call is outgoing when its from is the
// user's own number. The first outgoing row is the one Redial calls again;
// without one Redial is off.
#include <string>
#include <vector>

#include "ui/model/HistoryEntry.h"

struct HistoryRow {
    std::string from;
    std::string to;
    std::string duration;  // empty for a call that was never connected
    std::string date;
    bool outgoing = false;
    int image = 0;         // 0 connected, 1 never connected
};

struct HistoryView {
    std::vector<HistoryRow> rows;
    int redialRow = -1;
};

HistoryView BuildHistoryView(const std::vector<HistoryEntry>& history, const std::string& ownNumber);

// The number a double-click on the call dials: the other party, which is
// from unless from is the user's own number.
std::string HistoryCallTarget(const HistoryEntry& entry, const std::string& ownNumber);
