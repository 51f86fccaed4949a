/*
 * Maps a key pressed in the in-place editor to the report list's next step, using the edited cell
 * and the table size. The caller carries out the step. Tab on a table without columns only saves.
 */
#include "ui/widgets/ReportEditKeys.h"

ReportEditStep DecideReportEditKey(ReportEditKey key, int row, int column, int rowCount, int columnCount) {
    switch (key) {
        case ReportEditKey::Tab:
            if (columnCount <= 0) return {ReportEditStep::SaveAndStop};
            return {ReportEditStep::SaveAndMove, row, column + 1 < columnCount ? column + 1 : 0};
        case ReportEditKey::Enter: return {ReportEditStep::SaveAndStop};
        case ReportEditKey::Escape: return {ReportEditStep::DiscardAndStop};
        case ReportEditKey::Up:
            // Up on the first row and Down on the last return PassThrough by default, so the
            // editor keeps the key.
            if (row <= 0) return {};
            return {ReportEditStep::SaveAndMove, row - 1, column};
        case ReportEditKey::Down:
            if (row + 1 >= rowCount) return {};
            return {ReportEditStep::SaveAndMove, row + 1, column};
        case ReportEditKey::Other: break;
    }
    return {};
}
