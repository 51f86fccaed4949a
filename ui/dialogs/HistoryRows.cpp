/*
 * Turns loaded calls into dialog rows, keeping their order, and picks the number a double-click
 * dials; outgoing means from equals ownNumber exactly.
 */
#include "ui/dialogs/HistoryRows.h"

HistoryView BuildHistoryView(const std::vector<HistoryEntry>& history, const std::string& ownNumber) {
    HistoryView view;
    for (const HistoryEntry& entry : history) {
        HistoryRow row;
        row.from = entry.from;
        row.to = entry.to;
        row.duration = entry.missed ? std::string() : entry.duration;
        row.date = entry.date;
        row.outgoing = entry.from == ownNumber;
        row.image = entry.missed ? 1 : 0;
        // Only the first outgoing row is recorded; with none, redialRow stays -1.
        if (row.outgoing && view.redialRow < 0) view.redialRow = static_cast<int>(view.rows.size());
        view.rows.push_back(std::move(row));
    }
    return view;
}

std::string HistoryCallTarget(const HistoryEntry& entry, const std::string& ownNumber) {
    return entry.from != ownNumber ? entry.from : entry.to;
}
