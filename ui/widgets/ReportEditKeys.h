#pragma once
// What a key does while a report list cell is being edited in place.
enum class ReportEditKey { Tab, Enter, Escape, Up, Down, Other };

struct ReportEditStep {
    enum Action {
        PassThrough,     // the editor handles the key as usual
        SaveAndStop,
        DiscardAndStop,
        SaveAndMove,     // then edit (row, column)
    } action = PassThrough;
    int row = -1;
    int column = -1;
    bool operator==(const ReportEditStep&) const = default;
};

// Tab moves to the next column of the same row (after the last, the first);
// Up and Down move a row in the same column except past the first or last row.
ReportEditStep DecideReportEditKey(ReportEditKey key, int row, int column, int rowCount, int columnCount);
